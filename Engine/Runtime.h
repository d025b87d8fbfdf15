// The runtime that owns the scene and runs the frame, in this order:
//   1. queued input events and jobs posted by I/O threads are delivered;
//   2. the update pass of every component;
//   3. timed sequences whose waits are over resume, in the order they were started;
//   4. tweens, fades, delayed sounds and animation controllers advance and write their poses;
//   5. the late pass of every component;
//   6. the frame is drawn (through onDraw; nothing headless).
// Everything runs on the thread that calls Frame, except Post, which any thread may call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/Components.h"
#include "Engine/Random.h"
#include "Engine/Routine.h"
#include "Engine/SceneObject.h"
#include "Engine/Tween.h"
#include "Engine/UiEvents.h"

namespace Engine {

class Behaviour;
class ConsentInformation;
class Haptics;
class Localization;
class MobileAds;
class PlayerPrefs;
struct AdSettings;

// The primary pointer (touch or mouse), as seen by the frame that is running.
class Input {
  public:
    bool GetPointerDown() const { return pressed_; }  // went down in this frame
    bool GetPointer() const { return held_; }
    Vector2 pointerPosition() const { return position_; }

  private:
    friend class Runtime;
    bool pressed_ = false, held_ = false;
    Vector2 position_{};
};

// Where sounds go; the platform provides one.
class AudioDevice {
  public:
    virtual ~AudioDevice() = default;
    virtual void Play(const AudioSource& source, float volume) = 0;
};

class Runtime {
  public:
    explicit Runtime(uint64_t seed = 1);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    SceneObject* CreateObject(std::string name, Transform* parent = nullptr);
    SceneObject* Find(std::string_view name) const;
    const std::vector<std::unique_ptr<SceneObject>>& objects() const { return objects_; }

    // Game time in seconds since start-up, and the current frame's step.
    double time() const { return time_; }
    float deltaTime() const { return deltaTime_; }
    uint64_t frameCount() const { return frame_; }

    void Frame(double dt);

    Scheduler& scheduler() { return scheduler_; }
    Tweens& tweens() { return tweens_; }
    Random& random() { return random_; }
    const Input& input() const { return input_; }
    // The interface's buttons and input fields under the pointer, and the keyboard focus.
    UiEvents& ui() { return ui_; }
    const UiEvents& ui() const { return ui_; }

    // Pointer events, delivered at the start of the next frame.
    void QueuePointerDown(Vector2 screen);
    void QueuePointerUp(Vector2 screen);
    // Runs `job` on the main thread at the start of the next frame. Thread-safe.
    void Post(std::function<void()> job);
    bool HasPosted() const;

    // Nearest collider hit by the ray, among active objects.
    bool Raycast(const Ray& ray, RaycastHit* hit,
                 float maxDistance = std::numeric_limits<float>::infinity()) const;

    // True while something needs real frames: a tween, a fade, an animation transition, a
    // delayed sound or a component's own motion.
    bool IsAnimating() const;
    // True while the screen changes from frame to frame: IsAnimating, or a component shows
    // motion of its own. A window draws at the display's rate while this holds.
    bool IsShowingMotion() const;

    void Pause(bool paused);
    void Quit();

    // Platform facts the components read.
    Camera* mainCamera = nullptr;
    Vector2 screenSize{1280, 720};
    // Screen pixels per CSS pixel (a density-independent pixel): 1 on a desktop, the page's
    // devicePixelRatio in a browser. The interface is sized in CSS pixels.
    float screenDensity = 1;
    float masterVolume = 1;
    AudioDevice* audio = nullptr;
    Haptics* haptics = nullptr;  // null: no vibration (see Engine/Haptics.h)
    bool internetReachable = true;
    std::string versionText = "1.0";
    int sleepTimeout = 0;  // -1: never sleep
    // How long a private match's host may be away from the app with the match kept open (seconds).
    float hostPauseSeconds = 180;
    std::function<void(const std::string&)> openURL;
    // The stored settings and the localisation store the components use (owned by the app).
    PlayerPrefs* prefs = nullptr;
    Localization* localization = nullptr;
    std::string systemLanguage;  // the device's language, e.g. "ar_EG.UTF-8" or "pt-BR"
    // The consent and advert SDKs and their settings (owned by the app; null: none attached).
    ConsentInformation* consentInformation = nullptr;
    MobileAds* mobileAds = nullptr;
    const AdSettings* adSettings = nullptr;

    std::function<void()> onDraw;

    // frameHooks: what of the frame the component's type overrides (FrameHooksOf).
    void OnComponentAdded(Component* c, unsigned frameHooks);
    void OnSoundPlayed(const AudioSource& s);
    // Bumped whenever an object's active flag or parent changes, or a component is added.
    uint64_t hierarchyVersion() const { return hierarchyVersion_; }
    void OnHierarchyChanged() { ++hierarchyVersion_; }
    // An image began a fade, a sound was scheduled: the frame then looks for them in step 4.
    void OnFadeStarted() { maybeFading_ = true; }
    void OnSoundScheduled() { maybeScheduled_ = true; }

  private:
    std::vector<std::unique_ptr<SceneObject>> objects_;
    std::vector<Behaviour*> behaviours_;
    // The frame walks only the components with work, each list in the order they were added:
    // those still to start, those with an update pass, a late pass, a motion of their own
    // (IsAnimating), or something shown in motion (IsShowingMotion, whose default asks
    // IsAnimating).
    std::vector<Behaviour*> unstarted_;
    std::vector<Behaviour*> updating_;
    std::vector<Behaviour*> lateUpdating_;
    std::vector<Behaviour*> animating_;
    std::vector<Behaviour*> showingMotion_;
    std::vector<Image*> images_;
    std::vector<Animator*> animators_;
    std::vector<AudioSource*> sounds_;
    std::vector<BoxCollider*> colliders_;
    Scheduler scheduler_;
    Tweens tweens_;
    Random random_;
    Input input_;
    UiEvents ui_{*this};
    // False when no image fades and no sound waits, so frames skip those lists.
    bool maybeFading_ = false;
    bool maybeScheduled_ = false;
    uint64_t hierarchyVersion_ = 1;
    double time_ = 0;
    float deltaTime_ = 0;
    uint64_t frame_ = 0;

    struct PointerEvent {
        bool down;
        Vector2 pos;
    };
    mutable std::mutex queueMutex_;
    std::vector<std::function<void()>> posted_;
    std::vector<PointerEvent> pointerEvents_;
    // The buffers a frame took from the queues, emptied, for the queues to take again.
    std::vector<std::function<void()>> spareJobs_;
    std::vector<PointerEvent> spareEvents_;
    // Whether anything waits in the two queues above: set under the lock by whoever queues,
    // cleared under it by the frame that takes them, read without it (a job queued just after a
    // look goes to the next frame, as it would anyway).
    std::atomic<bool> queued_{false};
};

}  // namespace Engine
