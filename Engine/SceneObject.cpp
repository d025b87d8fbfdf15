/*
 * Computes world poses from the local ones by following parent links, and keeps those links and
 * the active state consistent. World values are not stored, so moving a parent needs no update of
 * its children. The active state is cached instead, and changes to a parent or an active flag must
 * report to the runtime to make it stale.
 */
#include "Engine/SceneObject.h"

#include <algorithm>

#include "Engine/Runtime.h"

namespace Engine {

Vector3 Transform::lossyScale() const {
    Vector3 s = localScale_;
    for (const Transform* p = parent_; p; p = p->parent_) {
        s = Vector3::Scale(s, p->localScale_);
    }
    return s;
}

Quaternion Transform::rotation() const {
    Quaternion q = localRotation_;
    for (const Transform* p = parent_; p; p = p->parent_) {
        // Parents multiply from the left, so the child's own rotation is applied first.
        q = p->localRotation_ * q;
    }
    return q;
}

Vector3 Transform::TransformPoint(Vector3 local) const {
    Vector3 p = local;
    for (const Transform* t = this; t; t = t->parent_) {
        // Scale, then rotate, then move, once per level. Unrotated, with scale 2 and position x =
        // 5, a local x of 1 becomes 7 in the parent's space.
        p = t->localPosition_ + t->localRotation_ * Vector3::Scale(t->localScale_, p);
    }
    return p;
}

Vector3 Transform::InverseTransformPoint(Vector3 world) const {
    // The recursion undoes the outermost ancestor first, then works down to this transform, the
    // reverse of TransformPoint.
    Vector3 local = parent_ ? parent_->InverseTransformPoint(world) : world;
    Vector3 p = Quaternion::Inverse(localRotation_) * (local - localPosition_);
    auto div = [](float a, float b) { return b == 0 ? 0.0f : a / b; };
    return {div(p.x, localScale_.x), div(p.y, localScale_.y), div(p.z, localScale_.z)};
}

Vector3 Transform::position() const {
    return parent_ ? parent_->TransformPoint(localPosition_) : localPosition_;
}

void Transform::SetPosition(Vector3 world) {
    localPosition_ = parent_ ? parent_->InverseTransformPoint(world) : world;
}

void Transform::SetRotation(Quaternion world) {
    localRotation_ = parent_ ? (Quaternion::Inverse(parent_->rotation()) * world).normalized() : world;
}

void Transform::SetParent(Transform* parent, bool worldPositionStays) {
    if (parent == parent_) {
        return;
    }
    // The world pose must be read before parent_ changes, since it is derived from the chain.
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
    gameObject_->runtime().OnHierarchyChanged();
    if (worldPositionStays) {
        SetPosition(pos);
        SetRotation(rot);
        Vector3 ps = parent_ ? parent_->lossyScale() : Vector3::one();
        // Divides the parent's scale out: a world scale of 6 under a parent of 2 gives a local 3.
        // On an axis where the parent's scale is 0, the old world scale becomes the local one.
        auto div = [](float a, float b) { return b == 0 ? a : a / b; };
        localScale_ = {div(scale.x, ps.x), div(scale.y, ps.y), div(scale.z, ps.z)};
    }
}

Transform* Component::transform() const {
    return gameObject_->transform();
}
Runtime& Component::runtime() const {
    return gameObject_->runtime();
}

SceneObject::SceneObject(Runtime& runtime, std::string name)
    : runtime_(&runtime), name_(std::move(name)), transform_(this) {}

bool SceneObject::activeInHierarchy() const {
    // The frame asks this for every component several times a frame; the answer changes only
    // when an active flag or a parent does, which bumps the runtime's hierarchy version.
    const uint64_t version = runtime_->hierarchyVersion();
    if (activeVersion_ == version) {
        return activeCached_;
    }
    bool active = true;
    for (const Transform* t = &transform_; t; t = t->parent()) {
        if (!t->gameObject()->active_) {
            active = false;
            break;
        }
    }
    activeCached_ = active;
    activeVersion_ = version;
    return active;
}

void SceneObject::SetActive(bool active) {
    if (active != active_) {
        active_ = active;
        runtime_->OnHierarchyChanged();
    }
}

void SceneObject::Attach(std::unique_ptr<Component> c) {
    // The owner is set before the runtime hears of the component, so gameObject(), transform() and
    // runtime() already work in that call.
    c->gameObject_ = this;
    Component* raw = c.get();
    components_.push_back(std::move(c));
    runtime_->OnComponentAdded(raw);
}

}  // namespace Engine
