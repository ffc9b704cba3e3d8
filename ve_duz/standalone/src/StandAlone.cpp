// The stand-alone positioning service: drives the SDK positioning object as
// a host would, from the command line (e.g. --config=/etc/ve_duz/ve_duz.ini),
// with the logging that section "DLT" sets up, until SIGTERM or SIGINT.
//
// Exit code: 0 after a signal and a clean stop, 1 when the deployment did
// not start, -1 without a positioning object.
//
// A signal is recorded by the base layer's handler, whose waiter thread
// logs "Caught signal %d from PID:%ld UID:%ld - exiting..." and then calls
// onStop; onStop only tests and writes the exit code and posts the
// semaphore. A signal that comes before the wait is kept by the semaphore.

#include <atomic>
#include <cstdint>

#include "core/thread/BinarySemaphore.h"
#include "log/Context.h"
#include "logging/Logger.h"
#include "logging/LoggingSetup.h"
#include "os/SignalHandler.h"
#include "sdk/Positioning.h"

namespace {

// What the SignalHandler's callback is given: it marks a requested stop,
// which Stop's result then overwrites.
constexpr int kStopRequested = -100;

// The result of the last SDK operation, and the mark of a requested stop.
std::atomic<int> s_ExitCode{0};
ze::core::thread::BinarySemaphore s_Stop;

// Only the first signal after a successful operation posts.
void onStop(intptr_t code) {
    int expected = 0;
    if (s_ExitCode.compare_exchange_strong(expected, static_cast<int>(code))) {
        (void)s_Stop.post();
    }
}

}  // namespace

int main(int argc, char** argv) {
    ze::base::os::SignalHandler::install(&onStop, kStopRequested);

    ze::sdk::Positioning* positioning = ze_sdk_createPositioning();
    if (positioning == nullptr) {
        return -1;
    }
    s_ExitCode.store(positioning->Init(argc, argv));
    if (s_ExitCode.load() != 0) {
        return s_ExitCode.load();
    }

    // Also writes the configuration to the log when "PrintConfig" of
    // section "DLT" says so.
    ze::base::log::LoggingSetup::initializeFromString("", "ve_duz");
    ze::base::log::Context::setContextLogging(ze::base::log::Logger::getContextLogging());
    positioning->SetContextLogging(ze::base::log::Logger::getContextLogging());

    s_ExitCode.store(positioning->Start());
    if (s_ExitCode.load() != 0) {
        return s_ExitCode.load();
    }
    // A failing wait (not an interruption, which it waits through) ends the
    // wait too: the service still stops cleanly.
    (void)s_Stop.wait();

    s_ExitCode.store(positioning->Stop());
    if (s_ExitCode.load() != 0) {
        return s_ExitCode.load();
    }
    s_ExitCode.store(positioning->Release());
    return s_ExitCode.load();
}
