/*
 * Hands coroutines to the runtime's scheduler with this component as owner, so stopping affects
 * its own alone.
 */
#include "Engine/Behaviour.h"

#include "Engine/Runtime.h"

namespace Engine {

Behaviour::~Behaviour() = default;

void Behaviour::StartCoroutine(Routine routine) {
    runtime().scheduler().Start(std::move(routine), this);
}

void Behaviour::StopAllCoroutines() {
    runtime().scheduler().StopAll(this);
}

}  // namespace Engine
