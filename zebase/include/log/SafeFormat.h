#pragma once

// formatOr: boost::format that never throws. boost::format throws when a
// pattern and its arguments do not fit (too many arguments, too few, a bad
// directive); a log line must never end a thread, so every %1%-style text
// that goes into the log is made through this, and such a text comes back
// as `fallback`.
//
// Threads: any; nothing is shared.
//
// Example:
//   m_Log.warning("%s", formatOr(pattern, "for %1%(%2%) manager:", pending, count).c_str());

#include <boost/format.hpp>

#include <exception>
#include <string>

namespace ze::base::log {

template <typename... Args>
std::string formatOr(const std::string& fallback, const char* pattern, const Args&... args) {
    try {
        boost::format f(pattern);
        (f % ... % args);
        return f.str();
    } catch (const std::exception&) {
        return fallback;
    }
}

}  // namespace ze::base::log
