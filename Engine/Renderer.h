// Mesh renderer with materials: main colour and "_EmissionColor".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Engine/Math.h"
#include "Engine/SceneObject.h"

namespace Engine {

struct Material {
    Color color = Color::white();
    Color emission = Color::black();
    std::string texture;

    // "_Color" is the main colour, "_EmissionColor" the glow; other names are ignored.
    void SetColor(std::string_view property, Color c) {
        if (property == "_EmissionColor") {
            emission = c;
        } else if (property == "_Color") {
            color = c;
        }
    }
    Color GetColor(std::string_view property) const {
        return property == "_EmissionColor" ? emission : color;
    }
};

class Renderer : public Component {
  public:
    std::string mesh;
    std::vector<Material> materials;
    bool enabled = true;
};

}  // namespace Engine
