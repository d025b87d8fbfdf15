// A sound the scene plays, with its pitch and volume; the platform's audio device mixes it.
#pragma once

#include <string>

#include "Engine/SceneObject.h"

namespace Engine {

class AudioSource : public Component {
  public:
    std::string clip;
    float pitch = 1;
    float volume = 1;

    void Play();
    void PlayDelayed(float seconds);
    // Drops a play that PlayDelayed scheduled and that has not begun.
    void Stop() { delay_ = -1; }
    int playCount() const { return playCount_; }
    float lastPitch() const { return lastPitch_; }
    bool IsScheduled() const { return delay_ >= 0; }
    void AdvanceDelay(float dt);

  private:
    int playCount_ = 0;
    float lastPitch_ = 1;
    float delay_ = -1;
};

}  // namespace Engine
