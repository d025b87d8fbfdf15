// The scene model: objects with an active flag, a transform with a parent, and components.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Engine/Math.h"

namespace Engine {

class Behaviour;
class Runtime;
class SceneObject;

// A transform keeps its world position, rotation and scale once asked for, until it or a
// transform above it changes: a change marks the cached values of its whole subtree stale. The
// cached values are the very ones the chain of parents gives when worked out afresh.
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
    // A value set again unchanged marks nothing stale.
    void SetLocalPosition(Vector3 p) {
        if (!SameBits(p, localPosition_)) {
            localPosition_ = p;
            Changed();
        }
    }
    void SetLocalRotation(Quaternion q) {
        if (!SameBits(q, localRotation_)) {
            localRotation_ = q;
            Changed();
        }
    }
    void SetLocalScale(Vector3 s) {
        if (!SameBits(s, localScale_)) {
            localScale_ = s;
            Changed();
        }
    }
    void SetLocalEulerAngles(Vector3 e) { SetLocalRotation(Quaternion::Euler(e)); }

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
    enum : uint8_t { kPosition = 1, kRotation = 2, kScale = 4 };
    // Forgets the world values cached here and below.
    void Changed();
    void Cached(uint8_t what) const;

    SceneObject* gameObject_;
    Transform* parent_ = nullptr;
    std::vector<Transform*> children_;
    Vector3 localPosition_{};
    Quaternion localRotation_{};
    Vector3 localScale_{1, 1, 1};
    // Which world values are kept (kPosition, kRotation, kScale), and whether nothing is kept
    // here or anywhere below (so a change need not walk down).
    mutable uint8_t cached_ = 0;
    mutable bool subtreeStale_ = true;
    mutable Vector3 worldPosition_{};
    mutable Quaternion worldRotation_{};
    mutable Vector3 worldScale_{1, 1, 1};
};

namespace detail {
// The class that declares the member function named: Behaviour itself for a hook that a
// component does not override.
template <class C>
C* DeclaredIn(void (C::*)());
template <class C>
C* DeclaredIn(bool (C::*)() const);
}  // namespace detail

// The frame's hooks a component type overrides, so that the frame walks only components with
// work: its update pass, its late pass, and whether it may show motion of its own.
enum FrameHook : unsigned {
    kUpdateHook = 1,
    kLateUpdateHook = 2,
    kAnimatingHook = 4,
    kShowingMotionHook = 8
};
template <class T>
constexpr unsigned FrameHooksOf() {
    if constexpr (std::is_base_of_v<Behaviour, T>) {
        using std::is_same_v;
        return (is_same_v<decltype(detail::DeclaredIn(&T::Update)), Behaviour*> ? 0u : kUpdateHook) |
               (is_same_v<decltype(detail::DeclaredIn(&T::LateUpdate)), Behaviour*> ? 0u : kLateUpdateHook) |
               (is_same_v<decltype(detail::DeclaredIn(&T::IsAnimating)), Behaviour*> ? 0u : kAnimatingHook) |
               (is_same_v<decltype(detail::DeclaredIn(&T::IsShowingMotion)), Behaviour*>
                    ? 0u
                    : kShowingMotionHook);
    } else {
        return 0;
    }
}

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
    // Active itself and every parent up the chain; kept up to date by SetActive and SetParent.
    bool activeInHierarchy() const { return activeInHierarchy_; }
    void SetActive(bool active);

    template <class T, class... Args>
    T* AddComponent(Args&&... args) {
        auto c = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = c.get();
        Attach(std::move(c), FrameHooksOf<T>());
        return raw;
    }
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
    friend class Transform;
    void Attach(std::unique_ptr<Component> c, unsigned frameHooks);
    // Works activeInHierarchy out from the parent's and passes a change on to the children.
    void RefreshActive();

    Runtime* runtime_;
    std::string name_;
    bool active_ = true;
    bool activeInHierarchy_ = true;
    Transform transform_;
    std::vector<std::unique_ptr<Component>> components_;
};

inline Transform* Component::transform() const {
    return gameObject_->transform();
}
inline Runtime& Component::runtime() const {
    return gameObject_->runtime();
}

}  // namespace Engine
