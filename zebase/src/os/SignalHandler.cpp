#include "os/SignalHandler.h"

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "log/Context.h"

namespace ze::base::os {

namespace {

constexpr int kDefaultExitCode = -100;
constexpr int kSignals[] = {SIGTERM, SIGINT};

// One caught signal. Written by the handler, read by the waiter; every field
// is a 32-bit atomic, lock-free on the target as here.
struct Caught {
    std::atomic<int32_t> m_Signal{0};
    std::atomic<int32_t> m_Pid{0};
    std::atomic<uint32_t> m_Uid{0};
};

// Signals that arrive faster than the waiter takes them each get a slot,
// up to this many at once.
constexpr uint32_t kSlots = 16;

std::atomic<SignalHandler::Callback> g_Callback{nullptr};
std::atomic<int> g_ExitCode{kDefaultExitCode};
std::atomic<uint32_t> g_Count{0};
Caught g_Caught[kSlots];
sem_t g_Wake;

static_assert(std::atomic<uint32_t>::is_always_lock_free, "the signal handler needs lock-free atomics");

log::Context& signalLog() {
    static log::ContextStandard s_Log("ze::base::os::SignalHandler");
    return s_Log;
}

void* waitForSignals(void*) {
    uint32_t taken = 0;
    for (;;) {
        if (::sem_wait(&g_Wake) != 0) {
            continue;  // EINTR: a signal handled on this thread
        }
        const Caught& caught = g_Caught[taken % kSlots];
        // sem_post and sem_wait order the slot's writes before these reads.
        const int32_t signal = caught.m_Signal.load(std::memory_order_relaxed);
        const int32_t pid = caught.m_Pid.load(std::memory_order_relaxed);
        const uint32_t uid = caught.m_Uid.load(std::memory_order_relaxed);
        ++taken;

        signalLog().error("Caught signal %d from PID:%ld UID:%ld - exiting...", static_cast<int>(signal),
                          static_cast<long>(pid), static_cast<long>(uid));
        const SignalHandler::Callback callback = g_Callback.load();
        const int code = g_ExitCode.load();
        if (callback != nullptr) {
            callback(code);
        } else {
            std::exit(code);
        }
    }
    return nullptr;
}

// The process whose waiter thread takes the signals. A child of fork has no
// such thread (only the forking thread survives) until it installs again.
std::atomic<int32_t> g_WaiterProcess{0};
std::mutex g_StartMutex;

// The semaphore and the waiter exist before any handler is installed, so a
// signal never finds nobody to wake.
bool startWaiter() {
    std::lock_guard<std::mutex> lock(g_StartMutex);
    const int32_t self = static_cast<int32_t>(::getpid());
    if (g_WaiterProcess.load() == self) {
        return true;
    }
    if (::sem_init(&g_Wake, 0, 0) != 0) {
        return false;
    }
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = ::pthread_create(&thread, &attributes, &waitForSignals, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    if (started) {
        g_WaiterProcess.store(self);
    }
    return started;
}

}  // namespace

void SignalHandler::install(Callback callback, int exitCode) {
    g_Callback.store(callback);
    g_ExitCode.store(exitCode);
    const bool waiting = startWaiter();
    for (const int signal : kSignals) {
        struct sigaction action {};
        action.sa_sigaction = &SignalHandler::onSignal;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        if (!waiting || ::sigaction(signal, &action, nullptr) != 0) {
            signalLog().error("Cannot install signal handler for signal %u", static_cast<unsigned>(signal));
        }
    }
}

void SignalHandler::onSignal(int signal, siginfo_t* info, void*) {
    const int savedErrno = errno;
    if (g_WaiterProcess.load() != static_cast<int32_t>(::getpid())) {
        // A forked child without a waiter: the signal's own action, as if
        // nothing were installed.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        errno = savedErrno;
        return;
    }
    const uint32_t number = g_Count.fetch_add(1, std::memory_order_relaxed);
    Caught& caught = g_Caught[number % kSlots];
    caught.m_Signal.store(signal, std::memory_order_relaxed);
    caught.m_Pid.store(info != nullptr ? static_cast<int32_t>(info->si_pid) : 0, std::memory_order_relaxed);
    caught.m_Uid.store(info != nullptr ? static_cast<uint32_t>(info->si_uid) : 0, std::memory_order_relaxed);
    ::sem_post(&g_Wake);
    errno = savedErrno;
}

}  // namespace ze::base::os
