/*
 * Gathers inserted values into one text and logs it through a Context when flushed or destroyed.
 * Text beyond the length limit is either split over several log lines or cut off and marked with
 * the full length.
 */
#include "log/LogContextStream.h"

#include <boost/format.hpp>

#include <algorithm>

#include "log/Context.h"

namespace ze::base::log {

LogContextStream::LogContextStream(unsigned mask, int level, Context& context, bool split, uint16_t maxLength)
    : m_Mask(mask),
      m_Level(level),
      m_Context(&context),
      m_Limit(static_cast<uint16_t>(std::min<unsigned>(maxLength, Context::getLogContainerMaxSize()))),
      m_Split(split) {}

LogContextStream::~LogContextStream() { flush(); }

// The limit is tested only before inserting, so a value that begins below it goes in whole and
// flush trims the excess. Later values are formatted just to count their length.
template <typename T>
std::ostream& LogContextStream::insert(const T& value) {
    const std::streamoff held = m_Text.tellp();
    if (m_Split || (held >= 0 && held < static_cast<std::streamoff>(m_Limit))) {
        m_Text << value;
        return m_Text;
    }
    std::ostringstream scratch;
    scratch << value;
    m_Dropped += static_cast<uint32_t>(scratch.str().size());
    return m_Text;
}

std::ostream& LogContextStream::operator<<(const char* text) { return insert(text != nullptr ? text : ""); }

std::ostream& LogContextStream::operator<<(const std::string& text) { return insert(text); }

std::ostream& LogContextStream::operator<<(int value) { return insert(value); }

std::ostream& LogContextStream::operator<<(const boost::format& text) {
    try {
        return insert(text.str());
    } catch (const std::exception& e) {
        // A format that lacks arguments throws from str(); the log line then carries the error
        // instead.
        return insert(std::string("boost::format error: ") + e.what());
    }
}

void LogContextStream::flush() {
    std::string line = m_Text.str();
    if (line.empty()) {
        return;
    }
    if (m_Context->isEnabled(m_Mask)) {
        // A limit of 0 cannot split; such a line is only marked.
        if (m_Split && m_Limit > 0) {
            while (line.size() > m_Limit) {
                m_Context->logText(line.substr(0, m_Limit).c_str(), nullptr, m_Level);
                line.erase(0, m_Limit);
            }
        }
        if (line.size() > m_Limit) {
            m_Dropped += static_cast<uint32_t>(line.size() - m_Limit);
            line.resize(m_Limit);
        }
        if (m_Dropped != 0) {
            // The sum is the full length: 25 characters with a limit of 10 leave 10, followed by
            // "...size error:25".
            line += (boost::format("...size error:%1%") % (m_Dropped + line.size())).str();
        }
        if (!line.empty()) {
            m_Context->logText(line.c_str(), nullptr, m_Level);
        }
    }
    // The text is discarded even when the mask is disabled, leaving the stream ready for reuse.
    m_Text.str(std::string());
    m_Text.clear();
    m_Dropped = 0;
}

}  // namespace ze::base::log
