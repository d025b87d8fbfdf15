// Base of the game's own components: the runtime calls Start before the first update, then the
// update pass and the late pass every frame, on the main thread.
#pragma once

#include "Engine/Routine.h"
#include "Engine/SceneObject.h"

namespace Engine {

class Behaviour : public Component {
  public:
    ~Behaviour() override;

    bool enabled = true;

    virtual void Start() {}
    virtual void Update() {}
    virtual void LateUpdate() {}
    virtual void OnApplicationPause(bool /*paused*/) {}
    virtual void OnApplicationQuit() {}
    virtual void OnDestroy() {}
    // True while the component shows a motion that needs real frames (the headless loop then
    // steps at its fixed rate instead of jumping to the next wait).
    virtual bool IsAnimating() const { return false; }
    // True while the component shows something that changes every frame though no wait or
    // motion of the game depends on it (a blink, a swing, a spinning icon): a window keeps
    // drawing then, and sleeps only when no component shows motion.
    virtual bool IsShowingMotion() const { return IsAnimating(); }

    // Starts a timed sequence owned by this component.
    void StartCoroutine(Routine routine);
    void StopAllCoroutines();

  private:
    friend class Runtime;
    bool started_ = false;
};

}  // namespace Engine
