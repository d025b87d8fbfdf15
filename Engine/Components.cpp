/*
 * Implements how the scene's components react to calls and to passing time: image fades, text
 * input, taps, state animation, sounds, material colours, ray tests and camera projection. Timed
 * work is split in two: a call such as CrossFadeAlpha, CrossFade or PlayDelayed records the goal,
 * and the matching advance method moves it on by dt. The animator blends its states by weight,
 * with states_, fromWeights_ and stateTimes_ sharing one index.
 */
#include "Engine/Components.h"

#include <algorithm>
#include <cmath>

#include "Engine/Runtime.h"

namespace Engine {

// A new fade starts from the alpha showing now, so replacing one midway causes no jump. A duration
// of zero or less is applied at once and never stored, because AdvanceFade divides by duration_.
void Image::CrossFadeAlpha(float target, float duration, bool /*ignoreTimeScale*/) {
    if (duration <= 0) {
        alpha = target;
        fading_ = false;
        return;
    }
    from_ = alpha;
    to_ = target;
    elapsed_ = 0;
    duration_ = duration;
    fading_ = true;
    if (gameObject()) {
        runtime().OnFadeStarted();
    }
}

void Image::AdvanceFade(float dt) {
    elapsed_ += dt;
    float t = std::min(1.0f, elapsed_ / duration_);
    // Fading from 1 to 0 over 2 seconds, 0.5 seconds in gives t = 0.25 and alpha 0.75.
    alpha = from_ + (to_ - from_) * t;
    if (t >= 1) {
        alpha = to_;
        fading_ = false;
    }
}

namespace {
// A byte that begins a UTF-8 character (anything but a continuation byte 10xxxxxx).
bool StartsCharacter(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}
}  // namespace

size_t InputField::Length() const {
    return static_cast<size_t>(std::count_if(text_.begin(), text_.end(), StartsCharacter));
}

// A limit of zero or less means no limit. The label and the placeholder are updated here, so text_
// should change only through this method to keep them in agreement.
void InputField::SetText(std::string t) {
    if (characterLimit > 0) {
        // Cutting by bytes could split a letter of a non-Latin name and store broken UTF-8.
        size_t characters = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            // With a limit of 3, the cut falls just before the first byte of the fourth character.
            if (StartsCharacter(t[i]) && ++characters > static_cast<size_t>(characterLimit)) {
                t.resize(i);
                break;
            }
        }
    }
    text_ = std::move(t);
    if (textComponent) {
        textComponent->text = text_;
    }
    if (placeholder) {
        placeholder->gameObject()->SetActive(text_.empty());
    }
}

// Only edits made this way notify onValueChanged; SetText alone stays silent. The handler sees the
// text after the limit was applied.
void InputField::UserEdit(std::string t) {
    SetText(std::move(t));
    if (onValueChanged) {
        onValueChanged(*this);
    }
}

void InputField::EndEdit() {
    if (onEndEdit) {
        onEndEdit(*this);
    }
}

void InputField::Select() {
    if (onSelect && gameObject()->activeInHierarchy()) {
        onSelect(*this);
    }
}

// Returns true only when the click handler ran, so a disabled, hidden or unwired button reports
// false.
bool Button::Press() {
    if (!interactable || !gameObject()->activeInHierarchy() || !onClick) {
        return false;
    }
    // A button with no area on screen cannot be tapped.
    const Vector3 scale = transform()->lossyScale();
    if (scale.x == 0 || scale.y == 0) {
        return false;
    }
    onClick();
    return true;
}

