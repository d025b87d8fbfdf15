// Drives the network clients the way the game does: an I/O thread posting into a runtime whose
// frames the test runs, and a real double-six-services on a loopback port.
#pragma once

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Engine/Runtime.h"
#include "Engine/Task.h"
#include "Platform/Net/NetIo.h"
#include "Platform/Net/RelayTransport.h"
#include "Platform/Net/ServicesClient.h"

namespace ds::nettest {

using namespace std::chrono_literals;

// Runs frames until `done` holds or `timeout` passes in real time.
inline bool PumpUntil(Engine::Runtime& rt, const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = 10s) {
    // The deadline is real time, while each frame advances the runtime by a fixed step. The
    // condition is tested before the clock, so one that already holds returns true without running
    // a frame, even with a timeout of zero.
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        rt.Frame(0.001);
        // Sleeps only when no job is posted, so a backlog is worked off at full speed and an idle
        // wait does not spin.
        if (!rt.HasPosted()) {
            std::this_thread::sleep_for(1ms);
        }
    }
    return true;
}

// The condition is never true, so this runs for the whole time and drops the false result. It
// serves to show that something does not happen.
inline void PumpFor(Engine::Runtime& rt, std::chrono::milliseconds time) {
    PumpUntil(
        rt, [] { return false; }, time);
}

// The result of an awaited task, or the text of its failure.
template <class T>
struct Awaited {
    // Filled only on success; on a thrown error it stays empty and error holds the text. After a
    // timeout both are empty and done is false.
    std::optional<T> value;
    std::string error;
    bool done = false;
};

// Turns a thrown exception into text. done is set last, on both paths, so a caller polling it
// finds the outcome complete. The coroutine writes through out, which has to outlive it.
template <class T>
Engine::Task<void> Collect(Engine::Task<T> task, Awaited<T>* out) {
    try {
        out->value.emplace(co_await task);
    } catch (const std::exception& e) {
        out->error = e.what();
    }
    out->done = true;
}

// Gives a task without a result something to put in Awaited, since an optional of void cannot
// exist.
struct Unit {};

// Runs the task to its end by pumping frames on the calling thread. A timeout adds a test failure
// but still returns, with value empty, so check the result before dereferencing it.
template <class T>
Awaited<T> Await(Engine::Runtime& rt, Engine::Task<T> task, std::chrono::milliseconds timeout = 15s) {
    Awaited<T> out;
    auto driver = Collect<T>(std::move(task), &out);
    if (!PumpUntil(
            rt, [&] { return out.done; }, timeout)) {
        ADD_FAILURE() << "the operation did not complete in time";
    }
    return out;
}

inline Awaited<Unit> AwaitVoid(Engine::Runtime& rt, Engine::Task<void> task,
                               std::chrono::milliseconds timeout = 15s) {
    Awaited<Unit> out;
    // The task and the pointer are passed as parameters because a coroutine keeps its parameters
    // in its own frame. Captures would belong to the temporary lambda, which is gone once this
    // statement ends.
    auto driver = [](Engine::Task<void> t, Awaited<Unit>* o) -> Engine::Task<void> {
        try {
            co_await t;
            o->value.emplace();
        } catch (const std::exception& e) {
            o->error = e.what();
        }
        o->done = true;
    }(std::move(task), &out);
    if (!PumpUntil(
            rt, [&] { return out.done; }, timeout)) {
        ADD_FAILURE() << "the operation did not complete in time";
    }
    return out;
}

// Everything a transport told its listener, in order.
struct Recorder : Platform::Net::RelayTransportListener {
    // Messages are kept apart from events, so the order between a message and a notice is not
    // recorded.
    std::vector<std::string> events;
    std::vector<std::string> messages;
    std::optional<std::uint32_t> self;
    std::optional<std::uint32_t> peer;
    std::string failure;

    void OnRelayBound(std::uint32_t id) override {
        self = id;
        events.push_back("bound " + std::to_string(id));
    }
    void OnRelayPeerConnected(std::uint32_t id) override {
        // The peer stays set after a disconnect; to learn that it left, look in events.
        peer = id;
        events.push_back("connected " + std::to_string(id));
    }
    void OnRelayPeerDisconnected(std::uint32_t id) override {
        events.push_back("disconnected " + std::to_string(id));
    }
    void OnRelayMessage(std::uint32_t, std::string body) override { messages.push_back(std::move(body)); }
    void OnRelayPeerAway(std::uint32_t id) override { events.push_back("away " + std::to_string(id)); }
    void OnRelayPeerBack(std::uint32_t id) override { events.push_back("back " + std::to_string(id)); }
    void OnRelayReconnecting() override { events.push_back("reconnecting"); }
    void OnRelayReconnected() override { events.push_back("reconnected"); }
    void OnRelayFailed(const std::string& text) override {
        failure = text;
        events.push_back("failed");
    }
    bool Saw(const std::string& e) const {
        return std::find(events.begin(), events.end(), e) != events.end();
    }
};

}  // namespace ds::nettest
