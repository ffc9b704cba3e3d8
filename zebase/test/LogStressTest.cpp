// Many threads logging through many contexts while contexts come and go, the
// level rules change and the message logger is exchanged.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <mutex>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/Context.h"
#include "log/GlobalContextLogging.h"
#include "log/IMessageLogger.h"
#include "log/Limiter.h"
#include "log/LogBag.h"
#include "log/LogHelper.h"

using namespace ze::base::log;

namespace {

// Counts the texts of the stable contexts; everything else is dropped.
class CountingLogger : public IMessageLogger {
public:
    void registerApplication(const boost::shared_ptr<Anchor>&, int, int) override {}
    bool registerContext(const boost::shared_ptr<Anchor>&, uint32_t, const std::string&, uint32_t,
                         NDltTender::DltTender*) override {
        return true;
    }
    void logText(const boost::shared_ptr<Anchor>& context, const std::string& text, const std::string&, int,
                 uint32_t, NDltTender::DltTender*) override {
        if (context->m_Name.compare(0, 9, "s.stable.") == 0 && text.compare(0, 6, "record") == 0) {
            m_Texts.fetch_add(1);
        }
    }
    void logMessage(const boost::shared_ptr<Anchor>&, int, const google::protobuf::MessageLite&,
                    NDltTender::DltTender*) override {}
    void logBinary(const boost::shared_ptr<Anchor>&, uint32_t, const std::string&, int, uint32_t,
                   NDltTender::DltTender*) override {}

    std::atomic<long> m_Texts{0};
};

constexpr int kLoggers = 8;
constexpr int kContextsPerLogger = 4;
constexpr int kRecordsPerLogger = 4000;

}  // namespace

TEST(LogStress, ConcurrentLoggingRulesAndContexts) {
    LogHelper::setOutput(0);
    Context::setContextLogging(boost::make_shared<GlobalContextLogging>());
    const auto loggerA = boost::make_shared<CountingLogger>();
    const auto loggerB = boost::make_shared<CountingLogger>();
    LogHelper::setMessageLogger(loggerA);
    // The stable contexts keep DEBUG through every rule change.
    Context::setEnableValues("s\\.stable\\..* = 0x1\n");

    std::atomic<bool> done{false};
    std::atomic<int> running{0};
    std::vector<std::thread> threads;

    for (int t = 0; t < kLoggers; ++t) {
        threads.emplace_back([t, &running] {
            ++running;
            std::vector<std::unique_ptr<ContextStandard> > contexts;
            for (int c = 0; c < kContextsPerLogger; ++c) {
                const std::string name = "s.stable." + std::to_string(t) + "." + std::to_string(c);
                contexts.push_back(std::make_unique<ContextStandard>(name.c_str(), kMaskDebug));
            }
            LimitByCount everyOne(1);
            for (int i = 0; i < kRecordsPerLogger; ++i) {
                ContextStandard& context = *contexts[i % kContextsPerLogger];
                if (i % 3 == 0) {
                    context.debugLimited(&everyOne, "record %d of %d", i, t);
                } else {
                    context.debug("record %d of %d", i, t);
                }
                context.verbose("never %d", i);  // disabled
            }
            --running;
        });
    }

    // Contexts created, used and destroyed all the time.
    LimitExponentially shared;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([t, &done, &shared] {
            for (int i = 0; !done.load(); ++i) {
                const std::string name = "s.churn." + std::to_string(t) + "." + std::to_string(i % 50);
                ContextStandard context(name.c_str(), kDefaultMask);
                context.debug("churn %d", i);
                context.warningLimited(&shared, "churn warning");
                ContextStandard typed(typeid(CountingLogger), name.c_str());
                typed.verbose("maybe %d", i);
            }
        });
    }

    // Rules change and are re-applied; the dumps read the instances.
    threads.emplace_back([&done] {
        for (int i = 0; !done.load(); ++i) {
            const unsigned mask = i % 2 == 0 ? 0x1u : 0x10u;
            std::ostringstream rules;
            rules << "s\\.stable\\..* = 0x1\ns\\.churn\\..* = " << std::hex << mask << "\n";
            Context::setEnableValues(rules.str());
            LogBag::applyContextDefinitions({"s\\.churn\\.1\\..* 0x4", ".*CountingLogger.* 0x12"});
            std::ostringstream dump;
            Context::printContextInstances(dump);
            Context::printContextNames(dump);
            Context::printEnableValues(dump);
        }
    });

    // The message logger is exchanged while records flow.
    threads.emplace_back([&done, &loggerA, &loggerB] {
        for (int i = 0; !done.load(); ++i) {
            LogHelper::setMessageLogger(i % 2 == 0 ? boost::shared_ptr<IMessageLogger>(loggerB)
                                                   : boost::shared_ptr<IMessageLogger>(loggerA));
            std::this_thread::yield();
        }
    });

    // Wait for the loggers, then stop the others.
    for (int t = 0; t < kLoggers; ++t) {
        threads[t].join();
    }
    done.store(true);
    for (std::size_t t = kLoggers; t < threads.size(); ++t) {
        threads[t].join();
    }
    EXPECT_EQ(running.load(), 0);
    EXPECT_EQ(loggerA->m_Texts.load() + loggerB->m_Texts.load(), long{kLoggers} * kRecordsPerLogger);

    // Every context of the threads is gone and none stayed listed.
    std::vector<ContextImplementation*> instances;
    Context::getContextLogging()->getInstances(instances);
    for (ContextImplementation* context : instances) {
        EXPECT_EQ(context->getName().find("s.churn."), std::string::npos) << context->getName();
        EXPECT_EQ(context->getName().find("s.stable."), std::string::npos) << context->getName();
    }
    Context::getContextLogging()->reapplyEnableValues();
}

