/*
 * Thin wrappers over the process-wide environment; get returns a copy, and an unset variable looks
 * the same as an empty one.
 */
#include "os/Environment.h"

#include <cstdlib>

namespace ze::base::os {

bool Environment::set(const std::string& name, const std::string& value) {
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool Environment::unset(const std::string& name) { return ::unsetenv(name.c_str()) == 0; }

std::string Environment::get(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace ze::base::os
