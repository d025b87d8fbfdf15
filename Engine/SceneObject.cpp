/*
 * Works out world poses from chains of local transforms and keeps each object's effective active
 * state in step with its parents. World getters compute on demand and cache the result, while a
 * changed local value or parent marks the subtree stale, stopping where it is stale already.
 * Active state goes the other way: it is pushed down to the children at once, so reading it costs
 * nothing. Re-parenting touches both and also tells the runtime that the hierarchy changed.
 */
#include "Engine/SceneObject.h"

#include <algorithm>

#include "Engine/Runtime.h"

namespace Engine {

void Transform::Changed() {
    if (subtreeStale_) {
        return;  // nothing is cached here or below
    }
    cached_ = 0;
    subtreeStale_ = true;
    for (Transform* c : children_) {
        c->Changed();
    }
}

void Transform::Cached(uint8_t what) const {
    // A transform with subtreeStale_ false has no ancestor with it true, which is what lets
    // Changed stop early. The climb can therefore end at the first ancestor already marked false.
    cached_ |= what;
    // Something is cached here now, so a change above must walk down to it.
    for (const Transform* t = this; t && t->subtreeStale_; t = t->parent_) {
        t->subtreeStale_ = false;
    }
}

Vector3 Transform::lossyScale() const {
    if (!(cached_ & kScale)) {
        Vector3 s = localScale_;
        for (const Transform* p = parent_; p; p = p->parent_) {
            s = Vector3::Scale(s, p->localScale_);
        }
        worldScale_ = s;
        Cached(kScale);
    }
    return worldScale_;
}

Quaternion Transform::rotation() const {
    if (!(cached_ & kRotation)) {
        Quaternion q = localRotation_;
        for (const Transform* p = parent_; p; p = p->parent_) {
            // The parent's rotation goes on the left, so the local one applies first.
            q = p->localRotation_ * q;
        }
        worldRotation_ = q;
        Cached(kRotation);
    }
    return worldRotation_;
}

Vector3 Transform::TransformPoint(Vector3 local) const {
    Vector3 p = local;
    for (const Transform* t = this; t; t = t->parent_) {
        p = t->localPosition_ + t->localRotation_ * Vector3::Scale(t->localScale_, p);
    }
    return p;
}

Vector3 Transform::InverseTransformPoint(Vector3 world) const {
    // Undoes the outermost ancestor first, the reverse of TransformPoint.
    Vector3 local = parent_ ? parent_->InverseTransformPoint(world) : world;
    Vector3 p = Quaternion::Inverse(localRotation_) * (local - localPosition_);
    // A zero scale has no inverse, so that axis gives 0 rather than infinity or NaN.
    auto div = [](float a, float b) { return b == 0 ? 0.0f : a / b; };
    return {div(p.x, localScale_.x), div(p.y, localScale_.y), div(p.z, localScale_.z)};
}

Vector3 Transform::position() const {
    if (!(cached_ & kPosition)) {
        worldPosition_ = parent_ ? parent_->TransformPoint(localPosition_) : localPosition_;
        Cached(kPosition);
    }
    return worldPosition_;
}

void Transform::SetPosition(Vector3 world) {
    SetLocalPosition(parent_ ? parent_->InverseTransformPoint(world) : world);
}

void Transform::SetRotation(Quaternion world) {
    SetLocalRotation(parent_ ? (Quaternion::Inverse(parent_->rotation()) * world).normalized() : world);
}

// The new parent must not be this transform or one below it: the walks up the chain end only at a
// null parent.
void Transform::SetParent(Transform* parent, bool worldPositionStays) {
    if (parent == parent_) {
        return;
    }
    // Read before the links change, since these values come from the old chain.
    Vector3 pos = position();
    Quaternion rot = rotation();
    Vector3 scale = lossyScale();
    if (parent_) {
        auto& siblings = parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    parent_ = parent;
    if (parent_) {
        parent_->children_.push_back(this);
    }
    Changed();
    gameObject_->RefreshActive();
    gameObject_->runtime().OnHierarchyChanged();
    if (worldPositionStays) {
        SetPosition(pos);
        SetRotation(rot);
        Vector3 ps = parent_ ? parent_->lossyScale() : Vector3::one();
        // A world scale of 6 under a parent scale of 2 becomes a local 3; under 0 it stays 6.
        auto div = [](float a, float b) { return b == 0 ? a : a / b; };
        SetLocalScale({div(scale.x, ps.x), div(scale.y, ps.y), div(scale.z, ps.z)});
    }
}

SceneObject::SceneObject(Runtime& runtime, std::string name)
    : runtime_(&runtime), name_(std::move(name)), transform_(this) {}

void SceneObject::RefreshActive() {
    const Transform* parent = transform_.parent();
    // Relies on the parent's flag being current, so parents are refreshed before their children. A
    // child keeps its own active_ while a parent is off and returns to it afterwards.
    const bool now = active_ && (!parent || parent->gameObject()->activeInHierarchy_);
    if (now == activeInHierarchy_) {
        return;  // and so nothing below changes either
    }
    activeInHierarchy_ = now;
    for (Transform* child : transform_.children()) {
        child->gameObject()->RefreshActive();
    }
}

void SceneObject::SetActive(bool active) {
    if (active != active_) {
        active_ = active;
        RefreshActive();
        runtime_->OnHierarchyChanged();
    }
}

void SceneObject::Attach(std::unique_ptr<Component> c, unsigned frameHooks) {
    // Set before the runtime is told, because the component reaches its object and runtime through
    // this pointer, which is still null in its constructor.
    c->gameObject_ = this;
    Component* raw = c.get();
    components_.push_back(std::move(c));
    runtime_->OnComponentAdded(raw, frameHooks);
}

}  // namespace Engine