// A state of the same name is replaced in its slot, keeping its weight and clock; a new one grows
// all three arrays together. The cached indices are looked up again because a state may have been
// named before it was added.
void Animator::AddState(State s) {
    bool replaced = false;
    for (State& existing : states_) {
        if (existing.name == s.name) {
            existing = std::move(s);
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        states_.push_back(std::move(s));
        fromWeights_.push_back(0);
        stateTimes_.push_back(0);
    }
    currentIndex_ = IndexOf(current_);
    nextIndex_ = next_.empty() ? -1 : IndexOf(next_);
}

int Animator::IndexOf(const std::string& name) const {
    for (size_t i = 0; i < states_.size(); ++i) {
        if (states_[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const Animator::State* Animator::At(int index) const {
    return index >= 0 && static_cast<size_t>(index) < states_.size() ? &states_[static_cast<size_t>(index)]
                                                                     : nullptr;
}

const Animator::State* Animator::Find(const std::string& name) const {
    return At(IndexOf(name));
}

void Animator::SetCurrent(const std::string& name) {
    current_ = name;
    currentIndex_ = IndexOf(name);
}

// An index of -1 can mean no fade or an unknown state, so code that asks whether a fade is running
// tests next_.empty() instead.
void Animator::SetNext(const std::string& name) {
    next_ = name;
    nextIndex_ = name.empty() ? -1 : IndexOf(name);
}

bool Animator::HasState(const std::string& name) const {
    return IndexOf(name) >= 0;
}

void Animator::Count(const std::string& state) {
    for (auto& [name, n] : plays_) {
        if (name == state) {
            ++n;
            return;
        }
    }
    plays_.emplace_back(state, 1);
}

int Animator::PlayCount(const std::string& state) const {
    for (const auto& [name, n] : plays_) {
        if (name == state) {
            return n;
        }
    }
    return 0;
}

// During a fade the starting mix shrinks as the target grows. From A 0.75 and B 0.25 towards C,
// halfway gives A 0.375, B 0.125 and C 0.5, which still sum to 1.
float Animator::Weight(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= states_.size()) {
        return 0;
    }
    if (next_.empty()) {
        return index == currentIndex_ ? 1.0f : 0.0f;
    }
    const float p = TransitionProgress();
    return fromWeights_[static_cast<size_t>(index)] * (1 - p) + (index == nextIndex_ ? p : 0.0f);
}

float Animator::StateNormalizedTime(int index) const {
    const State* s = At(index);
    if (!s) {
        return 0;
    }
    return s->length > 0 ? stateTimes_[static_cast<size_t>(index)] / s->length : 0.0f;
}

// Cuts straight to the state, dropping any fade, and poses at once instead of waiting for the next
// Advance. The play is counted even when no state has that name.
void Animator::Play(const std::string& state) {
    SetCurrent(state);
    SetNext({});
    time_ = 0;
    if (currentIndex_ >= 0) {
        stateTimes_[static_cast<size_t>(currentIndex_)] = 0;
    }
    Count(state);
    if (onPose) {
        onPose(*this);
    }
}

void Animator::CrossFade(const std::string& state, float normalizedTransition) {
    // The fade starts from whatever mix shows now.
    for (size_t i = 0; i < states_.size(); ++i) {
        // This must run before the transition fields change, since Weight reads them. Overwriting
        // in place works because Weight reads only the entry of its own index.
        fromWeights_[i] = Weight(static_cast<int>(i));
    }
    const State* cur = At(currentIndex_);
    float length = cur ? cur->length : 1.0f;
    // The fade time is a fraction of the current state's length: 0.25 of a 2 second state is 0.5
    // seconds. An unknown current state counts as 1 second long.
    transitionLength_ = std::max(0.0f, normalizedTransition) * length;
    Count(state);
    // An immediate switch does not call onPose, unlike Play; the pose follows with the next
    // Advance.
    if (transitionLength_ <= 0) {
        SetCurrent(state);
        SetNext({});
        time_ = 0;
        if (currentIndex_ >= 0) {
            stateTimes_[static_cast<size_t>(currentIndex_)] = 0;
        }
        return;
    }
    SetNext(state);
    nextTime_ = 0;
    transitionElapsed_ = 0;
    // A target that already shows keeps its clock, so its pose does not jump. Progress is 0 at
    // this point, so Weight returns the mix captured above.
    if (nextIndex_ >= 0 && Weight(nextIndex_) <= 0) {
        stateTimes_[static_cast<size_t>(nextIndex_)] = 0;
    }
}

float Animator::TransitionProgress() const {
    if (next_.empty() || transitionLength_ <= 0) {
        return 0;
    }
    return std::min(1.0f, transitionElapsed_ / transitionLength_);
}

// Can pass 1 for a one-shot state that has no next state, because its time keeps growing.
float Animator::NormalizedTime() const {
    const State* cur = At(currentIndex_);
    float length = cur && cur->length > 0 ? cur->length : 1.0f;
    return time_ / length;
}

float Animator::NextNormalizedTime() const {
    if (next_.empty()) {
        return 0;
    }
    const State* nxt = At(nextIndex_);
    float length = nxt && nxt->length > 0 ? nxt->length : 1.0f;
    return nextTime_ / length;
}

void Animator::Advance(float dt) {
    // Every state that shows, or is faded to, runs on.
    for (size_t i = 0; i < states_.size(); ++i) {
        const int index = static_cast<int>(i);
        // The weights are those from before this step, so a state fading out still gets its last
        // stretch of time.
        if (index == currentIndex_ || index == nextIndex_ || Weight(index) > 0) {
            stateTimes_[i] += dt;
            if (states_[i].loop && states_[i].length > 0 && stateTimes_[i] >= states_[i].length) {
                stateTimes_[i] = std::fmod(stateTimes_[i], states_[i].length);
            }
        }
    }
    time_ += dt;
    if (!next_.empty()) {
        nextTime_ += dt;
        transitionElapsed_ += dt;
        // The target becomes current together with the time it ran during the fade, so it does not
        // restart. SetNext then clears the old name that the swap left in next_.
        if (transitionElapsed_ >= transitionLength_) {
            std::swap(current_, next_);
            currentIndex_ = nextIndex_;
            time_ = nextTime_;
            SetNext({});
        }
    }
    const State* cur = At(currentIndex_);
    // Waits until no fade is running. The overshoot carries over: a 1 second state at 1.1 starts
    // its successor at 0.1. At most one such move happens per call.
    if (next_.empty() && cur && !cur->loop && !cur->next.empty() && time_ >= cur->length) {
        // A one-shot state moves on by itself.
        float over = time_ - cur->length;
        SetCurrent(std::string(cur->next));
        const State* nxt = At(currentIndex_);
        time_ = nxt ? over : 0;
        if (nxt) {
            stateTimes_[static_cast<size_t>(currentIndex_)] = over;
        }
        // The loop wrap below must judge the state just entered, not the one that ended.
        cur = nxt;
    }
    // Looping states keep their time within one loop, so a pose stays smooth however long the
    // app runs.
    if (cur && cur->loop && cur->length > 0 && time_ >= cur->length) {
        time_ = std::fmod(time_, cur->length);
    }
    if (!next_.empty()) {
        const State* nxt = At(nextIndex_);
        if (nxt && nxt->loop && nxt->length > 0 && nextTime_ >= nxt->length) {
            nextTime_ = std::fmod(nextTime_, nxt->length);
        }
    }
    // Called last, so the handler sees clocks and weights that are settled for this step.
    if (onPose) {
        onPose(*this);
    }
}

void AudioSource::Play() {
    // Clears a pending delayed play, which would otherwise sound a second time.
    delay_ = -1;
    ++playCount_;
    lastPitch_ = pitch;
    runtime().OnSoundPlayed(*this);
}

void AudioSource::PlayDelayed(float seconds) {
    if (seconds <= 0) {
        Play();
        return;
    }
    delay_ = seconds;
    if (gameObject()) {
        runtime().OnSoundScheduled();
    }
}

void AudioSource::AdvanceDelay(float dt) {
    delay_ -= dt;
    if (delay_ <= 0) {
        Play();
    }
}

// Names other than these two are ignored here, while GetColor answers them with the base colour.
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

bool BoxCollider::Raycast(const Ray& ray, float maxDistance, RaycastHit* hit) const {
    const Transform* t = transform();
    Quaternion inv = Quaternion::Inverse(t->rotation());
    Vector3 scale = t->lossyScale();
    // Work in the box's frame, scaled to world units so distances stay world distances.
    Vector3 o = inv * (ray.origin - t->position());
    Vector3 d = inv * ray.direction;
    Vector3 c = Vector3::Scale(center, scale);
    Vector3 half = Vector3::Scale(size, scale) * 0.5f;
    half = {std::fabs(half.x), std::fabs(half.y), std::fabs(half.z)};
    // Starting at 0 makes a ray that begins inside the box hit at distance 0, and makes a box
    // wholly behind the origin a miss.
    float tmin = 0, tmax = maxDistance;
    const float oa[3] = {o.x - c.x, o.y - c.y, o.z - c.z};
    const float da[3] = {d.x, d.y, d.z};
    const float ha[3] = {half.x, half.y, half.z};
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(da[i]) < 1e-12f) {
            if (oa[i] < -ha[i] || oa[i] > ha[i]) {
                return false;
            }
            continue;
        }
        // For a half size of 1 and a ray at -3 heading along +1, the faces are met at 2 and 4. A
        // negative direction meets them in reverse, hence the swap.
        float t1 = (-ha[i] - oa[i]) / da[i];
        float t2 = (ha[i] - oa[i]) / da[i];
        if (t1 > t2) {
            std::swap(t1, t2);
        }
        tmin = std::max(tmin, t1);
        tmax = std::min(tmax, t2);
        if (tmin > tmax) {
            return false;
        }
    }
    if (hit) {
        hit->distance = tmin;
        hit->point = ray.origin + ray.direction * tmin;
        hit->collider = const_cast<BoxCollider*>(this);
    }
    return true;
}

float Camera::Aspect() const {
    Vector2 s = runtime().screenSize;
    return s.y > 0 ? s.x / s.y : 1.0f;
}

Ray Camera::ScreenPointToRay(Vector2 screen) const {
    Vector2 s = runtime().screenSize;
    // Maps pixels to -1 to 1: on a 1280 wide screen, 640 gives 0 and 960 gives 0.5. A screen
    // without size falls back to the centre.
    float ndcX = s.x > 0 ? (screen.x / s.x) * 2 - 1 : 0;
    float ndcY = s.y > 0 ? (screen.y / s.y) * 2 - 1 : 0;
    float tanHalf = std::tan(fieldOfView * kDeg2Rad * 0.5f);
    Vector3 local{ndcX * tanHalf * Aspect(), ndcY * tanHalf, 1};
    const Transform* t = transform();
    Vector3 dir = (t->rotation() * local).normalized();
    // The ray begins nearClipPlane along its direction, so hit distances are counted from there
    // and not from the camera's position.
    return {t->position() + dir * nearClipPlane, dir};
}

Vector3 Camera::WorldToScreenPoint(Vector3 world) const {
    const Transform* t = transform();
    Vector3 local = Quaternion::Inverse(t->rotation()) * (world - t->position());
    // Keeps the divisions below away from zero and from mirrored results for points behind the
    // camera.
    if (local.z <= 1e-6f) {
        return {0, 0, local.z};
    }
    Vector2 s = runtime().screenSize;
    float tanHalf = std::tan(fieldOfView * kDeg2Rad * 0.5f);
    float ndcX = local.x / (local.z * tanHalf * Aspect());
    float ndcY = local.y / (local.z * tanHalf);
    return {(ndcX + 1) * 0.5f * s.x, (ndcY + 1) * 0.5f * s.y, local.z};
}

}  // namespace Engine
