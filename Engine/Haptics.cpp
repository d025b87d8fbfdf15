/*
 * Turns a taken tap into one short buzz, gated by master volume.
 */
#include "Engine/Haptics.h"

#include "Engine/Runtime.h"

namespace Engine {

void TapTaken(Runtime& runtime) {
    if (runtime.haptics && runtime.masterVolume > 0) {
        runtime.haptics->Vibrate(kTapVibrationMs);
    }
}

}  // namespace Engine
