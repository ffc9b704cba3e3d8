/*
 * Checks how a KPI monitor turns measurements, notes and rate ticks into items, buffers them and
 * sends them as a PerfLog batch to a log context, from which the recorder reads them back. A batch
 * leaves when an item is added a full interval after the first buffered one, at the hundredth
 * item, when a rate is stopped, on an explicit flush and on destruction. Most tests move time by
 * hand through ClockedMonitor, which makes durations and frequencies exact. Errors about wrong
 * calls go to a separate context and are counted there.
 */
#include <gtest/gtest.h>

#include <vector>

#include "log/KPIMonitor.h"
#include "log/KPIMonitors.h"
#include "log/PerfLog.pb.h"
#include "strings/Hash.h"
#include "test/LogRecording.h"
#include "test/ManualClock.h"

using namespace ze::base::log;
using ze::test::RecordedLogTest;

namespace {

const char* const kKpiContextName = "test::Monitor::KPI";
const std::string kOwnContext = "ze::base::log::KPIMonitor";

// The clock of a ClockedMonitor, built before the monitor that reads it.
struct OwnClock {
    explicit OwnClock(uint64_t startUs) : m_TestClock(startUs / 1000) {}
    ze::test::ManualClock m_TestClock;
};

// A monitor on a clock that the test moves, in microseconds (the clock
// counts 10-microsecond ticks).
class ClockedMonitor : private OwnClock, public KPIMonitor {
public:
    // Base classes are constructed in the order the class head lists them, so OwnClock has to stay
    // before KPIMonitor. It is then also destroyed after the monitor, which still flushes in its
    // destructor.
    ClockedMonitor(Context& context, const std::string& name, uint32_t intervalMs, NPerfLog::Item* copy = nullptr,
                   uint64_t startUs = 5000000)
        : OwnClock(startUs), KPIMonitor(context, name, intervalMs, copy, m_TestClock) {}

    uint64_t nowUs() const { return m_TestClock.nowTicks() * 10; }
    // Moves by whole ticks: 250 becomes 25 ticks, and a rest below 10 microseconds is lost. For
    // setNowUs the target must not lie before the present time, since the unsigned difference
    // would wrap.
    void advanceUs(uint64_t us) { m_TestClock.advanceTicks(us / 10); }
    void setNowUs(uint64_t us) { advanceUs(us - nowUs()); }
};

class KPI : public RecordedLogTest {
protected:
    std::vector<NPerfLog::PerfLog> batches(const std::string& context = kKpiContextName) const {
        return m_Recorder->parsedOf<NPerfLog::PerfLog>(context);
    }

    ContextStandard m_Kpi{kKpiContextName};
};

TEST_F(KPI, MeasurementsWaitForTheFlushInterval) {
    ClockedMonitor monitor(m_Kpi, "load", 1000);
    monitor.start("file.ini");
    monitor.advanceUs(250);
    monitor.stop(nullptr);
    EXPECT_TRUE(batches().empty());
    // Not yet 1000 ms after the first buffered item.
    monitor.advanceUs(999000);
    // The clock now stands 250 + 999000 = 999250 microseconds past the first item, just short of
    // 1000 ms. The next step makes it 1000250, and "late" travels in the batch it triggers. Moving
    // the clock alone sends nothing; the age is checked when an item is added.
    monitor.info("almost");
    EXPECT_TRUE(batches().empty());
    monitor.advanceUs(1000);
    monitor.info("late");
    const auto sent = batches();
    ASSERT_EQ(sent.size(), 1U);
    const NPerfLog::PerfLog& batch = sent[0];
    ASSERT_EQ(batch.lookup_size(), 1);
    EXPECT_EQ(batch.lookup(0).id(), monitor.getId());
    EXPECT_EQ(batch.lookup(0).name(), "load");
    ASSERT_EQ(batch.item_size(), 4);
    const NPerfLog::Item& start = batch.item(0);
    EXPECT_EQ(start.kind(), NPerfLog::Item::KIND_START);
    EXPECT_EQ(start.time_us(), 5000000U);
    EXPECT_EQ(start.id(), monitor.getId());
    EXPECT_EQ(start.text(), "file.ini");
    EXPECT_FALSE(start.has_duration_us());
    const NPerfLog::Item& end = batch.item(1);
    EXPECT_EQ(end.kind(), NPerfLog::Item::KIND_END);
    EXPECT_EQ(end.duration_us(), 250U);
    EXPECT_FALSE(end.has_text());
    EXPECT_EQ(batch.item(3).kind(), NPerfLog::Item::KIND_INFO);
    EXPECT_EQ(batch.item(3).text(), "late");
    EXPECT_FALSE(batch.item(3).has_duration_us());
    EXPECT_FALSE(batch.item(3).has_extra());

    // An empty buffer sends nothing.
    monitor.flush();
    EXPECT_EQ(batches().size(), 1U);
}

TEST_F(KPI, HundredthItemFlushesAtOnce) {
    ClockedMonitor monitor(m_Kpi, "many", 1000);
    for (int i = 0; i < 99; ++i) {
        monitor.info(nullptr);
    }
    EXPECT_TRUE(batches().empty());
    monitor.info(nullptr);
    const auto sent = batches();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].item_size(), 100);
    monitor.info(nullptr);
    EXPECT_EQ(batches().size(), 1U);
}

