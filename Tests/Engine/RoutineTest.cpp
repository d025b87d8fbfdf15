// Timed sequences: start runs to the first wait, waits end on game time, resumption in start
// order, nesting, owners, failures.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Engine/Log.h"
#include "Engine/Routine.h"
#include "Engine/Runtime.h"
#include "Platform/Headless/HeadlessLoop.h"

namespace {
using Engine::Routine;
using Engine::WaitForSeconds;

// Collects what the sequences do, each line stamped with the game time at which it happened. The
// runtime pointer must be set before the first Add.
struct Journal {
    std::vector<std::string> lines;
    Engine::Runtime* rt = nullptr;
    // to_string prints six decimals, which is why the expected lines read like "@0.250000".
    void Add(const std::string& s) { lines.push_back(s + "@" + std::to_string(rt->time())); }
};

// The name and the waits are taken by value because the coroutine goes on after the call that made
// it has returned. The journal is held by reference and must outlive the sequence.
Routine Steps(Journal& j, std::string name, std::vector<float> waits) {
    j.Add(name + " start");
    for (float w : waits) {
        co_await WaitForSeconds{w};
        j.Add(name + " after " + std::to_string(w));
    }
}

Routine Child(Journal& j) {
    j.Add("child start");
    co_await WaitForSeconds{0.5f};
    j.Add("child end");
}

Routine Parent(Journal& j) {
    j.Add("parent start");
    co_await Child(j);
    j.Add("parent resumed");
    co_await WaitForSeconds{0.25f};
    j.Add("parent end");
}

Routine Throws(Journal& j) {
    co_await WaitForSeconds{0.1f};
    j.Add("about to fail");
    throw std::runtime_error("boom");
}

// The loop and the journal both refer to the runtime, so it is declared first and destroyed last.
class Routines : public ::testing::Test {
  protected:
    Engine::Runtime rt;
    Platform::Headless::HeadlessLoop loop{rt};
    Journal j{{}, &rt};
};

TEST_F(Routines, StartRunsToTheFirstWaitAndWaitsEndOnGameTime) {
    rt.scheduler().Start(Steps(j, "a", {0.25f, 0.5f}));
    ASSERT_EQ(j.lines.size(), 1u) << "runs at once up to its first wait";
    loop.RunFor(1);
    EXPECT_EQ(j.lines, (std::vector<std::string>{"a start@0.000000", "a after 0.250000@0.250000",
                                                 "a after 0.500000@0.750000"}));
}

TEST_F(Routines, DueSequencesResumeInTheOrderTheyWereStarted) {
    rt.scheduler().Start(Steps(j, "first", {0.5f}));
    rt.scheduler().Start(Steps(j, "second", {0.25f, 0.25f}));
    rt.scheduler().Start(Steps(j, "third", {0.5f}));
    loop.RunFor(1);
    EXPECT_EQ(j.lines[3], "second after 0.250000@0.250000");
    EXPECT_EQ(j.lines[4], "first after 0.500000@0.500000");
    EXPECT_EQ(j.lines[5], "second after 0.250000@0.500000");
    EXPECT_EQ(j.lines[6], "third after 0.500000@0.500000");
}

TEST_F(Routines, AZeroWaitStillEndsInALaterFrame) {
    rt.scheduler().Start(Steps(j, "z", {0}));
    // The wait is already due by time, but the frame number has not moved on, so nothing resumes.
    // A loop of zero waits thus cannot hold up a single frame.
    rt.scheduler().ResumeDue(rt.time(), rt.frameCount());
    EXPECT_EQ(j.lines.size(), 1u);
    rt.Frame(0);
    EXPECT_EQ(j.lines.size(), 2u);
}

// The child needs no start of its own. The parent resumes in the same frame in which the child
// ends, and its own 0.25 s counts from there: 0.5 + 0.25 = 0.75.
TEST_F(Routines, AnAwaitedRoutineRunsInlineAndItsCallerContinuesWhenItEnds) {
    rt.scheduler().Start(Parent(j));
    loop.RunFor(1);
    EXPECT_EQ(j.lines,
              (std::vector<std::string>{"parent start@0.000000", "child start@0.000000", "child end@0.500000",
                                        "parent resumed@0.500000", "parent end@0.750000"}));
}

TEST_F(Routines, StoppingAnOwnerEndsItsSequencesOnly) {
    // Only the addresses of these two ints matter; they serve as owner keys.
    int owner = 0, other = 0;
    rt.scheduler().Start(Steps(j, "mine", {0.5f}), &owner);
    rt.scheduler().Start(Steps(j, "theirs", {0.5f}), &other);
    EXPECT_EQ(rt.scheduler().ActiveCount(&owner), 1u);
    rt.scheduler().StopAll(&owner);
    EXPECT_EQ(rt.scheduler().ActiveCount(&owner), 0u);
    EXPECT_EQ(rt.scheduler().ActiveCount(&other), 1u);
    loop.RunFor(1);
    EXPECT_EQ(j.lines.back(), "theirs after 0.500000@0.500000");
    // Two starts and one resumption: the stopped sequence adds no line after its start.
    EXPECT_EQ(j.lines.size(), 3u);
    EXPECT_EQ(rt.scheduler().ActiveCount(), 0u);
}

// The failure at 0.1 s is caught by the scheduler, logged once with its message and ends that
// sequence alone. The bystander still resumes at 0.2 s.
TEST_F(Routines, AFailingSequenceIsLoggedAndEnds) {
    Engine::Log::SetQuiet(true);
    Engine::LogCapture log;
    rt.scheduler().Start(Throws(j));
    rt.scheduler().Start(Steps(j, "bystander", {0.2f}));
    loop.RunFor(1);
    EXPECT_EQ(log.Count(Engine::LogLevel::Error, "boom"), 1);
    EXPECT_EQ(j.lines.back(), "bystander after 0.200000@0.200000");
    EXPECT_EQ(rt.scheduler().ActiveCount(), 0u);
    Engine::Log::SetQuiet(false);
}

// When nothing moves, the loop jumps to one step short of the next wait's end and then takes an
// ordinary step: two frames a wait, the wait ending on time in a frame of ordinary length.
TEST_F(Routines, TheHeadlessLoopJumpsToTheNextWaitAndNeverStepsPastOne) {
    rt.scheduler().Start(Steps(j, "a", {0.215f, 0.22f, 0.25f}));
    int frames = 0;
    std::vector<float> stepsAtResume;
    size_t seen = j.lines.size();
    // The limit of 100 frames keeps a stalled loop from hanging the test.
    while (rt.scheduler().ActiveCount() > 0 && frames < 100) {
        loop.Tick();
        ++frames;
        if (j.lines.size() != seen) {
            seen = j.lines.size();
            stepsAtResume.push_back(rt.deltaTime());
        }
    }
    // Three waits at two frames each make 6, and 0.215 + 0.22 + 0.25 = 0.685. Each resumption must
    // see an ordinary step as its delta time, not the long jump before it.
    EXPECT_EQ(frames, 6);
    EXPECT_NEAR(rt.time(), 0.685, 1e-6);
    ASSERT_EQ(stepsAtResume.size(), 3u);
    for (float dt : stepsAtResume) {
        EXPECT_NEAR(dt, loop.step(), 1e-6);
    }
}

// A frame given an end of its own stops there, short of the next wait, whether the loop would
// jump or step; without one the loop goes on as before.
TEST_F(Routines, TheHeadlessLoopStopsAtAMomentOfItsDriver) {
    rt.scheduler().Start(Steps(j, "a", {1.0f}));
    EXPECT_TRUE(loop.Tick(0.3));
    EXPECT_NEAR(rt.time(), 0.3, 1e-9) << "a jump stops at the moment";
    loop.SetJumping(false);
    EXPECT_TRUE(loop.Tick(0.305));
    EXPECT_NEAR(rt.time(), 0.305, 1e-9) << "a fixed step is cut short at the moment";
    loop.SetJumping(true);
    // At 0.305 s the moment 0.2 is past and sets no limit. The first frame jumps to one step short
    // of 1.0 and the second takes that step, ending the wait.
    EXPECT_TRUE(loop.Tick(0.2));  // a moment already past changes nothing
    EXPECT_TRUE(loop.Tick(0.2));
    EXPECT_NEAR(rt.time(), 1.0, 1e-6) << "the jump then reaches the wait's end";
    EXPECT_EQ(j.lines.back(), "a after 1.000000@1.000000");
    EXPECT_TRUE(loop.Tick(5.0)) << "with nothing left to wait for, a frame still runs to the moment";
    EXPECT_NEAR(rt.time(), 5.0, 1e-9);
}

}  // namespace
