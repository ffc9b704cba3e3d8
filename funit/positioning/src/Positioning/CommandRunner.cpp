#include "Positioning/CommandRunner.h"

#include <spawn.h>
#include <unistd.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace ze::funit::positioning {

SpawnCommandRunner::SpawnCommandRunner() : m_Log("ze::funit::positioning::SpawnCommandRunner") {}

int SpawnCommandRunner::run(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        m_Log.error("no program to run");
        return -1;
    }
    // posix_spawn reports a program that cannot be executed as its error
    // only where the C library can wait for the exec; under emulation (or
    // with a fork-based spawn) the child just exits with 127, which a caller
    // could not tell from the program's own answer. The program is asked
    // first, so both answer -1 alike.
    if (access(argv[0].c_str(), X_OK) != 0) {
        m_Log.error("cannot start %s: %s", argv[0].c_str(), std::strerror(errno));
        return -1;
    }
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, arguments[0], nullptr, nullptr, arguments.data(), environ);
    if (rc != 0) {
        m_Log.error("cannot start %s: %s", argv[0].c_str(), std::strerror(rc));
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            m_Log.error("cannot wait for %s: %s", argv[0].c_str(), std::strerror(errno));
            return -1;
        }
    }
    return status;
}

}  // namespace ze::funit::positioning
