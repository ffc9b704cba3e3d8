#pragma once

#include <boost/format.hpp>

#include <exception>
#include <string>

namespace ze::base::log {

// boost::format for the texts logging makes itself (limiter descriptions,
// start-up queue diagnostics). boost::format throws when a pattern and its
// arguments do not fit; a log call must never throw, so such a text comes
// back as `fallback`.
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
