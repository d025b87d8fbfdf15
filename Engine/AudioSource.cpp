/*
 * Plays a sound by counting it and reporting it to the runtime, or holds it in a countdown where a
 * negative delay_ means nothing is scheduled.
 */
#include "Engine/AudioSource.h"

#include "Engine/Runtime.h"

namespace Engine {

void AudioSource::Play() {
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

}  // namespace Engine
