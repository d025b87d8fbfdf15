/*
 * Assigns two flags on the runtime's objects, mirrored on layout rectangles and flipped on images
 * of sprites that point along the line, so a repeated call with the same argument changes nothing
 * further.
 */
#include "Scripts/RightToLeft.h"

#include <string_view>

#include "Engine/Components.h"
#include "Engine/Runtime.h"

namespace {

// Sprites whose picture points along the reading direction.
bool PointsAlongTheLine(std::string_view sprite) {
    return sprite == "back" || sprite == "next";
}

}  // namespace

void MirrorScreens(Engine::Runtime& runtime, bool rightToLeft) {
    for (const auto& o : runtime.objects()) {
        if (auto* rect = o->GetComponent<Engine::RectTransform>()) {
            rect->mirrored = rightToLeft;
        }
        if (auto* image = o->GetComponent<Engine::Image>()) {
            // An image without a sprite is passed over.
            if (image->sprite && PointsAlongTheLine(image->sprite->name)) {
                image->flipped = rightToLeft;
            }
        }
    }
}
