/*
 * Runs a state machine whose states are found by name but blended by index. Play and CrossFade
 * choose the target, Advance moves the clocks and completes fades, and onPose then reads the
 * resulting weights and times. `fromWeights_` and `stateTimes_` run parallel to `states_`, so the
 * three must grow together. Time is kept twice: `time_` and `nextTime_` drive the transitions,
 * while `stateTimes_` holds a clock per state, so that a state left over from an interrupted fade
 * can keep moving.
 */
#include "Engine/Animator.h"

#include <algorithm>
#include <cmath>

namespace Engine {

void Animator::AddState(State s) {
    bool replaced = false;
    for (State& existing : states_) {
        if (existing.name == s.name) {
            // Replacing in place keeps the state's index, and with it its weight and clock. `s` is
            // moved from here, so the loop must not compare its name again.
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
    // Play or CrossFade may have named a state before it was added, and `current_` starts as
    // "Idle", so both names are looked up again after each addition.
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
    // An unknown name is kept with index -1; no state then has any weight until one of that name
    // is added.
    currentIndex_ = IndexOf(name);
}

void Animator::SetNext(const std::string& name) {
    next_ = name;
    // An empty name means that no fade is running, so it is not looked up.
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
    // Names are counted whether or not such a state exists. Play and CrossFade count; a one-shot
    // state's own move to `next` does not.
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

void Animator::Play(const std::string& state) {
    SetCurrent(state);
    // Drops a running fade, so the new state has full weight at once.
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
        // Must run before SetNext and the reset of the elapsed time, as Weight reads the old fade.
        // Overwriting in place works because a state's weight depends on no other entry. Halfway
        // from A to B this stores 0.5 and 0.5; halfway on to C the weights are 0.25, 0.25 and 0.5.
        fromWeights_[i] = Weight(static_cast<int>(i));
    }
    const State* cur = At(currentIndex_);
    float length = cur ? cur->length : 1.0f;
    // The fraction is of the current state's length, even during a fade: 0.25 of a 2 second state
    // is 0.5 seconds. Negative fractions count as 0.
    transitionLength_ = std::max(0.0f, normalizedTransition) * length;
    Count(state);
    // No time to blend, so this switches at once as Play does, but onPose waits for the next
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
    // With the elapsed time at 0, this weight is the target's share of the starting mix. A target
    // that still shows keeps its clock, because restarting it would make the pose jump.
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

float Animator::NormalizedTime() const {
    const State* cur = At(currentIndex_);
    // An unknown state or a length of 0 counts as one second, which avoids dividing by zero. A
    // one-shot state that stays put goes past 1.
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
    // Every state that shows, or is faded to, runs on: outside a cross-fade only the current one.
    auto runOn = [&](size_t i) {
        stateTimes_[i] += dt;
        if (states_[i].loop && states_[i].length > 0 && stateTimes_[i] >= states_[i].length) {
            stateTimes_[i] = Mathf::Remainder(stateTimes_[i], states_[i].length);
        }
    };
    if (next_.empty()) {
        if (currentIndex_ >= 0 && static_cast<size_t>(currentIndex_) < states_.size()) {
            runOn(static_cast<size_t>(currentIndex_));
        }
    } else {
        // Taken before `dt` is added, so this step's clocks follow the mix that was showing.
        const float p = TransitionProgress();
        for (size_t i = 0; i < states_.size(); ++i) {
            const int index = static_cast<int>(i);
            if (index == currentIndex_ || index == nextIndex_ || BlendWeight(index, p) > 0) {
                runOn(i);
            }
        }
    }
    time_ += dt;
    if (!next_.empty()) {
        nextTime_ += dt;
        transitionElapsed_ += dt;
        if (transitionElapsed_ >= transitionLength_) {
            // The swap leaves the old name in `next_` until SetNext clears it. `time_` takes over
            // the target's clock, so the state carries on instead of restarting.
            std::swap(current_, next_);
            currentIndex_ = nextIndex_;
            time_ = nextTime_;
            SetNext({});
        }
    }
    const State* cur = At(currentIndex_);
    // Waits while a fade runs, so fading out of a one-shot state is not cut short. At most one
    // such move happens per call.
    if (next_.empty() && cur && !cur->loop && !cur->next.empty() && time_ >= cur->length) {
        // A one-shot state moves on by itself.
        float over = time_ - cur->length;
        SetCurrent(std::string(cur->next));
        const State* nxt = At(currentIndex_);
        // The overshoot carries over: a 1 second state at 0.95 advanced by 0.1 starts the next one
        // at 0.05. If `next` names no state, the time is 0.
        time_ = nxt ? over : 0;
        if (nxt) {
            stateTimes_[static_cast<size_t>(currentIndex_)] = over;
        }
        cur = nxt;
    }
    // Looping states keep their time within one loop, so a pose stays smooth however long the
    // app runs.
    if (cur && cur->loop && cur->length > 0 && time_ >= cur->length) {
        time_ = Mathf::Remainder(time_, cur->length);
    }
    if (!next_.empty()) {
        const State* nxt = At(nextIndex_);
        if (nxt && nxt->loop && nxt->length > 0 && nextTime_ >= nxt->length) {
            nextTime_ = Mathf::Remainder(nextTime_, nxt->length);
        }
    }
    // Comes last, so the rig sees the finished transitions and wrapped times.
    if (onPose) {
        onPose(*this);
    }
}

}  // namespace Engine
