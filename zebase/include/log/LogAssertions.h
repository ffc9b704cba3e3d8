#pragma once

// Assertions of the logging layer: fatal reports (the reporter behind
// ZE_ASSERT_FATAL_AS of basics/Fatal.h, installed wherever logging is
// linked) and survivable ones.
//
// Threads: any thread. A second fatal report while one is running, on any
// thread, waits (on Clock::current()) for the first to end the process.
//
// Example:
//   ZE_ASSERT_FATAL_AS(m_Packet != nullptr, "m_Packet != 0");  // the text as it is logged
//   ZE_ASSERT_FATAL(index < m_Items.size());                   // the condition as its text

#include "basics/Fatal.h"

namespace ze::base::log {

// A broken invariant: logs "ASSERTION FAILED in <file>(<line>) expression:
// <expression> <details>" at FATAL on the context "ze::base::log::FATAL"
// (through the assertion limiter) and aborts. Never returns.
[[noreturn]] void reportFatalAssertion(const char* file, int line, const char* expression, const char* message);

// A survivable broken invariant: the same line on "ze::base::log::ASSERTION",
// then returns 0; 1 when logging has already shut down (nothing reported).
int reportAssertion(const char* file, int line, const char* expression, const char* message);

// When set, the details of a report end with the call-stack text.
void setDumpCallStackOnAssertion(bool on);
bool getDumpCallStackOnAssertion();

// How many assertion reports the configuration asks for ("DebugAssertions"):
// 0 none, 1 once (at load), 2 all. Kept for readers of the setting; the
// reporters above behave the same in every mode.
void setAssertionMode(int mode);
int getAssertionMode();

}  // namespace ze::base::log

// Checks that report the condition as written.
#define ZE_ASSERT_FATAL(condition) ZE_ASSERT_FATAL_AS(condition, #condition)

#define ZE_ASSERT(condition)                                                          \
    do {                                                                              \
        if (!(condition)) {                                                           \
            ::ze::base::log::reportAssertion(__FILE__, __LINE__, #condition, nullptr); \
        }                                                                             \
    } while (false)