TEST_F(KPI, DestructionFlushes) {
    {
        // This monitor is not given the manual clock, so its durations are not known in advance
        // and just their order is compared. mean takes a reading and leaves the measurement
        // running.
        KPIMonitor monitor(m_Kpi, "scoped", 1000, nullptr);
        monitor.start(nullptr);
        monitor.mean("half");
        EXPECT_TRUE(monitor.isStarted());
        monitor.stop("done");
        EXPECT_FALSE(monitor.isStarted());
    }
    const auto sent = batches();
    ASSERT_EQ(sent.size(), 1U);
    ASSERT_EQ(sent[0].item_size(), 3);
    EXPECT_EQ(sent[0].item(1).kind(), NPerfLog::Item::KIND_MEAN);
    EXPECT_TRUE(sent[0].item(1).has_duration_us());
    EXPECT_GE(sent[0].item(2).duration_us(), sent[0].item(1).duration_us());
}

TEST_F(KPI, MisuseIsLoggedAndChangesNothing) {
    ClockedMonitor monitor(m_Kpi, "misuse", 1000);
    // With no measurement running, stop and mean each log "Not started" and add no item. The
    // second start further down is refused too, so one item remains to be sent.
    monitor.stop(nullptr);
    monitor.mean(nullptr);
    monitor.stopRate();
    monitor.flush();
    EXPECT_TRUE(batches().empty());
    monitor.start(nullptr);
    monitor.start(nullptr);
    EXPECT_EQ(m_Recorder->count(kOwnContext, kLevelError, "Not started"), 2);
    EXPECT_EQ(m_Recorder->count(kOwnContext, kLevelError, "Rate already off"), 1);
    EXPECT_EQ(m_Recorder->count(kOwnContext, kLevelError, "Already started"), 1);
    monitor.flush();
    ASSERT_EQ(batches().size(), 1U);
    EXPECT_EQ(batches()[0].item_size(), 1);
}

TEST_F(KPI, ContextWithoutKpiSuffixIsReportedOnce) {
    ContextStandard plain("test::Plain");
    ClockedMonitor monitor(plain, "p", 1000);
    monitor.info(nullptr);
    monitor.flush();
    EXPECT_EQ(m_Recorder->count(kOwnContext, kLevelError, "Missing postfix '::KPI' at context 'test::Plain'"), 1);
    EXPECT_EQ(batches("test::Plain").size(), 1U);
}

TEST_F(KPI, IdIsTheLow24BitsOfTheNameHash) {
    for (const char* name : {"ProcessFile", "load_buffered", "readScript", ""}) {
        const uint32_t hash = ze::base::strings::hashString(name, 0);
        ClockedMonitor monitor(m_Kpi, name, 1000);
        // With the top eight bits cleared, the id fits a signed 32-bit integer and cannot be
        // negative.
        EXPECT_EQ(static_cast<uint32_t>(monitor.getId()), hash & 0x00FFFFFFU) << name;
        EXPECT_GE(monitor.getId(), 0);
    }
}

