// A short vibration under the player's finger, where the device has a motor and its browser or
// system offers it (phones; nothing on desktops). The platform gives one to Runtime::haptics.
#pragma once

namespace Engine {

class Runtime;

class Haptics {
  public:
    virtual ~Haptics() = default;
    virtual void Vibrate(int milliseconds) = 0;
};

// How long the buzz of a taken tap lasts: felt, not heard.
inline constexpr int kTapVibrationMs = 15;

// A tap the game took (a tile the player chose with a finger): a short buzz, unless the sound is
// off (the player asked for a quiet game) or the platform has no vibration.
void TapTaken(Runtime& runtime);

}  // namespace Engine
