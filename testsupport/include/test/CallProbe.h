#pragma once

// CallProbe: one interface call made from a test, and its outcome as the
// caller's agent delivers it: the status (1 result, 2 failure, 0 cancelled)
// and the result. The test may wait for it, or only look whether it came,
// for calls that are meant to stay pending.
//
// Threads: send from any thread (the caller's agent must run); the outcome
// arrives on that agent; the queries from any thread. A probe may be
// dropped before its call completes: the outcome then goes nowhere.
//
// Example:
//   auto read = ze::test::CallProbe<Persistence::ReadOp>::send(proxy, caller, Persistence::ReadArg{"Key"});
//   ASSERT_TRUE(read.wait());
//   EXPECT_EQ(read.status(), 1);
//   EXPECT_EQ(read.result().data, expected);

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "comm/detail/AsyncRequest.h"
#include "core/Binders.h"
#include "test/WaitFor.h"

namespace ze::test {

template <class Op>
class CallProbe {
public:
    using Res = typename Op::ResType;

    // Sends the call; a probe whose call was not sent reports sent() false
    // and never completes.
    template <class Proxy>
    static CallProbe send(const Proxy& proxy, const ze::core::ResourcesBinder& caller,
                          const typename Op::ArgType& argument) {
        CallProbe probe;
        const std::shared_ptr<State> state = probe.m_State;
        auto note = [state](int status) {
            return [state, status](const auto& request) {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->status = status;
                if (status == 1) {
                    state->result = request.result();
                }
                state->done = true;
                state->changed.notify_all();
            };
        };
        state->sent = ze::comm::async::send<Op>(proxy, caller, argument, note(1), note(2), note(0));
        return probe;
    }

    bool sent() const { return m_State->sent; }
    // Waits in real time for the outcome; false when none came.
    [[nodiscard]] bool wait(std::chrono::milliseconds limit = kPatience) const {
        std::unique_lock<std::mutex> lock(m_State->mutex);
        return m_State->changed.wait_for(lock, limit, [&] { return m_State->done; });
    }
    bool isDone() const {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        return m_State->done;
    }
    // -1 until the outcome came.
    int status() const {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        return m_State->status;
    }
    Res result() const {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        return m_State->result;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool sent = false;
        bool done = false;
        int status = -1;
        Res result{};
    };

    CallProbe() : m_State(std::make_shared<State>()) {}

    std::shared_ptr<State> m_State;
};

}  // namespace ze::test
