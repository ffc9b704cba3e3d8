#pragma once

// Environment: the process's environment variables.
//
// Threads: get may run on any thread; set and unset change the environment
// under every reader (POSIX gives getenv no protection against setenv), so
// they belong to start-up or to a process with one thread.
//
// Example:
//   os::Environment::set("DLT_PIPE_DIR", dir);
//   const std::string pipes = os::Environment::get("DLT_PIPE_DIR");

#include <string>

namespace ze::base::os {

class Environment {
public:
    Environment() = delete;

    // setenv, overwriting a value; false when the name is empty or holds "=".
    static bool set(const std::string& name, const std::string& value);
    // unsetenv; false when the name is empty or holds "=".
    static bool unset(const std::string& name);
    // The value, or "" when the variable is not set.
    static std::string get(const std::string& name);
};

}  // namespace ze::base::os
