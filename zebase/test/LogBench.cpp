// Cost of a log call: a disabled level (the common case in production) and an
// enabled one that runs the whole record path into a message logger that does
// nothing. Build in release and run: prints nanoseconds per call.
#include <boost/make_shared.hpp>

#include <chrono>
#include <cstdio>

#include "log/Context.h"
#include "log/GlobalContextLogging.h"
#include "log/IMessageLogger.h"
#include "log/LogHelper.h"

using namespace ze::base::log;

namespace {

class NullLogger : public IMessageLogger {
public:
    void registerApplication(const boost::shared_ptr<Anchor>&, int, int) override {}
    bool registerContext(const boost::shared_ptr<Anchor>&, uint32_t, const std::string&, uint32_t,
                         NDltTender::DltTender*) override {
        return true;
    }
    void logText(const boost::shared_ptr<Anchor>&, const std::string&, const std::string&, int, uint32_t,
                 NDltTender::DltTender*) override {}
    void logMessage(const boost::shared_ptr<Anchor>&, int, const google::protobuf::MessageLite&,
                    NDltTender::DltTender*) override {}
    void logBinary(const boost::shared_ptr<Anchor>&, uint32_t, const std::string&, int, uint32_t,
                   NDltTender::DltTender*) override {}
};

template <typename F>
double nsPerCall(long calls, F&& body) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) {
        body(i);
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(calls);
}

}  // namespace

int main() {
    Context::setContextLogging(boost::make_shared<GlobalContextLogging>());
    LogHelper::setMessageLogger(boost::make_shared<NullLogger>());
    LogHelper::setOutput(0);  // no console echo

    ContextStandard context("bench.context");  // 3343: DEBUG on, VERBOSE off
    context.isDebugEnabled();                   // resolved from here on

    const long disabledCalls = 200000000;
    const long enabledCalls = 2000000;
    long enabled = 0;

    // Warm-up.
    nsPerCall(disabledCalls / 10, [&](long i) { context.verbose("value %ld", i); });

    const double test = nsPerCall(disabledCalls, [&](long) { enabled += context.isVerboseEnabled() ? 1 : 0; });
    const double disabled = nsPerCall(disabledCalls, [&](long i) { context.verbose("value %ld", i); });
    const double enabledNull = nsPerCall(enabledCalls, [&](long i) { context.debug("value %ld", i); });

    std::printf("level test (isVerboseEnabled, disabled):      %6.2f ns/call\n", test);
    std::printf("disabled log call (verbose on a 3343 context): %6.2f ns/call\n", disabled);
    std::printf("enabled log call into a null logger (debug):   %6.1f ns/call\n", enabledNull);
    return enabled == 0 ? 0 : 1;
}
