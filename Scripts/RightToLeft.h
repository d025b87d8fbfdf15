// Screens laid out for a right-to-left language: every layout rectangle mirrored about its
// parent's vertical centre line (Back and the sound button swap corners, the name panel goes to
// the left, rows of keys and icons run from the right), and the arrows that point along the
// reading direction turned round. The table and its tiles are not the interface's: they stay.
#pragma once

namespace Engine {
class Runtime;
}

// Mirrors the runtime's interface for a right-to-left language, or lays it out left to right
// again; objects made later are not covered.
void MirrorScreens(Engine::Runtime& runtime, bool rightToLeft);
