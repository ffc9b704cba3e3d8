#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

#include "basics/NoCopy.h"
#include "log/Context.h"
#include "log/KPIMonitorApi.h"
#include "os/Mutex.h"

namespace NPerfLog {
class Item;
class PerfLog;
}  // namespace NPerfLog

namespace ze::base::os {
class Clock;
}

namespace ze::base::log {

// A KPI monitor: measurements are buffered and sent as one PerfLog record
// through the KPI context at DEBUG, once 100 items have gathered or the
// minimum flush interval has passed since the first buffered item (tested
// after each measurement; there is no timer), after each rate report, on
// flush and at destruction. Times are microseconds of the monitor's clock
// (the one given, or Clock::current() at each reading).
//
//     static ContextStandard s_Kpi(typeid(Loader), "KPI");
//     KPIMonitor monitor(s_Kpi, "ProcessFile", 1000, nullptr);
//     monitor.start(path.c_str());
//     ...
//     monitor.stop(nullptr);
//
// The KPI context's name should contain "::KPI". Every operation is
// serialised on the monitor's own recursive mutex.
class KPIMonitor : public KPIMonitorApi, private basics::NoCopy {
public:
    static constexpr int kMaxBufferedItems = 100;

    // copyTarget, when given, receives a copy of every End and Frequency item.
    KPIMonitor(Context& kpiContext, const std::string& name, uint32_t minimumFlushIntervalMs,
               NPerfLog::Item* copyTarget);
    KPIMonitor(Context& kpiContext, const std::string& name, uint32_t minimumFlushIntervalMs,
               NPerfLog::Item* copyTarget, os::Clock& clock);
    ~KPIMonitor() override;

    void info(const char* text) override;
    void start(const char* text) override;
    void mean(const char* text) override;
    void stop(const char* text) override;
    bool isStarted() override;
    void startRate(uint32_t sampleWindow, uint32_t reportIntervalMs, const char* text) override;
    void tick() override;
    void stopRate() override;
    bool isRateOn() override;
    void flush() override;

    const std::string& getName() const { return m_Name; }
    // The low 24 bits of the name's hash.
    int32_t getId() const { return m_Id; }

private:
    uint64_t currentTimeUs() const;
    // Appends one item taken at now (startTime 0: no duration).
    NPerfLog::Item* addItem(int kind, const char* text, uint64_t startTime, uint64_t now);
    void flushIfDue(uint64_t now);
    void report(uint64_t now);

    std::string m_Name;
    int32_t m_Id;
    Context& m_KpiContext;
    ContextStandard m_Log;
    ContextStandard m_Trace;
    NPerfLog::Item* m_CopyTarget;
    os::Clock* m_Clock = nullptr;
    os::Mutex m_Mutex;
    bool m_Started = false;
    uint64_t m_FirstBufferedTime = 0;
    uint64_t m_StartTime = 0;
    uint32_t m_MinimumFlushIntervalMs;
    bool m_RateOn = false;
    double m_MeanFrequency = 0.0;
    uint32_t m_SampleWindow = 0;
    uint32_t m_SampleCount = 0;
    uint32_t m_ReportIntervalMs = 0;
    std::string m_RateText;
    uint64_t m_LastTick = 0;
    uint64_t m_LastReport = 0;
    boost::shared_ptr<NPerfLog::PerfLog> m_Buffer;
};

// Monitors by name, created on first use on the collection's own KPI context.
class KPIMonitorCollectionAPI {
public:
    virtual KPIMonitor* get(const std::string& name) = 0;

protected:
    ~KPIMonitorCollectionAPI() = default;
};

}  // namespace ze::base::log
