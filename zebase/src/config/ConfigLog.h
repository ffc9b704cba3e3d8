#pragma once

namespace ze::base::config::detail {

// Where this module's lines go: the store and the loader report through the
// channel of the configuration, sections through their own.
enum class LogChannel { Configuration, Section };
enum class LogLevel { Error, Warning, Debug };

bool isLogEnabled(LogChannel channel, LogLevel level);
void logLine(LogChannel channel, LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace ze::base::config::detail
