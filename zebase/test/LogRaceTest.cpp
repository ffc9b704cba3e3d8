// Logging across threads at the moments where one thread changes what another
// is using: a registry going away, a context resolving, a sink being
// replaced. Each test forces its interleaving with handshakes instead of
// hoping for it, and bounds every wait. Each expects the logging state of a
// fresh process, as CTest gives it (one process per test case).
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "test/LogRecording.h"
#include "test/WaitFor.h"
#include "log/Context.h"
#include "log/GlobalContextLogging.h"
#include "log/LogHelper.h"

using namespace ze::base::log;
using ze::test::RecordingLogger;

namespace {

// Every wait is bounded. The flags polled are relaxed atomics on purpose:
// they must not order the accesses under test for the thread sanitizer.
constexpr std::chrono::milliseconds kPatience{20000};

bool waitFor(const std::function<bool()>& done) { return ze::test::waitFor(done, kPatience); }

// ---------------------------------------------------------------------------
// A registry whose last owner lets go on one thread while another thread,
// holding the logging lock, destroys a context that the registry lists.

class HandOverLogger : public RecordingLogger {
public:
    // The sender's record parks here, off the logging lock, with the last
    // reference to the first registry in its caller.
    void logText(const boost::shared_ptr<Anchor>& context, const std::string& text, const std::string& argument,
                 int level, uint32_t timestamp, NDltTender::DltTender* tender) override {
        if (text == "park") {
            m_Parked.store(true);
            m_ReleaseSeen = waitFor([this] { return m_Release.load(); });
        }
        RecordingLogger::logText(context, text, argument, level, timestamp, tender);
    }
    // Reached with the logging lock held, while the trigger context resolves.
    bool registerContext(const boost::shared_ptr<Anchor>& context, uint32_t flags, const std::string& description,
                         uint32_t timestamp, NDltTender::DltTender* tender) override {
        if (context->m_Name == "t.race.trigger") {
            m_Release.store(true);
            // The parked sender drops the last reference: the registry is
            // going but cannot run its destructor before the lock is free.
            m_ExpiredSeen = waitFor([this] { return m_FirstRegistry.expired(); });
            m_Victim.reset();
        }
        return RecordingLogger::registerContext(context, flags, description, timestamp, tender);
    }

    std::atomic<bool> m_Parked{false};
    std::atomic<bool> m_Release{false};
    bool m_ReleaseSeen = false;
    bool m_ExpiredSeen = false;
    boost::weak_ptr<IContextLogging> m_FirstRegistry;
    std::unique_ptr<ContextStandard> m_Victim;
};

}  // namespace

TEST(LogRaces, AContextDiesWhileItsRegistryIsGoing) {
    LogHelper::setOutput(0);
    auto first = boost::make_shared<GlobalContextLogging>();
    Context::setContextLogging(first);
    const auto logger = boost::make_shared<HandOverLogger>();
    LogHelper::setMessageLogger(logger);
    logger->m_FirstRegistry = first;
    logger->m_Victim = std::make_unique<ContextStandard>("t.race.victim", kMaskDebug);
    ContextStandard sender("t.race.sender", kMaskDebug);
    ASSERT_TRUE(sender.isDebugEnabled());

    std::thread parked([&] { sender.debug("park"); });
    ASSERT_TRUE(waitFor([&] { return logger->m_Parked.load(); }));
    first.reset();
    Context::setContextLogging(boost::make_shared<GlobalContextLogging>());
    ContextStandard trigger("t.race.trigger", kMaskDebug);  // resolves at once
    parked.join();

    EXPECT_TRUE(logger->m_ReleaseSeen);
    EXPECT_TRUE(logger->m_ExpiredSeen);
    EXPECT_FALSE(logger->m_Victim);
    // The first registry silenced what it listed, and only that.
    EXPECT_FALSE(sender.isActive());
    EXPECT_TRUE(trigger.isActive());
}

// ---------------------------------------------------------------------------
// A context resolving on one thread while another reads its id.

namespace {

// Reads the id of the record's name record, lets the other thread resolve the
// context, and reads it again.
class IdReadingLogger : public RecordingLogger {
public:
    void logText(const boost::shared_ptr<Anchor>& context, const std::string& text, const std::string& argument,
                 int level, uint32_t timestamp, NDltTender::DltTender* tender) override {
        if (text == "first") {
            m_IdBefore = context->m_Id;
            m_Go.store(true, std::memory_order_relaxed);
            m_ResolvedSeen = waitFor([this] { return m_Resolved.load(std::memory_order_relaxed); });
            m_IdAfter = context->m_Id;
        }
        RecordingLogger::logText(context, text, argument, level, timestamp, tender);
    }

    std::atomic<bool> m_Go{false};
    std::atomic<bool> m_Resolved{false};
    bool m_ResolvedSeen = false;
    std::string m_IdBefore;
    std::string m_IdAfter;
};

}  // namespace

TEST(LogRaces, AFirstRecordKeepsItsIdWhileTheContextResolves) {
    LogHelper::setOutput(0);
    const auto logger = boost::make_shared<IdReadingLogger>();
    LogHelper::setMessageLogger(logger);
    // No registry yet: the context waits unresolved, and its first record
    // creates the registry without resolving it.
    ContextStandard context("ze::t.race.first", kMaskDebug);
    std::thread resolver([&] {
        if (waitFor([&] { return logger->m_Go.load(std::memory_order_relaxed); })) {
            context.isDebugEnabled();
        }
        logger->m_Resolved.store(true, std::memory_order_relaxed);
    });
    context.debug("first");
    resolver.join();

    EXPECT_TRUE(logger->m_ResolvedSeen);
    EXPECT_EQ(logger->m_IdBefore, "ze::");
    EXPECT_EQ(logger->m_IdAfter, "ze::");
    EXPECT_NE(context.getId(), "ze::");
    EXPECT_EQ(logger->textRecordsOf("ze::t.race.first").at(0).id, "ze::");
}

