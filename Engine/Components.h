// Every component kind the scene gives the game, one header per kind: interface widgets,
// animation controllers, audio sources, renderers with materials, colliders, camera.
#pragma once

#include "Engine/Animator.h"
#include "Engine/AudioSource.h"
#include "Engine/BoxCollider.h"
#include "Engine/Camera.h"
#include "Engine/Renderer.h"
#include "Engine/Widgets.h"
