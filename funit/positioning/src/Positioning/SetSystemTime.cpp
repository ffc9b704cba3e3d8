/*
 * Sets the system clock from GPS by running a date program, at most once per object. handleGps()
 * waits for the first sample with a fix and a plausible date, marks the job as done, and builds
 * the command that belongs to the mode. A helper thread then runs it, so the caller, which may
 * hold a lock, does not wait for the program.
 */
#include "Positioning/SetSystemTime.h"

#include <cstdio>
#include <string>
#include <vector>

#include "os/IThread.h"

namespace ze::funit::positioning {

namespace {

constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool hasFix(const Sensors::GpsBase& gps) {
    return gps.fix_type() == Sensors::GpsBase::FIX_TYPE_2D || gps.fix_type() == Sensors::GpsBase::FIX_TYPE_3D;
}

bool isValid(const Base::DateTime& t) {
    // The month range also guards the index into kMonthNames. Second 60 is let through because UTC
    // has leap seconds.
    return t.year() >= 2014 && t.year() <= 2099 && t.month() >= 1 && t.month() <= 12 && t.day() >= 1 &&
           t.day() <= 31 && t.hour() <= 23 && t.minute() <= 59 && t.second() <= 60;
}

// The date and time as the program's one argument; the fields are valid.
std::string dateArgument(unsigned mode, const Base::DateTime& t) {
    char text[64];
    // For 5 March 2021, 07:08:09, mode 1 gives "5 Mar 2021 07:08:09" and the other modes give
    // "2021-3-5 07:08:09".
    if (mode == 1) {
        std::snprintf(text, sizeof text, "%u %s %u %02u:%02u:%02u", t.day(), kMonthNames[t.month() - 1], t.year(),
                      t.hour(), t.minute(), t.second());
    } else {
        std::snprintf(text, sizeof text, "%u-%u-%u %02u:%02u:%02u", t.year(), t.month(), t.day(), t.hour(),
                      t.minute(), t.second());
    }
    return text;
}

// The argument vector of a mode; empty for the modes that run nothing.
std::vector<std::string> command(unsigned mode, const Base::DateTime& t) {
    switch (mode) {
        case 1:
        case 3:
            return {"/bin/date", "-u", "--set", dateArgument(mode, t)};
        case 2:
            return {"/bin/timedatectl", "set-time", dateArgument(mode, t)};
        default:
            return {};
    }
}

// The command as a shell would read it, for the log.
std::string commandText(const std::vector<std::string>& argv) {
    std::string text;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) {
            text += ' ';
        }
        // Only the last argument is quoted, since the date and time contain a space.
        text += i + 1 == argv.size() ? "\"" + argv[i] + "\"" : argv[i];
    }
    return text;
}

}  // namespace

// Mode 0 counts as done from the start, so no sample is ever looked at.
SetSystemTime::SetSystemTime(unsigned mode, std::shared_ptr<ICommandRunner> runner)
    : m_Log("ze::funit::positioning::SetSystemTime"), m_Mode(mode), m_Done(mode == 0), m_Runner(std::move(runner)) {}

SetSystemTime::~SetSystemTime() {
    // The helper logs through a plain pointer to m_Log, so it has to end before the members are
    // destroyed.
    if (m_Helper) {
        m_Helper->stop();
    }
}

void SetSystemTime::handleGps(const Sensors::GpsBase& gps) {
    if (m_Done.load() || !hasFix(gps) || !isValid(gps.date_time())) {
        return;
    }
    // Done from here on, whatever the program answers: samples arriving
    // while it runs start nothing more.
    m_Done.store(true);
    const std::vector<std::string> argv = command(m_Mode, gps.date_time());
    // A mode without a command ends here too, already marked as done, so later samples return at
    // the first test.
    if (argv.empty() || !m_Runner) {
        return;
    }
    const std::string text = commandText(argv);
    m_Log.debug("call system(%s)", text.c_str());
    m_Helper = ze::base::os::IThread::create("SetSystemTime");
    // The thread gets its own share of the runner and its own copy of the arguments, because argv
    // is gone when this method returns.
    std::shared_ptr<ICommandRunner> runner = m_Runner;
    ze::base::log::ContextStandard* const log = &m_Log;
    m_Helper->start(
        [runner, argv, log] {
            const int status = runner->run(argv);
            log->debug("results with 0x%x", static_cast<unsigned>(status));
            // One pass is enough: false ends the thread's loop.
            return false;
        },
        ze::base::os::IThread::StopFunction());
}

}  // namespace ze::funit::positioning
