// Interface widgets: sprites and fonts, images with alpha cross-fade, text labels, input fields,
// buttons and layout rectangles.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Engine/Math.h"
#include "Engine/SceneObject.h"

namespace Engine {

struct Sprite {
    std::string name;
};

struct Font {
    std::string name;
    std::string file;  // font file the renderer loads; empty for the default
    // Files the renderer takes the glyphs from that `file` lacks (other scripts), in this order.
    std::vector<std::string> fallbackFiles;
};

// Full-screen or panel picture. `alpha` is the cross-faded opacity, multiplied with color.a.
class Image : public Component {
  public:
    const Sprite* sprite = nullptr;
    Color color = Color::white();
    float alpha = 1;
    bool flipped = false;  // its icon drawn mirrored left to right (an arrow in a right-to-left layout)

    // Fades `alpha` to `target` over `duration` seconds of game time (0: at once).
    void CrossFadeAlpha(float target, float duration, bool ignoreTimeScale);
    bool IsFading() const { return fading_; }
    void AdvanceFade(float dt);

  private:
    bool fading_ = false;
    float from_ = 1, to_ = 1, elapsed_ = 0, duration_ = 0;
};

class TextLabel : public Component {
  public:
    std::string text;
    const Font* font = nullptr;
    Color color = Color::black();
    float fontSize = 32;
};

// Text entry. The player's edits go through UserEdit, which notifies onValueChanged, and the end
// of an edit (the keyboard closes or the field loses focus) through EndEdit, which notifies
// onEndEdit; setting the text from code notifies nobody. Every change of the text is written to
// `textComponent`, and the placeholder's object is shown exactly while the text is empty. Texts are UTF-8.
class InputField : public Component {
  public:
    TextLabel* textComponent = nullptr;  // shows the text
    TextLabel* placeholder = nullptr;    // shown while the text is empty
    std::function<void(InputField&)> onValueChanged;
    std::function<void(InputField&)> onEndEdit;  // the player finished editing
    std::function<void(InputField&)> onSelect;   // the field was tapped
    int characterLimit = 0;                      // in characters (code points), not bytes; 0: no limit

    const std::string& text() const { return text_; }
    // Characters (code points) in the text.
    size_t Length() const;
    // Cut to characterLimit at a character boundary.
    void SetText(std::string t);
    void UserEdit(std::string t);
    void EndEdit();
    // A tap on the field: runs onSelect when the field is shown.
    void Select();

  private:
    std::string text_;
};

class Button : public Component {
  public:
    std::function<void()> onClick;
    bool interactable = true;
    // A release on the button: runs the bound operation when the button is shown (active, and
    // not scaled to nothing, as a closed panel is) and usable.
    bool Press();
};

// Rectangle of the screen layout: an anchored position in layout units and a size; its scale is
// the transform's local scale.
class RectTransform : public Component {
  public:
    Vector2 anchoredPosition{};
    Vector2 sizeDelta{100, 100};
    Vector2 anchor{0.5f, 0.5f};  // anchor point, fractions of the parent rectangle
    // Covers the whole parent rectangle instead (a full-screen cover on any aspect ratio);
    // anchoredPosition and sizeDelta are then not used.
    bool fillParent = false;
    // Where the rectangle goes on an upright screen (narrower than the reference layout), when
    // the layout made for a wide screen would not fit there; none: the same as on a wide one.
    struct Placement {
        Vector2 anchor{0.5f, 0.5f};
        Vector2 anchoredPosition{};
        Vector2 sizeDelta{100, 100};
    };
    std::optional<Placement> upright;
    // Laid out mirrored about the parent's vertical centre line, for a right-to-left language:
    // the anchor and the position along x taken from the other side (either placement's).
    bool mirrored = false;
};

}  // namespace Engine
