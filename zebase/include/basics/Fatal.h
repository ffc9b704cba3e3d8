#pragma once

// Fatal: the one way code of any layer reports a broken invariant, and the
// hook through which the logging layer takes those reports over.
//
// The layers below logging cannot log, so a report goes to the reporter the
// logging layer installs when it is linked (it logs the line at FATAL and
// aborts). Without one, the same line goes to standard error and the process
// aborts. Never returns either way.
//
// File names are those of the compiler's __FILE__: relative to the
// repository root (the build maps the source directory away).
//
// Threads: any thread; the reporter is exchanged atomically.
//
// Example:
//   ZE_ASSERT_FATAL_AS(m_Socket != nullptr, "m_Socket != 0");
//   ZE_ASSERT_FATAL_AS(mode != kThreaded, "mode != kThreaded", "not implemented");

namespace ze::base::basics {

// Must not return: it ends the process.
using FatalReporter = void (*)(const char* file, int line, const char* expression, const char* message);

// Installs the reporter; null restores the plain one (standard error, abort).
void setFatalReporter(FatalReporter reporter);

// "ASSERTION FAILED in <file>(<line>) expression: <expression> (<message>)",
// through the installed reporter, then abort. message may be null.
[[noreturn]] void reportFatal(const char* file, int line, const char* expression, const char* message);

namespace detail {
[[noreturn]] inline void failFatal(const char* file, int line, const char* expression) {
    reportFatal(file, line, expression, nullptr);
}
[[noreturn]] inline void failFatal(const char* file, int line, const char* expression, const char* message) {
    reportFatal(file, line, expression, message);
}
}  // namespace detail

}  // namespace ze::base::basics

// Unless the condition holds, a fatal report naming the expression text as
// written after it (and the optional message).
#define ZE_ASSERT_FATAL_AS(condition, ...)                                        \
    do {                                                                          \
        if (!(condition)) {                                                       \
            ::ze::base::basics::detail::failFatal(__FILE__, __LINE__, __VA_ARGS__); \
        }                                                                         \
    } while (false)