TEST_F(KPI, RateMeanOverTheSampleWindow) {
    struct Row {
        const char* name;
        uint32_t window;
        std::vector<uint64_t> ticksMs;
        std::vector<double> means;
    };
    // Gaps of 10, 20 and 10 ms are samples of 100, 50 and 100 Hz. A window of 2 is full at 75 and
    // then moves to 75 + (100 - 75) / 2 = 87.5, which is not the mean of the last two samples. A
    // window of 4 still takes (100 + 50 + 100) / 3. The first tick has no gap and reports 0. A gap
    // of zero counts as a sample of 0 Hz, so the last row ends at (0 + 100) / 2 = 50.
    const Row rows[] = {
        {"steady ticks", 5, {0, 10, 20, 30, 40, 50, 60, 70}, {0, 100, 100, 100, 100, 100, 100, 100}},
        {"running mean once the window is full", 2, {0, 10, 30, 40}, {0, 100, 75, 87.5}},
        {"plain mean until then", 4, {0, 10, 30, 40}, {0, 100, 75, 250.0 / 3}},
        {"no window", 0, {0, 10, 20}, {0, 0, 0}},
        {"two ticks at one time", 3, {0, 0, 10}, {0, 0, 50}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NPerfLog::Item copy;
        ClockedMonitor monitor(m_Kpi, "rate", 1000, &copy, 1000000);
        // A report interval of 0 reports at every tick.
        monitor.startRate(row.window, 0, "r");
        EXPECT_TRUE(monitor.isRateOn());
        for (size_t i = 0; i < row.ticksMs.size(); ++i) {
            monitor.setNowUs(1000000 + row.ticksMs[i] * 1000);
            monitor.tick();
            EXPECT_EQ(copy.kind(), NPerfLog::Item::KIND_FREQUENCY);
            EXPECT_DOUBLE_EQ(copy.frequency(), row.means[i]) << "tick " << i;
            EXPECT_EQ(copy.time_us(), monitor.nowUs());
        }
    }
}

TEST_F(KPI, RateReportsAtTheIntervalAndFlushes) {
    ClockedMonitor monitor(m_Kpi, "rate", 1000);
    monitor.startRate(5, 1000, "ticks");
    monitor.info("before");
    for (int i = 0; i < 10; ++i) {
        monitor.tick();
        monitor.advanceUs(100000);
    }
    // Ten ticks span 900 ms: no report yet.
    EXPECT_TRUE(batches().empty());
    // The loop leaves the clock at 1000 ms, so this eleventh tick reaches the report interval. The
    // waiting "before" goes out in the same batch, ahead of the frequency.
    monitor.tick();
    auto sent = batches();
    ASSERT_EQ(sent.size(), 1U);
    ASSERT_EQ(sent[0].item_size(), 2);
    const NPerfLog::Item& frequency = sent[0].item(1);
    EXPECT_EQ(frequency.kind(), NPerfLog::Item::KIND_FREQUENCY);
    EXPECT_EQ(frequency.text(), "ticks");
    EXPECT_DOUBLE_EQ(frequency.frequency(), 10.0);
    EXPECT_EQ(frequency.time_us(), 5000000U + 1000000U);

    // Stopping sends a last frequency item at once, without time passing, and a tick after that is
    // ignored.
    monitor.stopRate();
    EXPECT_FALSE(monitor.isRateOn());
    sent = batches();
    ASSERT_EQ(sent.size(), 2U);
    ASSERT_EQ(sent[1].lookup_size(), 1);
    EXPECT_EQ(sent[1].item(0).kind(), NPerfLog::Item::KIND_FREQUENCY);
    monitor.tick();
    EXPECT_EQ(batches().size(), 2U);

    // A restart keeps the previous text when given none.
    monitor.startRate(5, 0, nullptr);
    // Starting again while the rate is on closes the running one first, which yields the third
    // batch. Its text shows what the start without a text had kept.
    monitor.startRate(5, 0, nullptr);
    sent = batches();
    ASSERT_EQ(sent.size(), 3U);
    EXPECT_EQ(sent[2].item(0).text(), "ticks");
}

TEST_F(KPI, CopyTargetGetsEndAndFrequencyItems) {
    NPerfLog::Item copy;
    ClockedMonitor monitor(m_Kpi, "copied", 1000, &copy);
    monitor.start("s");
    EXPECT_FALSE(copy.has_kind());
    monitor.advanceUs(40);
    monitor.stop("e");
    EXPECT_EQ(copy.kind(), NPerfLog::Item::KIND_END);
    EXPECT_EQ(copy.duration_us(), 40U);
    EXPECT_EQ(copy.text(), "e");
}

TEST_F(KPI, TraceLinesOnlyWhenEnabled) {
    {
        ClockedMonitor monitor(m_Kpi, "traced", 1000);
        monitor.start("a");
        monitor.flush();
    }
    EXPECT_TRUE(m_Recorder->textsOf(kKpiContextName).empty());
    EXPECT_EQ(batches().size(), 1U);

    ASSERT_TRUE(Context::setEnableValues("ze::base::log::KPIMonitor::Trace = d0f"));
    {
        ClockedMonitor monitor(m_Kpi, "traced", 1000);
        monitor.start("a");
        monitor.advanceUs(70);
        monitor.stop(nullptr);
        monitor.startRate(1, 0, "hz");
        monitor.tick();
    }
    Context::setEnableValues("ze::base::log::KPIMonitor::Trace = d08");
    // A missing text leaves the blank before it at the end of the line. The first tick has no
    // predecessor, hence 0 Hz.
    EXPECT_EQ(m_Recorder->textsOf(kKpiContextName),
              (std::vector<std::string>{"traced Start 5000000us 0us a", "traced End 5000070us 70us ",
                                        "traced Frequency 5000070us 0.000000Hz hz"}));
}

TEST_F(KPI, CollectionKeepsOneMonitorPerName) {
    {
        KPIMonitors monitors;
        // Pointers from get must not be used after the block, because the monitors end with the
        // collection. Each of the two then flushes its own batch, which gives the 2 below.
        KPIMonitor* a = monitors.get("a");
        EXPECT_EQ(monitors.get("a"), a);
        EXPECT_NE(monitors.get("b"), a);
        a->info("x");
        monitors.get("b")->info("y");
        EXPECT_TRUE(batches("ze::base::log::KPIMonitors::KPI").empty());
    }
    EXPECT_EQ(batches("ze::base::log::KPIMonitors::KPI").size(), 2U);
    EXPECT_EQ(m_Recorder->count(kOwnContext, kLevelError), 0);
}

}  // namespace
