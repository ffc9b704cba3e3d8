#include "ConfigLog.h"

#include <cstdarg>
#include <cstdio>

namespace ze::base::config::detail {

namespace {

const char* channelName(LogChannel channel) {
    return channel == LogChannel::Section ? "ze::base::config::Section" : "ze::base::config::Configuration";
}

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return "ERROR";
        case LogLevel::Warning:
            return "WARN";
        case LogLevel::Debug:
            return "DEBUG";
    }
    return "?";
}

}  // namespace

bool isLogEnabled(LogChannel, LogLevel) {
    return true;
}

void logLine(LogChannel channel, LogLevel level, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "%s::%s \"%s\"\n", channelName(channel), levelName(level), text);
}

}  // namespace ze::base::config::detail
