/*
 * Collects durations, notes and frequencies as protobuf items in one buffer and sends them in
 * batches to a logging context. The measuring methods read the clock, append through addItem and
 * let flushIfDue decide whether the batch goes out, while a frequency report goes out at once. One
 * mutex guards this state and must be re-enterable on the same thread, because methods that hold
 * it call flush and stopRate, which lock it again. KPIMonitors creates monitors by name on first
 * request and owns them.
 */
#include "log/KPIMonitor.h"

#include <boost/make_shared.hpp>

#include "log/KPIMonitors.h"
#include "log/PerfLog.pb.h"
#include "os/Clock.h"
#include "strings/Hash.h"

namespace ze::base::log {

namespace {

const char* kindName(int kind) {
    switch (kind) {
        case NPerfLog::Item::KIND_INFO:
            return "Info";
        case NPerfLog::Item::KIND_START:
            return "Start";
        case NPerfLog::Item::KIND_END:
            return "End";
        case NPerfLog::Item::KIND_MEAN:
            return "Mean";
        case NPerfLog::Item::KIND_FREQUENCY:
            return "Frequency";
        default:
            return "?";
    }
}

}  // namespace

// The id is the low 24 bits of the name's hash, so it is never negative as an int32_t, but two
// names can share one.
KPIMonitor::KPIMonitor(Context& kpiContext, const std::string& name, uint32_t minimumFlushIntervalMs,
                       NPerfLog::Item* copyTarget)
    : m_Name(name),
      m_Id(static_cast<int32_t>(strings::hashString(name, 0) & 0x00FFFFFFU)),
      m_KpiContext(kpiContext),
      m_Log(typeid(KPIMonitor)),
      m_Trace(typeid(KPIMonitor), "Trace", kQuietMask),
      m_CopyTarget(copyTarget),
      m_MinimumFlushIntervalMs(minimumFlushIntervalMs),
      m_Buffer(boost::make_shared<NPerfLog::PerfLog>()) {
    // A context name without the postfix is only reported; the monitor works all the same.
    if (m_KpiContext.getName().find("::KPI") == std::string::npos) {
        m_Log.error("Missing postfix '::KPI' at context '%s'", m_KpiContext.getName().c_str());
    }
}

// The clock is kept by address, so it must outlive the last measurement.
KPIMonitor::KPIMonitor(Context& kpiContext, const std::string& name, uint32_t minimumFlushIntervalMs,
                       NPerfLog::Item* copyTarget, os::Clock& clock)
    : KPIMonitor(kpiContext, name, minimumFlushIntervalMs, copyTarget) {
    m_Clock = &clock;
}

// Items that have not yet met a flush condition would be lost without this.
KPIMonitor::~KPIMonitor() {
    flush();
}

uint64_t KPIMonitor::currentTimeUs() const {
    // A tick is 10 microseconds.
    return (m_Clock != nullptr ? *m_Clock : os::Clock::current()).nowTicks() * 10;
}

// The caller must hold m_Mutex. The returned item lives in m_Buffer and is valid only until the
// next flush. A startTime of 0 means that the item gets no duration.
NPerfLog::Item* KPIMonitor::addItem(int kind, const char* text, uint64_t startTime, uint64_t now) {
    // No lookup entry means an empty batch. The id and name are written once per batch, ahead of
    // its items.
    if (m_Buffer->lookup_size() == 0) {
        m_FirstBufferedTime = now;
        NPerfLog::StringLookup* lookup = m_Buffer->add_lookup();
        lookup->set_id(m_Id);
        lookup->set_name(m_Name);
    }
    NPerfLog::Item* item = m_Buffer->add_item();
    item->set_kind(static_cast<NPerfLog::Item::Kind>(kind));
    item->set_time_us(now);
    item->set_id(m_Id);
    if (text != nullptr) {
        item->set_text(text);
    }
    if (startTime != 0) {
        item->set_duration_us(now - startTime);
    }
    return item;
}

// Runs only when an item has been added; no timer is involved. With an interval of 1000, a batch
// begun at 5000000 us goes out with the first item at or after 6000000 us. An interval of 0 sends
// each item at once.
void KPIMonitor::flushIfDue(uint64_t now) {
    if (m_FirstBufferedTime == 0) {
        return;
    }
    if (m_Buffer->item_size() >= kMaxBufferedItems || (now - m_FirstBufferedTime) / 1000 >= m_MinimumFlushIntervalMs) {
        flush();
    }
}

void KPIMonitor::info(const char* text) {
    os::MutexLocker lock(m_Mutex);
    const uint64_t now = currentTimeUs();
    addItem(NPerfLog::Item::KIND_INFO, text, 0, now);
    flushIfDue(now);
}

void KPIMonitor::start(const char* text) {
    os::MutexLocker lock(m_Mutex);
    if (m_Started) {
        m_Log.error("Already started");
        return;
    }
    m_Started = true;
    m_StartTime = currentTimeUs();
    addItem(NPerfLog::Item::KIND_START, text, 0, m_StartTime);
    flushIfDue(m_StartTime);
}

// Reports the time since start without ending the measurement, so it can be called repeatedly
// before stop.
void KPIMonitor::mean(const char* text) {
    os::MutexLocker lock(m_Mutex);
    if (!m_Started) {
        m_Log.error("Not started");
        return;
    }
    const uint64_t now = currentTimeUs();
    addItem(NPerfLog::Item::KIND_MEAN, text, m_StartTime, now);
    flushIfDue(now);
}

void KPIMonitor::stop(const char* text) {
    os::MutexLocker lock(m_Mutex);
    if (!m_Started) {
        m_Log.error("Not started");
        return;
    }
    m_Started = false;
    const uint64_t now = currentTimeUs();
    const NPerfLog::Item* item = addItem(NPerfLog::Item::KIND_END, text, m_StartTime, now);
    // The copy must come before flushIfDue, which may clear the buffer and the item with it.
    if (m_CopyTarget != nullptr) {
        m_CopyTarget->CopyFrom(*item);
    }
    flushIfDue(now);
}

bool KPIMonitor::isStarted() {
    os::MutexLocker lock(m_Mutex);
    return m_Started;
}

void KPIMonitor::startRate(uint32_t sampleWindow, uint32_t reportIntervalMs, const char* text) {
    os::MutexLocker lock(m_Mutex);
    // Ending the running measurement first reports its last mean before the counters are reset.
    if (m_RateOn) {
        stopRate();
    }
    m_SampleWindow = sampleWindow;
    m_ReportIntervalMs = reportIntervalMs;
    if (text != nullptr) {
        m_RateText = text;
    }
    m_SampleCount = 0;
    m_MeanFrequency = 0.0;
    m_LastTick = 0;
    m_LastReport = 0;
    m_RateOn = true;
}

void KPIMonitor::tick() {
    os::MutexLocker lock(m_Mutex);
    if (!m_RateOn) {
        return;
    }
    const uint64_t now = currentTimeUs();
    const uint32_t n = m_SampleCount;
    if (n != 0) {
        const double dt = static_cast<double>(now - m_LastTick) * 1e-6;
        const double rate = dt > 0.0 ? 1.0 / dt : dt;
        // A plain mean while n grows; once n stays at m_SampleWindow, older rates fade out
        // gradually. With a window of 4 and a mean of 10 Hz, a new rate of 20 Hz gives (20 + 3 *
        // 10) / 4 = 12.5 Hz.
        m_MeanFrequency = (rate + (n - 1) * m_MeanFrequency) / n;
    }
    if (n < m_SampleWindow) {
        m_SampleCount = n + 1;
    }
    // The first tick opens the report interval; without this, the elapsed time would be counted
    // from 0.
    if (m_LastReport == 0) {
        m_LastReport = now;
    }
    m_LastTick = now;
    if (now - m_LastReport >= static_cast<uint64_t>(m_ReportIntervalMs) * 1000) {
        report(now);
        m_LastReport = now;
    }
}

// The caller must hold m_Mutex. Everything buffered goes out with the report, whatever the flush
// interval says.
void KPIMonitor::report(uint64_t now) {
    NPerfLog::Item* item =
        addItem(NPerfLog::Item::KIND_FREQUENCY, m_RateText.empty() ? nullptr : m_RateText.c_str(), 0, now);
    item->set_frequency(m_MeanFrequency);
    if (m_CopyTarget != nullptr) {
        m_CopyTarget->CopyFrom(*item);
    }
    flush();
}

void KPIMonitor::stopRate() {
    os::MutexLocker lock(m_Mutex);
    if (!m_RateOn) {
        m_Log.error("Rate already off");
        return;
    }
    report(currentTimeUs());
    m_RateOn = false;
}

bool KPIMonitor::isRateOn() {
    os::MutexLocker lock(m_Mutex);
    return m_RateOn;
}

void KPIMonitor::flush() {
    os::MutexLocker lock(m_Mutex);
    if (m_Buffer->lookup_size() == 0) {
        return;
    }
    m_KpiContext.debugMessage(*m_Buffer);
    // The readable lines repeat the batch and go to the KPI context too; m_Trace only switches
    // them on.
    if (m_Trace.isDebugEnabled()) {
        for (const NPerfLog::Item& item : m_Buffer->item()) {
            const unsigned long long time = item.time_us();
            if (item.kind() == NPerfLog::Item::KIND_FREQUENCY) {
                m_KpiContext.debug("%s %s %lluus %lfHz %s", m_Name.c_str(), kindName(item.kind()), time,
                                   item.frequency(), item.text().c_str());
            } else {
                m_KpiContext.debug("%s %s %lluus %lluus %s", m_Name.c_str(), kindName(item.kind()), time,
                                   static_cast<unsigned long long>(item.duration_us()), item.text().c_str());
            }
        }
    }
    // This removes the lookup entry as well, so the next addItem starts a new batch with its own
    // name and start time.
    m_Buffer->Clear();
    m_FirstBufferedTime = 0;
}

// ------------------------------------------------------------ KPIMonitors

KPIMonitors::KPIMonitors() : m_Log(typeid(KPIMonitors), "KPI") {}

KPIMonitors::~KPIMonitors() {
    os::MutexLocker lock(m_Mutex);
    // Each monitor flushes through m_Log as it is destroyed, so they must go while m_Log still
    // exists.
    m_Monitors.clear();
}

// The map keeps ownership: the pointer is valid until this KPIMonitors is destroyed, and callers
// must not delete it.
KPIMonitor* KPIMonitors::get(const std::string& name) {
    os::MutexLocker lock(m_Mutex);
    auto it = m_Monitors.find(name);
    if (it == m_Monitors.end()) {
        it = m_Monitors.emplace(name, std::make_unique<KPIMonitor>(m_Log, name, 1000, nullptr)).first;
    }
    return it->second.get();
}

}  // namespace ze::base::log
