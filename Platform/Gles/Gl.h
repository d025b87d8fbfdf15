// The one place the renderer includes OpenGL ES 3.0 (WebGL 2 in the browser build).
#pragma once

#include <GLES3/gl3.h>
