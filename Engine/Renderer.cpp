/*
 * Maps two property names onto Material's colour fields; reading an unknown name gives the main
 * colour, while setting one changes nothing.
 */
#include "Engine/Renderer.h"

namespace Engine {

void Material::SetColor(std::string_view property, Color c) {
    if (property == "_EmissionColor") {
        emission = c;
    } else if (property == "_Color") {
        color = c;
    }
}

Color Material::GetColor(std::string_view property) const {
    if (property == "_EmissionColor") {
        return emission;
    }
    return color;
}

}  // namespace Engine
