// The scene model: objects with an active flag, a transform with a parent, and components.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Math.h"

namespace Engine {

class Runtime;
class SceneObject;

// An object's place in the scene tree. Only the local pose is stored; position(), rotation() and
// lossyScale() walk up the parents at each call, so reading them often in a deep tree costs time.
// The links to parent and children do not own anything.
class Transform {
  public:
    explicit Transform(SceneObject* owner) : gameObject_(owner) {}
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;

    SceneObject* gameObject() const { return gameObject_; }
    Transform* parent() const { return parent_; }
    const std::vector<Transform*>& children() const { return children_; }
    // An index past the end gives null, so callers can probe without checking childCount() first.
    Transform* GetChild(size_t i) const { return i < children_.size() ? children_[i] : nullptr; }
    size_t childCount() const { return children_.size(); }
    // Re-parents; with worldPositionStays the world pose is kept, else the local pose is.
    void SetParent(Transform* parent, bool worldPositionStays = true);

    Vector3 localPosition() const { return localPosition_; }
    Quaternion localRotation() const { return localRotation_; }
    Vector3 localScale() const { return localScale_; }
    Vector3 localEulerAngles() const { return localRotation_.eulerAngles(); }
    void SetLocalPosition(Vector3 p) { localPosition_ = p; }
    void SetLocalRotation(Quaternion q) { localRotation_ = q; }
    void SetLocalScale(Vector3 s) { localScale_ = s; }
    void SetLocalEulerAngles(Vector3 e) { localRotation_ = Quaternion::Euler(e); }

    Vector3 position() const;
    Quaternion rotation() const;
    Vector3 eulerAngles() const { return rotation().eulerAngles(); }
    // Product of the local scales up the chain (exact for axis-aligned scales).
    Vector3 lossyScale() const;
    void SetPosition(Vector3 world);
    void SetRotation(Quaternion world);
    void SetEulerAngles(Vector3 e) { SetRotation(Quaternion::Euler(e)); }

    Vector3 TransformPoint(Vector3 local) const;
    Vector3 InverseTransformPoint(Vector3 world) const;
    Vector3 forward() const { return rotation() * Vector3::forward(); }

  private:
    SceneObject* gameObject_;
    Transform* parent_ = nullptr;
    std::vector<Transform*> children_;
    Vector3 localPosition_{};
    Quaternion localRotation_{};
    Vector3 localScale_{1, 1, 1};
};

// Base of what can be attached to an object. gameObject_ is null until Attach sets it, after
// construction, so a derived constructor must not call transform() or runtime(), which go through
// it.
class Component {
  public:
    // Virtual because objects delete their components through this base; it also gives
    // dynamic_cast the type information that the lookups and the runtime's lists depend on.
    virtual ~Component() = default;
    SceneObject* gameObject() const { return gameObject_; }
    Transform* transform() const;
    Runtime& runtime() const;

  private:
    friend class SceneObject;
    SceneObject* gameObject_ = nullptr;
};

// Owns its components and holds its transform by value. Not copyable, as the transform, the
// components and other transforms keep plain pointers into it.
class SceneObject {
  public:
    SceneObject(Runtime& runtime, std::string name);
    SceneObject(const SceneObject&) = delete;
    SceneObject& operator=(const SceneObject&) = delete;

    const std::string& name() const { return name_; }
    Runtime& runtime() const { return *runtime_; }
    Transform* transform() { return &transform_; }
    const Transform* transform() const { return &transform_; }

    bool activeSelf() const { return active_; }
    bool activeInHierarchy() const;
    void SetActive(bool active);

    // Passes the arguments to T's constructor. The object keeps ownership; the returned pointer,
    // taken before the move empties c, stays valid as long as the object keeps the component.
    template <class T, class... Args>
    T* AddComponent(Args&&... args) {
        auto c = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = c.get();
        Attach(std::move(c));
        return raw;
    }
    // Returns the earliest added match, or null. T may be a base class, since dynamic_cast also
    // accepts types derived from it.
    template <class T>
    T* GetComponent() const {
        for (const auto& c : components_) {
            if (auto* t = dynamic_cast<T*>(c.get())) {
                return t;
            }
        }
        return nullptr;
    }
    template <class T>
    std::vector<T*> GetComponents() const {
        std::vector<T*> out;
        for (const auto& c : components_) {
            if (auto* t = dynamic_cast<T*>(c.get())) {
                out.push_back(t);
            }
        }
        return out;
    }
    // Component of type T on this object or the first child (depth first) that has one.
    template <class T>
    T* GetComponentInChildren() const {
        // This object comes first, then each child's whole subtree before the next child; inactive
        // objects are searched as well.
        if (T* t = GetComponent<T>()) {
            return t;
        }
        for (Transform* child : transform_.children()) {
            if (T* t = child->gameObject()->GetComponentInChildren<T>()) {
                return t;
            }
        }
        return nullptr;
    }

  private:
    void Attach(std::unique_ptr<Component> c);

    Runtime* runtime_;
    std::string name_;
    bool active_ = true;
    // activeInHierarchy as of the runtime's hierarchy version activeVersion_ (0: not known).
    mutable bool activeCached_ = false;
    // The runtime's version starts at 1, so the 0 here never matches at first and the first query
    // walks the parents.
    mutable uint64_t activeVersion_ = 0;
    Transform transform_;
    std::vector<std::unique_ptr<Component>> components_;
};

}  // namespace Engine
