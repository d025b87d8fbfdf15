/*
 * Animates the position, rotation and scale of scene objects from named parameters. The public
 * starters go through Add, which stores an item in items_ and moves nothing yet. Advance counts
 * down each item's delay, lets Begin capture the starting values once, and has Apply write the
 * eased value for progress t to the target's transform. An item is dropped right after the step in
 * which t reaches 1, so that write is its last.
 */
#include "Engine/Tween.h"

#include <algorithm>
#include <cmath>

#include "Engine/SceneObject.h"

namespace Engine {
namespace {
// Damped shake that starts and ends at 0.
float Punch(float amplitude, float value) {
    // Cuts the wave to exactly 0 at the end, where the formula would leave a small rest. At value
    // 0.075, a quarter period, amplitude 1 gives 2^-0.75, about 0.59.
    if (value <= 0 || value >= 1) {
        return 0;
    }
    const float period = 0.3f;
    return amplitude * std::pow(2.0f, -10 * value) * std::sin(value * (2 * kPi) / period);
}
// Shortest signed angle lerp, degrees.
float AngleLerp(float from, float to, float t) {
    // Wraps the difference into -180 to 180: from 350 to 10 is -340, which becomes 20, so the full
    // lerp ends at 370, not 10.
    float diff = Mathf::Repeat(to - from + 180.0f, 360.0f) - 180.0f;
    return from + diff * t;
}
}  // namespace

float Ease(EaseType type, float start, float end, float t) {
    float d = end - start;
    switch (type) {
        case EaseType::linear:
            return start + d * t;
        case EaseType::easeInOutSine:
            return start - d / 2 * (std::cos(kPi * t) - 1);
        case EaseType::easeOutElastic: {
            if (t <= 0) {
                return start;
            }
            if (t >= 1) {
                return end;
            }
            // The quarter-period shift s makes the sine -1 at t = 0, so the curve leaves from
            // start.
            const float p = 0.3f, s = p / 4;
            return d * std::pow(2.0f, -10 * t) * std::sin((t - s) * (2 * kPi) / p) + end;
        }
        case EaseType::easeOutExpo:
            return t >= 1 ? end : start + d * (1 - std::pow(2.0f, -10 * t));
        case EaseType::easeInQuad:
            return start + d * t * t;
        case EaseType::easeOutQuad:
            return start - d * t * (t - 2);
        case EaseType::punch:
            return Punch(d, t);
    }
    return end;
}

namespace Tween {
namespace {
template <class V>
std::optional<V> Find(const std::vector<std::pair<std::string, Value>>& entries, std::string_view key) {
    for (const auto& [k, v] : entries) {
        // An entry of another type under the same key is passed over; of several matches the first
        // wins.
        if (k == key) {
            if (auto* found = std::get_if<V>(&v)) {
                return *found;
            }
        }
    }
    return std::nullopt;
}
}  // namespace

std::optional<float> Hash::Float(std::string_view key) const {
    return Find<float>(entries_, key);
}
std::optional<Vector3> Hash::Vec(std::string_view key) const {
    return Find<Vector3>(entries_, key);
}
std::optional<EaseType> Hash::Ease(std::string_view key) const {
    return Find<EaseType>(entries_, key);
}
bool Hash::Flag(std::string_view key) const {
    return Find<bool>(entries_, key).value_or(false);
}
}  // namespace Tween

void Tweens::Add(Kind kind, SceneObject* target, const Tween::Hash& args, EaseType defaultEase) {
    if (!target) {
        return;
    }
    Item item;
    item.kind = kind;
    item.target = target;
    item.time = std::max(0.0f, args.Float("time").value_or(1.0f));
    item.delay = std::max(0.0f, args.Float("delay").value_or(0.0f));
    item.ease = args.Ease("easeType").value_or(defaultEase);
    item.local = args.Flag("islocal");
    if (auto p = args.Vec(kind == Kind::Scale ? "scale" : (kind == Kind::Rotate ? "rotation" : "position"))) {
        item.tx = p->x, item.ty = p->y, item.tz = p->z;
    }
    // Single axes override the vector: position {1, 2, 3} with y = 5 gives targets 1, 5, 3. An
    // axis given by neither stays empty until Begin fills it in.
    if (auto v = args.Float("x")) {
        item.tx = v;
    }
    if (auto v = args.Float("y")) {
        item.ty = v;
    }
    if (auto v = args.Float("z")) {
        item.tz = v;
    }
    items_.push_back(item);
}

void Tweens::MoveTo(SceneObject* t, const Tween::Hash& a) {
    Add(Kind::Move, t, a, EaseType::easeOutExpo);
}
void Tweens::RotateTo(SceneObject* t, const Tween::Hash& a) {
    Add(Kind::Rotate, t, a, EaseType::easeOutExpo);
}
void Tweens::PunchPosition(SceneObject* t, const Tween::Hash& a) {
    Add(Kind::Punch, t, a, EaseType::punch);
}
void Tweens::ScaleTo(SceneObject* t, const Tween::Hash& a) {
    Add(Kind::Scale, t, a, EaseType::easeOutExpo);
}

// Removes the tweens without a last step, leaving the object as it stands. Items hold bare
// pointers, so a target must outlive its tweens or be passed here first.
void Tweens::StopAll(SceneObject* target) {
    items_.erase(
        std::remove_if(items_.begin(), items_.end(), [&](const Item& i) { return i.target == target; }),
        items_.end());
}

// Runs once the delay is over, so a tween timed to follow another starts from where that one left
// the object. Axes without a target keep their starting value; for a punch they get amplitude 0.
void Tweens::Begin(Item& item) {
    item.begun = true;
    Transform* tr = item.target->transform();
    switch (item.kind) {
        case Kind::Move:
            item.from = item.local ? tr->localPosition() : tr->position();
            break;
        case Kind::Rotate:
            item.from = item.local ? tr->localEulerAngles() : tr->eulerAngles();
            break;
        case Kind::Scale:
            item.from = tr->localScale();
            break;
        case Kind::Punch:
            item.from = {};
            break;
    }
    item.to = {item.tx.value_or(item.from.x), item.ty.value_or(item.from.y), item.tz.value_or(item.from.z)};
    if (item.kind == Kind::Punch) {
        item.to = {item.tx.value_or(0), item.ty.value_or(0), item.tz.value_or(0)};
    }
}

void Tweens::Apply(Item& item, float t) {
    Transform* tr = item.target->transform();
    switch (item.kind) {
        case Kind::Move: {
            Vector3 v{Ease(item.ease, item.from.x, item.to.x, t), Ease(item.ease, item.from.y, item.to.y, t),
                      Ease(item.ease, item.from.z, item.to.z, t)};
            item.local ? tr->SetLocalPosition(v) : tr->SetPosition(v);
            break;
        }
        case Kind::Rotate: {
            float e = Ease(item.ease, 0, 1, t);
            Vector3 v{AngleLerp(item.from.x, item.to.x, e), AngleLerp(item.from.y, item.to.y, e),
                      AngleLerp(item.from.z, item.to.z, e)};
            // The shortest way may end a full turn off, such as 370 for 10, so the last step
            // writes the target itself.
            if (t >= 1) {
                v = item.to;
            }
            item.local ? tr->SetLocalEulerAngles(v) : tr->SetEulerAngles(v);
            break;
        }
        case Kind::Scale: {
            Vector3 v{Ease(item.ease, item.from.x, item.to.x, t), Ease(item.ease, item.from.y, item.to.y, t),
                      Ease(item.ease, item.from.z, item.to.z, t)};
            tr->SetLocalScale(v);
            break;
        }
        case Kind::Punch: {
            // Applied as an offset on top of wherever the object is, so it ends where it was.
            Vector3 offset{Punch(item.to.x, t), Punch(item.to.y, t), Punch(item.to.z, t)};
            // Taking off the previous offset first keeps movement made elsewhere: going from
            // offset 0.2 to 0.5 shifts the object by 0.3.
            tr->SetPosition(tr->position() - item.applied + offset);
            item.applied = offset;
            break;
        }
    }
}

void Tweens::Advance(float dt) {
    for (size_t i = 0; i < items_.size();) {
        Item& item = items_[i];
        float step = dt;
        if (item.delay > 0) {
            item.delay -= step;
            if (item.delay > 0) {
                ++i;
                continue;
            }
            // With 0.25 s of delay left and dt 0.5, delay becomes -0.25 and the tween starts 0.25
            // s in.
            step = -item.delay;  // the rest of this frame counts as tween time
            item.delay = 0;
        }
        if (!item.begun) {
            Begin(item);
        }
        item.elapsed += step;
        float t = item.time <= 0 ? 1.0f : std::min(1.0f, item.elapsed / item.time);
        Apply(item, t);
        if (t >= 1) {
            // The next item moves into slot i, so i stays; the reference must not be used after
            // the erase.
            items_.erase(items_.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

}  // namespace Engine
