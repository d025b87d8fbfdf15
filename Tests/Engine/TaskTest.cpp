// Asynchronous operations: results, failures with their message text, unawaited failures logged.
#include <gtest/gtest.h>

#include "Engine/Log.h"
#include "Engine/Routine.h"
#include "Engine/Runtime.h"
#include "Engine/Task.h"
#include "Platform/Headless/HeadlessLoop.h"

namespace {
using Engine::Completion;
using Engine::Task;

// co_await binds tighter than the plus, so 1 is added to the awaited value: 41 gives 42.
Task<int> Service(Completion<int>& c) {
    co_return co_await c + 1;
}
Task<> Fails(Completion<int>& c) {
    co_await c;
    throw Engine::OperationError("No such host is known: destination host unreachable");
}

struct Outcome {
    int value = 0;
    std::string error;
    bool done = false;
};

// Turns either ending into fields a test can read. Both arguments are references and must outlive
// the sequence.
Engine::Routine Caller(Completion<int>& c, Outcome& out) {
    try {
        out.value = co_await Service(c);
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    out.done = true;
}

TEST(Tasks, AnAwaitedResultResumesTheCallerWhenTheOperationCompletes) {
    Engine::Runtime rt;
    Completion<int> c;
    Outcome out;
    rt.scheduler().Start(Caller(c, out));
    // The caller has run as far as the completion and is suspended there.
    EXPECT_FALSE(out.done);
    // An I/O thread posts the completion; the main thread delivers it in the next frame.
    rt.Post([&] { c.SetResult(41); });
    rt.Frame(0.016);
    EXPECT_TRUE(out.done);
    EXPECT_EQ(out.value, 42);
}

TEST(Tasks, AFailureArrivesAsAnExceptionWithTheMessageText) {
    Engine::Runtime rt;
    Completion<int> c;
    Outcome out;
    rt.scheduler().Start(Caller(c, out));
    // No frame is run here: setting the error resumes the waiting chain within this call, through
    // Service and into the caller's catch.
    c.SetError("Unauthorized: authentication failed");
    EXPECT_TRUE(out.done);
    EXPECT_EQ(out.error, "Unauthorized: authentication failed");
}

TEST(Tasks, AnUnawaitedFailureGoesToTheErrorLogOnly) {
    Engine::Log::SetQuiet(true);
    Engine::LogCapture log;
    {
        Completion<int> c;
        { Task<> fireAndForget = Fails(c); }  // dropped while it still runs
        c.SetResult(1);
    }
    EXPECT_EQ(log.Count(Engine::LogLevel::Error, "destination host"), 1);
    Engine::Log::SetQuiet(false);
}

TEST(Tasks, ASequenceDestroyedWhileWaitingIsNeverResumed) {
    Engine::Runtime rt;
    Completion<int> c;
    Outcome out;
    int owner = 0;
    rt.scheduler().Start(Caller(c, out), &owner);
    // Stopping the owner destroys the caller and the service it awaits, so the completion must no
    // longer hold anything to resume.
    rt.scheduler().StopAll(&owner);
    c.SetResult(1);  // must not touch the destroyed frame
    EXPECT_FALSE(out.done);
}

// A sequence that its operation ends, and one that its operation sends into a clock wait, while
// another sequence waits far longer: the frames between meet no due wait of their own.
Engine::Routine CallerThenWait(Completion<int>& c, Outcome& out, Engine::Runtime& rt, double* resumedAt) {
    out.value = co_await Service(c);
    co_await Engine::WaitForSeconds{0.5f};
    *resumedAt = rt.time();
}

Engine::Routine LongWait() {
    co_await Engine::WaitForSeconds{10};
}

TEST(Tasks, ASequenceItsOperationEndsOrSendsIntoAWaitIsSeenAtTheNextFrames) {
    Engine::Runtime rt;
    Platform::Headless::HeadlessLoop loop(rt);
    rt.scheduler().Start(LongWait());
    Completion<int> ends, waits;
    Outcome endsOut, waitsOut;
    double resumedAt = -1;
    rt.scheduler().Start(Caller(ends, endsOut));
    rt.scheduler().Start(CallerThenWait(waits, waitsOut, rt, &resumedAt));
    rt.Frame(0.1);
    EXPECT_EQ(rt.scheduler().ActiveCount(), 3u);

    rt.Post([&] { waits.SetResult(2); });
    rt.Frame(0.1);  // at 0.2 s the job completes the operation, and the sequence waits 0.5 s
    loop.RunFor(1);
    EXPECT_NEAR(resumedAt, 0.7, 1e-6) << "the wait begun outside a resume step ends on time";
    EXPECT_EQ(rt.scheduler().ActiveCount(), 2u);

    rt.Post([&] { ends.SetResult(1); });
    rt.Frame(0.1);
    EXPECT_TRUE(endsOut.done);
    EXPECT_EQ(rt.scheduler().ActiveCount(), 1u) << "the sequence its operation ended is counted ended";
    EXPECT_NEAR(rt.scheduler().NextWakeTime(), 10, 1e-6);
}

}  // namespace
