#pragma once

// SignalHandler: what the stand-alone start-up does on SIGTERM and SIGINT.
// On either signal one ERROR line "Caught signal <n> from PID:<sender>
// UID:<sender's user> - exiting..." is logged, then the stored callback is
// called with the stored exit code, or, without a callback, the process ends
// with exit(exit code).
//
// Threads: the signal handler itself only records the signal and its sender
// in lock-free atomics and posts a semaphore, all async-signal-safe, so a
// signal that arrives while its thread holds a logging or allocator lock
// cannot deadlock. A waiter thread, started by the first install and kept for
// the life of the process, logs the line and calls the callback or exit.
// The callback therefore runs on that thread, never in signal context.
// install may be called from any thread; a second install replaces callback
// and exit code. A child of fork has no waiter until it installs again; until
// then SIGTERM and SIGINT take their default action there.
//
// Failure path: a signal whose handler cannot be installed is logged as
// "Cannot install signal handler for signal <n>" and keeps its default
// action; install goes on with the next one.
//
// This class logs, so it sits above the logging layer, beside the threads.
//
// Example:
//   void onStop(intptr_t code) { g_Stop.post(static_cast<int>(code)); }
//   os::SignalHandler::install(&onStop, -100);

#include <signal.h>

#include <cstdint>

namespace ze::base::os {

class SignalHandler {
public:
    // Receives the stored exit code.
    using Callback = void (*)(intptr_t exitCode);

    SignalHandler() = delete;

    // Stores callback (may be null) and exit code, then installs onSignal for
    // SIGTERM and then SIGINT. The exit code is -100 until the first install.
    static void install(Callback callback, int exitCode);

    // The handler (SA_SIGINFO): records the signal and the sender's process
    // and user id and wakes the waiter thread.
    static void onSignal(int signal, siginfo_t* info, void* context);
};

}  // namespace ze::base::os
