// Cost of a log call, side by side in one run, min and median over several
// rounds: a disabled level (the common case in production); an enabled one
// that runs the whole record path into a message logger that does nothing,
// on one thread and on four threads at once (per call per thread); and the
// vsnprintf of the same text alone, the part of the record path that is the
// C library's, and one reading of the clock (every record's timestamp).
// The formatting and the whole call take turns in short stretches on one
// thread, so that their difference is taken under the same conditions.
// Build in release and run: prints nanoseconds per call; an argument sets
// the number of rounds (7).
#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "log/Context.h"
#include "log/GlobalContextLogging.h"
#include "log/IMessageLogger.h"
#include "log/LogHelper.h"
#include "os/Clock.h"
#include "test/BenchRounds.h"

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

using Clock = std::chrono::steady_clock;

template <typename F>
double nsPerCall(long calls, F&& body) {
    const auto start = Clock::now();
    for (long i = 0; i < calls; ++i) {
        body(i);
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(calls);
}

// What the record path formats, as it formats it.
__attribute__((format(printf, 2, 3))) int formatted(char* buffer, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int length = vsnprintf(buffer, 1024, fmt, args);
    va_end(args);
    return length;
}

// Every thread logs `calls` records through the same context, all starting
// together; answers the wall time per call of the slowest thread. One thread
// is measured the same way, so that both figures come from threads the
// system placed alike.
double nsPerCallOnThreads(int threads, long calls, ContextStandard& context) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    std::vector<double> each(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load()) {
            }
            each[static_cast<size_t>(t)] = nsPerCall(calls, [&](long i) { context.debug("value %ld", i); });
        });
    }
    while (ready.load() != threads) {
    }
    go.store(true);
    for (auto& w : workers) {
        w.join();
    }
    return *std::max_element(each.begin(), each.end());
}

// The formatting alone and the whole call, taking turns in stretches of
// 1/20 of the calls on one thread of its own; each the sum of its stretches.
void formattingAndCallOnAThread(long calls, ContextStandard& context, double& formatting, double& enabled) {
    std::thread worker([&] {
        char buffer[1124];
        long sink = 0;
        constexpr int kStretches = 20;
        const long each = calls / kStretches;
        formatting = 0;
        enabled = 0;
        for (int k = 0; k < kStretches; ++k) {
            formatting += nsPerCall(each, [&](long i) { sink += formatted(buffer, "value %ld", i); });
            enabled += nsPerCall(each, [&](long i) { context.debug("value %ld", i); });
        }
        formatting = formatting / kStretches + (sink == -1 ? 1.0 : 0.0);
        enabled /= kStretches;
    });
    worker.join();
}

}  // namespace

int main(int argc, char** argv) {
    Context::setContextLogging(boost::make_shared<GlobalContextLogging>());
    LogHelper::setMessageLogger(boost::make_shared<NullLogger>());
    LogHelper::setOutput(0);  // no console echo, no announcements

    ContextStandard context("bench.context");  // 3343: DEBUG on, VERBOSE off
    context.isDebugEnabled();                   // resolved from here on

    const int kRounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const long disabledCalls = 50000000;
    const long enabledCalls = 1000000;
    long sink = 0;

    // Warm-up.
    nsPerCall(disabledCalls / 10, [&](long i) { context.verbose("value %ld", i); });
    nsPerCall(enabledCalls / 10, [&](long i) { context.debug("value %ld", i); });

    ze::test::BenchRounds test("level test (isVerboseEnabled, disabled)");
    ze::test::BenchRounds disabled("disabled log call (verbose, 3343 context)");
    ze::test::BenchRounds format("vsnprintf of the same text alone");
    ze::test::BenchRounds clock("one clock read (Clock::current().nowTicks())");
    ze::test::BenchRounds one("enabled call into a null logger, 1 thread");
    ze::test::BenchRounds outside("enabled call outside vsnprintf, 1 thread");
    ze::test::BenchRounds rest("  of which not the clock read");
    ze::test::BenchRounds single("enabled call, 1 thread as the 4 below");
    ze::test::BenchRounds four("enabled call, 4 threads at once, per thread");
    ze::test::BenchRounds scaling("4 threads / 1 thread per call, in each round");
    const ze::base::os::Clock& time = ze::base::os::Clock::current();
    for (int round = 0; round < kRounds; ++round) {
        test.add(nsPerCall(disabledCalls, [&](long) { sink += context.isVerboseEnabled() ? 1 : 0; }));
        disabled.add(nsPerCall(disabledCalls, [&](long i) { context.verbose("value %ld", i); }));
        double formatting = 0;
        double enabled = 0;
        formattingAndCallOnAThread(enabledCalls, context, formatting, enabled);
        format.add(formatting);
        one.add(enabled);
        outside.add(enabled - formatting);
        const double read = nsPerCall(enabledCalls, [&](long) { sink += static_cast<long>(time.nowTicks() & 1u); });
        clock.add(read);
        rest.add(enabled - formatting - read);
        const double onOne = nsPerCallOnThreads(1, enabledCalls, context);
        const double onFour = nsPerCallOnThreads(4, enabledCalls, context);
        single.add(onOne);
        four.add(onFour);
        scaling.add(onFour / onOne);
    }

    std::printf("log calls, %d rounds: min / median ns per call\n", kRounds);
    ze::test::printRow(test);
    ze::test::printRow(disabled, "(target at most 1)");
    for (const ze::test::BenchRounds* f : {&format, &clock, &one}) {
        ze::test::printRow(*f);
    }
    ze::test::printRow(outside, "(target at most 60)");
    ze::test::printRow(rest);
    ze::test::printRow(single);
    ze::test::printRow(four);
    ze::test::printRow(scaling, "(target at most 1.2)");
    return sink == -1 ? 1 : 0;
}
