#pragma once

// SetSystemTime: sets the system clock once, from the first usable GNSS date
// and time, on devices without a reliable real-time clock. The mode
// (section "DR", key "setdatetime") chooses the program:
//
//   0      none; done from the start (the default)
//   1      /bin/date -u --set "<day> <Mon> <year> hh:mm:ss"
//   2      /bin/timedatectl set-time "<year>-<month>-<day> hh:mm:ss"
//   3      /bin/date -u --set "<year>-<month>-<day> hh:mm:ss"
//   other  none, but the first usable fix makes it done
//
// (month and day without leading zeros, the time with two digits a field;
// the quoted part is one argument, the program runs from an argument vector,
// never through a shell). A sample is usable when it has a 2-D or 3-D fix
// and its date and time are valid: year 2014 to 2099, month 1 to 12, day 1
// to 31, hour 0 to 23, minute 0 to 59, second 0 to 60 (a leap second);
// anything else leaves the setter armed for the next sample. The first
// usable sample makes it done whatever the program answers; the program
// runs on a helper thread, so the caller (the worker, under its lock) never
// waits for it, and samples that arrive meanwhile start nothing more.
//
// Threads: handleGps and isDone from one thread at a time (the worker's
// lock); the helper thread only runs the program and logs its status. The
// destructor waits for a program still running.
//
// Example:
//   SetSystemTime setter(section.getInt("setdatetime", 0));
//   if (!setter.isDone()) { setter.handleGps(gps.gps_base()); }

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <memory>

#include "Positioning/CommandRunner.h"
#include "log/Context.h"
#include "positioning/Sensors.pb.h"

namespace ze::base::os {
class IThread;
}

namespace ze::funit::positioning {

class SetSystemTime {
public:
    explicit SetSystemTime(unsigned mode,
                           std::shared_ptr<ICommandRunner> runner = std::make_shared<SpawnCommandRunner>());
    ~SetSystemTime();
    SetSystemTime(const SetSystemTime&) = delete;
    SetSystemTime& operator=(const SetSystemTime&) = delete;

    void handleGps(const Sensors::GpsBase& gps);
    bool isDone() const { return m_Done.load(); }

private:
    ze::base::log::ContextStandard m_Log;
    const unsigned m_Mode;
    std::atomic<bool> m_Done;
    std::shared_ptr<ICommandRunner> m_Runner;
    boost::shared_ptr<ze::base::os::IThread> m_Helper;
};

}  // namespace ze::funit::positioning
