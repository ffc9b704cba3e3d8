#pragma once

#include <map>
#include <memory>
#include <string>

#include "log/Context.h"
#include "log/KPIMonitor.h"
#include "os/Mutex.h"

namespace ze::base::log {

// A collection of monitors by name, each with a minimum flush interval of
// 1000 ms and no copy target; destroying it flushes them all.
class KPIMonitors : public KPIMonitorCollectionAPI {
public:
    KPIMonitors();
    KPIMonitors(const KPIMonitors&) = delete;
    KPIMonitors& operator=(const KPIMonitors&) = delete;

    // Never null; the monitor lives as long as the collection.
    KPIMonitor* get(const std::string& name) override;

    virtual ~KPIMonitors();

private:
    ContextStandard m_Log;
    os::Mutex m_Mutex;
    std::map<std::string, std::unique_ptr<KPIMonitor>> m_Monitors;
};

}  // namespace ze::base::log
