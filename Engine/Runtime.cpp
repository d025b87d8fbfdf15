/*
 * Drives a scene frame by frame. Components are sorted into lists as they are added, and Frame
 * walks those lists in a fixed order: input and posted jobs, starts and updates, timed sequences,
 * tweens and other animation, the late pass, then drawing. Other threads reach it through a locked
 * queue that Frame empties at its beginning. Further queries tell whether anything is still moving
 * and what a ray hits.
 */
#include "Engine/Runtime.h"

#include <algorithm>

#include "Engine/Behaviour.h"

namespace Engine {

Runtime::Runtime(uint64_t seed) : random_(seed) {}

// Every OnDestroy runs first, while the other components still exist. The sequences go next, as
// the destructors of their locals may still use the scene's objects.
Runtime::~Runtime() {
    for (Behaviour* b : behaviours_) {
        b->OnDestroy();
    }
    scheduler_.StopEverything();
    behaviours_.clear();
}

// The runtime owns the object; the pointer returned stays good as more are created, since each has
// its own allocation.
SceneObject* Runtime::CreateObject(std::string name, Transform* parent) {
    auto obj = std::make_unique<SceneObject>(*this, std::move(name));
    SceneObject* raw = obj.get();
    objects_.push_back(std::move(obj));
    if (parent) {
        raw->transform()->SetParent(parent, false);
    }
    return raw;
}

// A linear search in order of creation: of several objects with one name the oldest is found,
// whether active or not.
SceneObject* Runtime::Find(std::string_view name) const {
    for (const auto& o : objects_) {
        if (o->name() == name) {
            return o.get();
        }
    }
    return nullptr;
}

void Runtime::OnComponentAdded(Component* c, unsigned frameHooks) {
    // What draws the scene keeps what it found on each object until the hierarchy changes.
    OnHierarchyChanged();
    if (auto* b = dynamic_cast<Behaviour*>(c)) {
        behaviours_.push_back(b);
        unstarted_.push_back(b);
        // The hook bits say which frame calls the behaviour needs, so a frame does not walk those
        // with nothing to do. Without its bit, a behaviour's Update or LateUpdate is not called
        // from Frame.
        if (frameHooks & kUpdateHook) {
            updating_.push_back(b);
        }
        if (frameHooks & kLateUpdateHook) {
            lateUpdating_.push_back(b);
        }
        if (frameHooks & kAnimatingHook) {
            animating_.push_back(b);
        }
        // Either bit is enough, and a behaviour with both is still listed once.
        if (frameHooks & (kAnimatingHook | kShowingMotionHook)) {
            showingMotion_.push_back(b);
        }
    }
    if (auto* i = dynamic_cast<Image*>(c)) {
        images_.push_back(i);
    }
    if (auto* a = dynamic_cast<Animator*>(c)) {
        animators_.push_back(a);
    }
    if (auto* s = dynamic_cast<AudioSource*>(c)) {
        sounds_.push_back(s);
    }
    if (auto* bc = dynamic_cast<BoxCollider*>(c)) {
        colliders_.push_back(bc);
    }
}

// Without an audio output the sound is dropped silently. Volumes multiply: 0.5 under a master
// volume of 0.5 plays at 0.25.
void Runtime::OnSoundPlayed(const AudioSource& s) {
    if (audio) {
        audio->Play(s, s.volume * masterVolume);
    }
}

void Runtime::QueuePointerDown(Vector2 screen) {
    std::lock_guard lock(queueMutex_);
    pointerEvents_.push_back({true, screen});
    // Set while the lock is held, as Frame clears it under the same lock; otherwise the flag could
    // be cleared with this event still in the queue.
    queued_.store(true, std::memory_order_release);
}

void Runtime::QueuePointerUp(Vector2 screen) {
    std::lock_guard lock(queueMutex_);
    pointerEvents_.push_back({false, screen});
    queued_.store(true, std::memory_order_release);
}

// The job runs inside the next Frame that finds it, after that frame's pointer events and in the
// order posted.
void Runtime::Post(std::function<void()> job) {
    std::lock_guard lock(queueMutex_);
    posted_.push_back(std::move(job));
    queued_.store(true, std::memory_order_release);
}

// Also true for waiting pointer events, not just jobs. It takes no lock, so it is cheap to poll.
bool Runtime::HasPosted() const {
    return queued_.load(std::memory_order_acquire);
}

void Runtime::Frame(double dt_) {
    const float dt = static_cast<float>(dt_);
    ++frame_;
    deltaTime_ = dt;
    time_ += dt_;
    // The clock moves before any other code of the frame runs, so a wait begun by a job or a Start
    // counts from this frame's time.
    scheduler_.SetClock(time_, frame_);

    // 1. Input and posted jobs. The frame takes the queues' buffers and gives them back empty
    // (their room kept), so queueing allocates nothing from frame to frame.
    std::vector<std::function<void()>> jobs;
    std::vector<PointerEvent> events;
    // An idle frame takes no lock. What is queued just after this read is picked up by the next
    // frame.
    const bool queued = queued_.load(std::memory_order_acquire);
    if (queued) {
        // The empty spare buffers go into the queues and the filled ones come out. Only the swaps
        // happen under the lock, so a job may itself call Post without a deadlock; its new job
        // runs in the next frame.
        jobs.swap(spareJobs_);
        events.swap(spareEvents_);
        std::lock_guard lock(queueMutex_);
        jobs.swap(posted_);
        events.swap(pointerEvents_);
        queued_.store(false, std::memory_order_relaxed);
    }
    input_.pressed_ = false;
    for (const PointerEvent& e : events) {
        input_.position_ = e.pos;
        if (e.down) {
            // A second press before a release is not a new one for the scene, though the interface
            // still receives it. A press and release within one frame leave pressed_ true and
            // held_ false, so a quick tap is not lost.
            const bool fresh = !input_.held_;
            input_.held_ = true;
            // A press on the interface goes to the topmost widget only, never also to the table.
            if (!ui_.PointerDown(e.pos) && fresh) {
                input_.pressed_ = true;
            }
        } else {
            input_.held_ = false;
            ui_.PointerUp(e.pos);
        }
    }
    for (auto& job : jobs) {
        job();
    }
    // Clearing destroys the jobs, and what they captured, but keeps the buffers' room for the next
    // swap.
    if (queued) {
        jobs.clear();
        events.clear();
        spareJobs_.swap(jobs);
        spareEvents_.swap(events);
    }

    // 2. Update pass (Start runs before a component's first update). A Start may add
    // components, which are then met later in the same walk; indices, as the list may grow.
    if (!unstarted_.empty()) {
        // Closes the gaps in place: kept never passes i, so no unread entry is overwritten. With
        // A, B and C waiting and B disabled, A and C start and only B remains, to be tried again
        // next frame.
        size_t kept = 0;
        for (size_t i = 0; i < unstarted_.size(); ++i) {
            Behaviour* b = unstarted_[i];
            if (b->enabled && b->gameObject()->activeInHierarchy()) {
                // Set before the call, so the behaviour already counts as started while its own
                // Start runs.
                b->started_ = true;
                b->Start();
            } else {
                unstarted_[kept++] = b;
            }
        }
        unstarted_.resize(kept);
    }
    for (size_t i = 0; i < updating_.size(); ++i) {
        Behaviour* b = updating_[i];
        // Checked anew for each behaviour, because an earlier Update in this pass may have
        // switched it off.
        if (b->started_ && b->enabled && b->gameObject()->activeInHierarchy()) {
            b->Update();
        }
    }

    // 3. Timed sequences.
    scheduler_.ResumeDue(time_, frame_);

    // 4. Tweens, fades, delayed sounds, animation.
    tweens_.Advance(dt);
    // The flag spares a walk over all images while none fades. It is rebuilt from those still
    // fading after this step, so whatever begins a fade must set it, or the fade stands still.
    if (maybeFading_) {
        maybeFading_ = false;
        for (Image* img : images_) {
            if (img->IsFading()) {
                img->AdvanceFade(dt);
                maybeFading_ = maybeFading_ || img->IsFading();
            }
        }
    }
    // Works as for the fades: the walk ends for good once no sound is waiting, until the flag is
    // set again.
    if (maybeScheduled_) {
        maybeScheduled_ = false;
        for (AudioSource* s : sounds_) {
            if (s->IsScheduled()) {
                s->AdvanceDelay(dt);
                maybeScheduled_ = maybeScheduled_ || s->IsScheduled();
            }
        }
    }
    for (Animator* a : animators_) {
        a->Advance(dt);
    }

    // 5. Late pass.
    for (size_t i = 0; i < lateUpdating_.size(); ++i) {
        Behaviour* b = lateUpdating_[i];
        if (b->started_ && b->enabled && b->gameObject()->activeInHierarchy()) {
            b->LateUpdate();
        }
    }

    // 6. Draw.
    if (onDraw) {
        onDraw();
    }
    // A press lasts one frame; code that runs between frames sees none.
    input_.pressed_ = false;
}

// Finds the nearest enabled collider on an active object. Each hit shortens the reach for the
// rest: after one at 5, a box at 3 replaces it and a box at 4 no longer can. Of equal distances
// the collider added first wins. The hit may be null when only the answer matters, and it is left
// untouched on a miss.
bool Runtime::Raycast(const Ray& ray, RaycastHit* hit, float maxDistance) const {
    bool any = false;
    RaycastHit best;
    best.distance = maxDistance;
    for (BoxCollider* c : colliders_) {
        if (!c->enabled || !c->gameObject()->activeInHierarchy()) {
            continue;
        }
        RaycastHit h;
        // The first hit is taken whatever its distance, so one at exactly maxDistance counts too.
        if (c->Raycast(ray, best.distance, &h) && (!any || h.distance < best.distance)) {
            best = h;
            any = true;
        }
    }
    if (any && hit) {
        *hit = best;
    }
    return any;
}

// Cheap answers come first, and the flags spare the walks over images and sounds. A sound waiting
// for its delay counts as well, since only further frames bring it to its start.
bool Runtime::IsAnimating() const {
    if (tweens_.Active()) {
        return true;
    }
    if (maybeFading_) {
        for (const Image* img : images_) {
            if (img->IsFading()) {
                return true;
            }
        }
    }
    if (maybeScheduled_) {
        for (const AudioSource* s : sounds_) {
            if (s->IsScheduled()) {
                return true;
            }
        }
    }
    for (const Animator* a : animators_) {
        if (a->IsInTransition()) {
            return true;
        }
    }
    for (const Behaviour* b : animating_) {
        // Asked even of a disabled behaviour or one on an inactive object, unlike in
        // IsShowingMotion.
        if (b->started_ && b->IsAnimating()) {
            return true;
        }
    }
    return false;
}

// The wider question: true whenever IsAnimating is, and also for motion that a started, enabled
// behaviour on an active object reports.
bool Runtime::IsShowingMotion() const {
    if (IsAnimating()) {
        return true;
    }
    for (const Behaviour* b : showingMotion_) {
        if (b->started_ && b->enabled && b->gameObject()->activeInHierarchy() && b->IsShowingMotion()) {
            return true;
        }
    }
    return false;
}

// Told to every behaviour in the order added, including disabled ones and those not yet started.
// The hook must not add behaviours, as that would grow the list being walked.
void Runtime::Pause(bool paused) {
    for (Behaviour* b : behaviours_) {
        b->OnApplicationPause(paused);
    }
}

// Only tells the behaviours; sequences keep running and objects stay until the runtime is
// destroyed, where OnDestroy follows.
void Runtime::Quit() {
    for (Behaviour* b : behaviours_) {
        b->OnApplicationQuit();
    }
}

}  // namespace Engine
