#pragma once

#include <boost/format/format_fwd.hpp>

#include <cstdint>
#include <sstream>
#include <string>

#include "basics/NoCopy.h"
#include "log/Levels.h"

namespace ze::base::log {

class Context;

// Assembles one log line with stream insertions and sends it to a context at
// one level when flushed or destroyed. Text beyond the limit (the smaller of
// maxLength and the maximum message size) is counted, not kept, and the line
// then ends in "...size error:<characters inserted>". With split, a long line
// goes out in pieces of the limit instead.
//
//     LogContextStream line = LogContextStream::debugStream(m_Log);
//     line << "jobs: " << count;
class LogContextStream : private basics::NoCopy {
public:
    LogContextStream(unsigned mask, int level, Context& context, bool split, uint16_t maxLength);
    ~LogContextStream();

    static LogContextStream debugStream(Context& context) { return {kMaskDebug, kLevelDebug, context, false, 1024}; }
    static LogContextStream warningStream(Context& context) { return {kMaskWarn, kLevelWarn, context, false, 1024}; }
    static LogContextStream errorStream(Context& context) { return {kMaskError, kLevelError, context, false, 1024}; }
    static LogContextStream verboseStream(Context& context) {
        return {kMaskVerbose, kLevelVerbose, context, false, 1024};
    }

    // Insertions chained onto the returned stream are appended unchecked.
    std::ostream& operator<<(const char* text);
    std::ostream& operator<<(const std::string& text);
    std::ostream& operator<<(int value);
    // A format whose arguments do not fit it (too few, too many) is inserted
    // as "boost::format error: " and the library's reason instead of
    // throwing: a log line must never end a thread.
    std::ostream& operator<<(const boost::format& text);

    void flush();

private:
    template <typename T>
    std::ostream& insert(const T& value);

    unsigned m_Mask;
    int m_Level;
    Context* m_Context;
    std::ostringstream m_Text;
    uint32_t m_Dropped = 0;
    uint16_t m_Limit;
    bool m_Split;
};

}  // namespace ze::base::log