TEST(LogRaces, TheIdCanBeReadWhileTheContextResolves) {
    LogHelper::setOutput(0);
    ContextStandard context("ze::t.race.id", kMaskDebug);  // waits unresolved
    Context::setContextLogging(boost::make_shared<GlobalContextLogging>());
    std::atomic<bool> go{false};
    std::atomic<bool> resolved{false};
    std::thread resolver([&] {
        if (waitFor([&] { return go.load(std::memory_order_relaxed); })) {
            context.isDebugEnabled();
        }
        resolved.store(true, std::memory_order_relaxed);
    });
    std::set<std::string> seen = {context.getId()};
    go.store(true, std::memory_order_relaxed);
    while (!resolved.load(std::memory_order_relaxed)) {
        seen.insert(context.getId());
    }
    resolver.join();
    const std::string resolvedId = context.getId();
    EXPECT_NE(resolvedId, "ze::");
    seen.insert(resolvedId);
    // Each read gave one of the two whole ids, never a mixture.
    EXPECT_EQ(seen, (std::set<std::string>{"ze::", resolvedId}));
}

// ---------------------------------------------------------------------------
// A sink whose destructor waits for a thread that logs.

namespace {

ContextStandard& sinkThreadLog() {
    static ContextStandard s_Context("t.race.sinkthread", kMaskDebug);
    return s_Context;
}

class JoiningLogger : public RecordingLogger {
public:
    explicit JoiningLogger(std::atomic<bool>& stuck) : m_Stuck(stuck) {}
    ~JoiningLogger() override {
        // Detached rather than joined when it cannot finish, so that a
        // deadlock fails the test instead of hanging it; it only touches
        // objects that outlive it.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        std::thread worker([done] {
            sinkThreadLog().debug("from the sink's own thread");
            done->set_value();
        });
        if (finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
            worker.join();
        } else {
            m_Stuck.store(true);
            worker.detach();
        }
    }

private:
    std::atomic<bool>& m_Stuck;
};

}  // namespace

TEST(LogRaces, ASinkMayWaitForALoggingThreadWhenReplaced) {
    LogHelper::setOutput(0);
    Context::setContextLogging(boost::make_shared<GlobalContextLogging>());
    ASSERT_TRUE(sinkThreadLog().isDebugEnabled());
    static std::atomic<bool> stuck{false};
    LogHelper::setMessageLogger(boost::make_shared<JoiningLogger>(stuck));
    const auto next = boost::make_shared<RecordingLogger>();
    LogHelper::setMessageLogger(next);  // the only owner of the first goes
    EXPECT_FALSE(stuck.load());
    // A worker left behind still gets through once the lock is free.
    EXPECT_TRUE(waitFor([&] { return !next->textsOf("t.race.sinkthread").empty(); }));
}

// ---------------------------------------------------------------------------
// A sink and a registry replaced while a record is inside the sink: neither
// replacement waits for the record, the sink lives until the record is done
// with it, and the record's own thread lets it go.

namespace {

// Parks a record as HandOverLogger does, and tells on which thread it went.
class WatchedLogger : public HandOverLogger {
public:
    ~WatchedLogger() override { s_DestroyedOn = std::this_thread::get_id(); }
    static std::thread::id s_DestroyedOn;
};

std::thread::id WatchedLogger::s_DestroyedOn;

}  // namespace

TEST(LogRaces, ASinkReplacedDuringARecordLivesUntilTheRecordEnds) {
    LogHelper::setOutput(0);
    auto registry = boost::make_shared<GlobalContextLogging>();
    Context::setContextLogging(registry);
    auto parking = boost::make_shared<WatchedLogger>();
    LogHelper::setMessageLogger(parking);
    ContextStandard sender("t.race.parked", kMaskDebug);
    ASSERT_TRUE(sender.isDebugEnabled());

    std::thread parked([&] { sender.debug("park"); });
    ASSERT_TRUE(waitFor([&] { return parking->m_Parked.load(); }));
    const std::thread::id parkedId = parked.get_id();
    const boost::weak_ptr<WatchedLogger> weakSink = parking;
    const boost::weak_ptr<GlobalContextLogging> weakRegistry = registry;
    WatchedLogger* const sink = parking.get();  // alive while the record is parked
    parking.reset();
    registry.reset();

    // Both return at once, the record still parked in the old sink.
    const auto next = boost::make_shared<RecordingLogger>();
    LogHelper::setMessageLogger(next);
    Context::setContextLogging(boost::make_shared<GlobalContextLogging>());
    EXPECT_FALSE(weakSink.expired());
    EXPECT_FALSE(weakRegistry.expired());
    // Nobody holds the old registry: its contexts are silent at once.
    EXPECT_FALSE(sender.isActive());
    ContextStandard later("t.race.later", kMaskDebug);
    later.debug("into the next sink");

    sink->m_Release.store(true);
    parked.join();
    EXPECT_TRUE(weakSink.expired());
    EXPECT_TRUE(weakRegistry.expired());
    EXPECT_EQ(WatchedLogger::s_DestroyedOn, parkedId);
    EXPECT_EQ(next->textsOf("t.race.later"), std::vector<std::string>{"into the next sink"});
    EXPECT_TRUE(next->textsOf("t.race.parked").empty());
}
