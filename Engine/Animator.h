// Animation controller with named states and cross-fades; a rig poses its bones from it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Engine/SceneObject.h"

namespace Engine {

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
    float Weight(int index) const {
        if (index < 0 || static_cast<size_t>(index) >= states_.size()) {
            return 0;
        }
        if (next_.empty()) {
            return index == currentIndex_ ? 1.0f : 0.0f;
        }
        return BlendWeight(index, TransitionProgress());
    }
    // Weight(i) of the first n states, into w[0..n): the same values, the fade's progress worked
    // out once. States past the last weigh 0.
    void Weights(float* w, size_t n) const {
        const size_t states = states_.size();
        if (next_.empty()) {
            for (size_t i = 0; i < n; ++i) {
                w[i] = i < states && static_cast<int>(i) == currentIndex_ ? 1.0f : 0.0f;
            }
            return;
        }
        const float p = TransitionProgress();
        for (size_t i = 0; i < n; ++i) {
            w[i] = i < states ? BlendWeight(static_cast<int>(i), p) : 0.0f;
        }
    }
    float StateNormalizedTime(int index) const {
        if (index < 0 || static_cast<size_t>(index) >= states_.size()) {
            return 0;
        }
        const float length = states_[static_cast<size_t>(index)].length;
        return length > 0 ? stateTimes_[static_cast<size_t>(index)] / length : 0.0f;
    }

    // Engine step: advances time, finishes transitions, and lets the rig pose its bones.
    void Advance(float dt);
    // The rig's posing: reads the states' weights and times and writes its bones' local poses.
    // Runs on every Play and every Advance.
    std::function<void(const Animator&)> onPose;

  private:
    // A state's weight during a cross-fade at progress p.
    float BlendWeight(int index, float p) const {
        return fromWeights_[static_cast<size_t>(index)] * (1 - p) + (index == nextIndex_ ? p : 0.0f);
    }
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

}  // namespace Engine
