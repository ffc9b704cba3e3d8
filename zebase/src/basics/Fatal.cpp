/*
 * Ends the process on a failed assertion: the installed reporter, if there is one, hears of it
 * first, then one line goes to stderr and std::abort runs.
 */
#include "basics/Fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ze::base::basics {

namespace {

// Constant-initialised: a report during static initialisation or exit still
// finds it.
std::atomic<FatalReporter> g_Reporter{nullptr};

// Passing null to %s is undefined, so a null file or expression prints as nothing.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void setFatalReporter(FatalReporter reporter) { g_Reporter.store(reporter); }

void reportFatal(const char* file, int line, const char* expression, const char* message) {
    const FatalReporter reporter = g_Reporter.load();
    if (reporter != nullptr) {
        // The reporter gets the pointers as given, null ones included.
        reporter(file, line, expression, message);
    }
    if (message != nullptr) {
        std::fprintf(stderr, "ASSERTION FAILED in %s(%d) expression: %s (%s)\n", orEmpty(file), line,
                     orEmpty(expression), message);
    } else {
        std::fprintf(stderr, "ASSERTION FAILED in %s(%d) expression: %s \n", orEmpty(file), line,
                     orEmpty(expression));
    }
    std::abort();
}

}  // namespace ze::base::basics
