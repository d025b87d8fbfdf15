#pragma once

#include <string>

namespace Engine {

// The folder of the language files, the build's settings and the web pages. An installed program
// (PREFIX/bin/NAME) reads PREFIX/share/double-six/assets; a program run from its build folder reads
// `builtIn`, the checkout's Assets folder that the build was made from.
std::string AssetsDir(const std::string& builtIn);

}  // namespace Engine
