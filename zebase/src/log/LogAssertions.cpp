#include "log/LogAssertions.h"

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <string>

#include "Globals.h"
#include "log/Context.h"
#include "log/Limiter.h"
#include "os/Clock.h"
#include "os/StackTrace.h"

namespace ze::base::log {

namespace {

// The reporters, their contexts and their limiter must still work while other
// statics are destroyed at exit, so none of them is ever destroyed.
Context& fatalContext() {
    static ContextStandard* s_Context = new ContextStandard("ze::base::log::FATAL", kDefaultMask);
    return *s_Context;
}

Context& assertionContext() {
    static ContextStandard* s_Context = new ContextStandard("ze::base::log::ASSERTION", kDefaultMask);
    return *s_Context;
}

// Lets through every report that differs from the one before, and of a run of
// equal ones the 1st, 2nd, 4th, 8th ...
Limiter* assertionLimiter() {
    static LimiterANDContainer* s_Limiter = new LimiterANDContainer(new LimitSame, new LimitExponentially);
    return s_Limiter;
}

// Both contexts exist from static initialisation on.
[[maybe_unused]] const bool s_ContextsBuilt = (fatalContext(), assertionContext(), true);

std::atomic<unsigned> g_FatalReports{0};
std::atomic<unsigned> g_Reports{0};
std::atomic<bool> g_CallStack{false};
std::atomic<bool> g_FatalReporterKnown{false};
std::atomic<pthread_t> g_FatalReporter{};

// How long a second fatal report waits for the first to end the process
// before it ends it itself (the first may be stuck on a lock the waiting
// thread holds).
constexpr uint64_t kFatalWaitMs = 10000;

__attribute__((format(printf, 3, 4))) void logLine(Context& context, Limiter* limiter, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    context.logFormat(limiter, kLevelFatal, fmt, args);
    va_end(args);
}

std::string details(const char* message, const char* beforeCallStack) {
    std::string text;
    if (message != nullptr) {
        text = std::string("(") + message + ")";
    }
    if (g_CallStack.load()) {
        text += beforeCallStack;
        text += os::StackTrace::getCallStack(2);
    }
    return text;
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

[[noreturn]] void awaitFirstFatalReport() {
    if (g_FatalReporterKnown.load() && pthread_equal(g_FatalReporter.load(), pthread_self())) {
        // The report itself broke an invariant on this thread: nobody else
        // will end the process.
        std::abort();
    }
    os::Clock::current().sleepForMs(kFatalWaitMs);
    std::abort();
}

}  // namespace

void reportFatalAssertion(const char* file, int line, const char* expression, const char* message) {
    // Running on past a broken invariant is never an option: a report that
    // finds another one in progress waits for it to end the process.
    if (g_FatalReports.fetch_add(1) != 0) {
        awaitFirstFatalReport();
    }
    g_FatalReporter.store(pthread_self());
    g_FatalReporterKnown.store(true);

    Context& context = fatalContext();
    if (context.isFatalEnabled()) {
        const std::string text = details(message, " \n");
        logLine(context, assertionLimiter(), "ASSERTION FAILED in %s(%d) expression: %s %s", orEmpty(file), line,
                orEmpty(expression), text.c_str());
    }
    std::abort();
}

int reportAssertion(const char* file, int line, const char* expression, const char* message) {
    if (isShutDown()) {
        return 1;
    }
    if (g_Reports.fetch_add(1) == 0) {
        Context& context = assertionContext();
        if (context.isFatalEnabled()) {
            const std::string text = details(message, "\n");
            logLine(context, assertionLimiter(), "ASSERTION FAILED in %s(%d) expression: %s %s", orEmpty(file), line,
                    orEmpty(expression), text.c_str());
        }
    }
    g_Reports.fetch_sub(1);
    return 0;
}

void setDumpCallStackOnAssertion(bool on) { g_CallStack.store(on); }

bool getDumpCallStackOnAssertion() { return g_CallStack.load(); }

namespace {
std::atomic<int> g_AssertionMode{1};
}  // namespace

void setAssertionMode(int mode) { g_AssertionMode.store(mode); }

int getAssertionMode() { return g_AssertionMode.load(); }

}  // namespace ze::base::log
