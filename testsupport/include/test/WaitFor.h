#pragma once

// waitFor: polls a condition that another thread will make true, in real
// time, up to a time-out, for tests that watch a real socket or thread.
// Tests of time-dependent behaviour drive a ManualClock instead.
//
// Threads: the condition runs on the calling thread; what it reads must be
// safe to read there (atomics, or data under the owner's lock).
//
// Example:
//   ASSERT_TRUE(ze::test::waitFor([&] { return listener.eventCount() == 1; }));

#include <chrono>
#include <functional>

namespace ze::test {

// Long enough for a loaded machine running the sanitizers; a wait that
// expects success never reaches it.
constexpr std::chrono::milliseconds kPatience{10000};

// Answers whether the condition held before the time-out (it is evaluated
// once more at the end). Polls without sleeping at first, so that a quick
// hand-shake stays quick, then every millisecond.
[[nodiscard]] bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kPatience);

}  // namespace ze::test
