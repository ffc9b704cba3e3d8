#pragma once

// The framework's own assertion: one line on standard error, then, for a
// fatal report, the end of the process. The framework reports its broken
// invariants (a call job without its call object, an empty call handle)
// here rather than through logging, so that they are seen even where the
// logging set-up never ran.
//
// Threads: any thread; the line is written in one piece.
//
// Example:
//   ZE_REQUIRE(m_CallPtr != 0);   // "Interface.h#72:REQUIRE(m_CallPtr != 0) failed", then abort

namespace ze::core {

enum AssertionKind { kRequire = 1, kProof = 2, kCheck = 3, kUnreachable = 4 };

// Writes "<file>#<line>:<KIND>(<expression>) failed" and ends the process
// with abort() when fatal is 1; otherwise returns.
void reportAssertion(int kind, int fatal, const char* expression, const char* file, int line);

// The kind's name: REQUIRE, PROOF, CHECK, UNREACHABLE, or ASSERTION.
const char* assertionKindName(int kind);

}  // namespace ze::core

#define ZE_REQUIRE(condition)                                                                \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            ::ze::core::reportAssertion(::ze::core::kRequire, 1, #condition, __FILE__, __LINE__); \
        }                                                                                    \
    } while (false)