namespace {

// Counts every text into a shared total and tells when a record reaches it
// after its last owner let it go. Released, it is only marked: its memory
// stays until the test ends, so that a late record finds the mark rather
// than a successor in the same memory.
class CheckedLogger : public CountingLogger {
public:
    explicit CheckedLogger(std::atomic<long>& total) : m_Total(total) {}
    void logText(const boost::shared_ptr<Anchor>&, const std::string&, const std::string&, int, uint32_t,
                 NDltTender::DltTender*) override {
        m_Total.fetch_add(1, std::memory_order_relaxed);
        // Stays a while, so that exchanges happen while records are inside.
        for (int i = 0; i < 200; ++i) {
            if (m_Released.load(std::memory_order_relaxed)) {
                s_Late.fetch_add(1);
                return;
            }
        }
    }
    static boost::shared_ptr<IMessageLogger> make(std::atomic<long>& total, std::vector<CheckedLogger*>& released,
                                                  std::mutex& lock) {
        return boost::shared_ptr<IMessageLogger>(new CheckedLogger(total), [&released, &lock](IMessageLogger* p) {
            auto* logger = static_cast<CheckedLogger*>(p);
            logger->m_Released.store(true);
            std::lock_guard<std::mutex> guard(lock);
            released.push_back(logger);
        });
    }
    static std::atomic<long> s_Late;

private:
    std::atomic<bool> m_Released{false};
    std::atomic<long>& m_Total;
};

std::atomic<long> CheckedLogger::s_Late{0};

}  // namespace

// Loggers that only the slot holds, exchanged while records flow: each one
// is let go once the records that may have seen it have ended, never while
// one is inside, and every record reaches a logger.
TEST(LogStress, LoggersExchangedUnderRecordsGoOnlyAfterThem) {
    LogHelper::setOutput(0);
    Context::setContextLogging(boost::make_shared<GlobalContextLogging>());
    std::atomic<long> total{0};
    std::mutex lock;
    std::vector<CheckedLogger*> released;
    LogHelper::setMessageLogger(CheckedLogger::make(total, released, lock));
    constexpr int kThreads = 4;
    constexpr int kRecords = 20000;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &running] {
            ContextStandard context(("s.exchanged." + std::to_string(t)).c_str(), kMaskDebug);
            for (int i = 0; i < kRecords; ++i) {
                context.debug("record %d", i);
            }
            --running;
        });
    }
    long exchanges = 0;
    for (; running.load() > 0 && exchanges < 20000; ++exchanges) {
        LogHelper::setMessageLogger(CheckedLogger::make(total, released, lock));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The last one goes with a logger the test does not check.
    LogHelper::setMessageLogger(boost::make_shared<CountingLogger>());
    EXPECT_GT(exchanges, 0);
    EXPECT_EQ(CheckedLogger::s_Late.load(), 0);
    EXPECT_EQ(total.load(), long{kThreads} * kRecords);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(static_cast<long>(released.size()), exchanges + 1);
    for (CheckedLogger* logger : released) {
        delete logger;
    }
}
