// Engine components that the scene gives the game: images, labels, input fields, buttons, layout
// rectangles, animation controllers, audio sources, renderers with materials, colliders, camera.
#pragma once

#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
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
};

// Animation state machine with named states. Play switches at once; CrossFade blends over a
// transition given as a fraction of the current state's length.
class Animator : public Component {
  public:
    struct State {
        std::string name;
        float length = 1;  // seconds
        bool loop = true;  // a state that does not loop moves on to `next` at its end
        std::string next;  // empty: stays on its last frame
    };
    void AddState(State s);
    bool HasState(const std::string& name) const;

    void Play(const std::string& state);
    void CrossFade(const std::string& state, float normalizedTransition);

    const std::string& CurrentState() const { return current_; }
    const std::string& NextState() const { return next_; }
    // Positions of the current state and of the state faded to in the order the states were
    // added; -1 for none or an unknown name.
    int CurrentStateIndex() const { return currentIndex_; }
    int NextStateIndex() const { return nextIndex_; }
    bool IsInTransition() const { return !next_.empty(); }
    float TransitionProgress() const;  // 0 to 1 while in transition
    float NormalizedTime() const;      // of the current state; a looping state's stays below 1
    float NextNormalizedTime() const;  // of the state being faded to; 0 outside a transition
    int PlayCount(const std::string& state) const;
    size_t StateCount() const { return states_.size(); }
    // The weight, 0 to 1, with which state `index` shows in the pose now, and the normalised time
    // into that state (a looping state's stays below 1). A cross-fade begun during another
    // blends from the mix that was showing, so an interrupted fade never jumps.
    float Weight(int index) const;
    float StateNormalizedTime(int index) const;

    // Engine step: advances time, finishes transitions, and lets the rig pose its bones.
    void Advance(float dt);
    // The rig's posing: reads the states' weights and times and writes its bones' local poses.
    // Runs on every Play and every Advance.
    std::function<void(const Animator&)> onPose;

  private:
    const State* Find(const std::string& name) const;
    int IndexOf(const std::string& name) const;
    const State* At(int index) const;
    void SetCurrent(const std::string& name);
    void SetNext(const std::string& name);
    std::vector<State> states_;
    std::vector<std::pair<std::string, int>> plays_;
    std::string current_ = "Idle";
    std::string next_;
    int currentIndex_ = -1, nextIndex_ = -1;
    float time_ = 0, nextTime_ = 0, transitionElapsed_ = 0, transitionLength_ = 0;
    std::vector<float> fromWeights_;  // the mix the running cross-fade started from, per state
    std::vector<float> stateTimes_;   // seconds into each state
    void Count(const std::string& state);
};

class AudioSource : public Component {
  public:
    std::string clip;
    float pitch = 1;
    float volume = 1;

    void Play();
    void PlayDelayed(float seconds);
    int playCount() const { return playCount_; }
    float lastPitch() const { return lastPitch_; }
    bool IsScheduled() const { return delay_ >= 0; }
    void AdvanceDelay(float dt);

  private:
    int playCount_ = 0;
    float lastPitch_ = 1;
    float delay_ = -1;
};

struct Material {
    Color color = Color::white();
    Color emission = Color::black();
    std::string texture;

    // "_Color" is the main colour, "_EmissionColor" the glow; other names are ignored.
    void SetColor(std::string_view property, Color c);
    Color GetColor(std::string_view property) const;
};

class Renderer : public Component {
  public:
    std::string mesh;
    std::vector<Material> materials;
    bool enabled = true;
};

struct Ray {
    Vector3 origin;
    Vector3 direction;  // unit length
};

struct RaycastHit {
    Vector3 point;
    float distance = 0;
    class BoxCollider* collider = nullptr;
};

class BoxCollider : public Component {
  public:
    Vector3 center{};
    Vector3 size{1, 1, 1};
    bool enabled = true;
    // Nearest entry point of the ray into the box within maxDistance.
    bool Raycast(const Ray& ray, float maxDistance, RaycastHit* hit) const;
};

class Camera : public Component {
  public:
    float fieldOfView = 60;  // vertical, degrees
    float nearClipPlane = 0.01f;
    float farClipPlane = 100;
    Color backgroundColor{0.1f, 0.1f, 0.1f, 1};

    // Screen points in pixels, origin at the bottom left, for the runtime's screen size.
    Ray ScreenPointToRay(Vector2 screen) const;
    // x, y in pixels from the bottom left; z the distance in front of the camera.
    Vector3 WorldToScreenPoint(Vector3 world) const;
    float Aspect() const;
};

}  // namespace Engine
