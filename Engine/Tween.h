// Tweening by named parameters: move, rotate, punch and scale scene objects.
//
//   runtime.tweens().MoveTo(cam, Tween::Hash("position", Vector3{0, 0.6f, 0}, "time", 0.5f,
//                                            "easeType", EaseType::easeInOutSine));
//
// Parameters: "position" (Vector3), "x", "y", "z" (float targets or punch amounts), "time"
// (seconds, default 1), "delay" (seconds, default 0), "easeType" (default easeOutExpo), "islocal".
// A tween takes its starting values when its delay is over. Tweens advance once a frame.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Engine/Math.h"

namespace Engine {

class SceneObject;

enum class EaseType { linear, easeInOutSine, easeOutElastic, easeOutExpo, easeInQuad, easeOutQuad, punch };

// Easing curve value from start to end at progress t (0 to 1).
float Ease(EaseType type, float start, float end, float t);

namespace Tween {
using Value = std::variant<float, Vector3, EaseType, bool>;

class Hash {
  public:
    Hash() = default;
    template <class... Rest>
    Hash(std::string_view key, Value value, Rest&&... rest) {
        Add(key, std::move(value), std::forward<Rest>(rest)...);
    }
    std::optional<float> Float(std::string_view key) const;
    std::optional<Vector3> Vec(std::string_view key) const;
    std::optional<EaseType> Ease(std::string_view key) const;
    bool Flag(std::string_view key) const;

  private:
    void Add() {}
    template <class... Rest>
    void Add(std::string_view key, Value value, Rest&&... rest) {
        entries_.emplace_back(std::string(key), std::move(value));
        Add(std::forward<Rest>(rest)...);
    }
    std::vector<std::pair<std::string, Value>> entries_;
};
}  // namespace Tween

class Tweens {
  public:
    void MoveTo(SceneObject* target, const Tween::Hash& args);
    void RotateTo(SceneObject* target, const Tween::Hash& args);
    void PunchPosition(SceneObject* target, const Tween::Hash& args);
    void ScaleTo(SceneObject* target, const Tween::Hash& args);
    void StopAll(SceneObject* target);

    void Advance(float dt);
    bool Active() const { return !items_.empty(); }
    size_t Count() const { return items_.size(); }

  private:
    enum class Kind { Move, Rotate, Punch, Scale };
    struct Item {
        Kind kind = Kind::Move;
        SceneObject* target = nullptr;
        float time = 1, delay = 0, elapsed = 0;
        EaseType ease = EaseType::linear;
        bool local = false;
        bool begun = false;
        std::optional<float> tx, ty, tz;  // per-axis targets or punch amounts
        Vector3 from{}, to{}, applied{};
    };
    void Add(Kind kind, SceneObject* target, const Tween::Hash& args, EaseType defaultEase);
    void Begin(Item& item);
    void Apply(Item& item, float t);
    std::vector<Item> items_;
};

}  // namespace Engine
