// The game's sounds, synthesized at start-up: the tile sounds (lifting from and setting down on
// the table, taking from and putting on the rack), the win chime and the emoji pop. Short and
// soft; no sound peaks louder than the win.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace Platform::Sound {

struct Clip {
    int sampleRate = 48000;
    std::vector<float> samples;  // mono, -1 to 1
};

// The clips by the names the scene's audio sources use.
std::map<std::string, Clip> SynthesizeSounds(int sampleRate);

float Peak(const Clip& clip);

}  // namespace Platform::Sound
