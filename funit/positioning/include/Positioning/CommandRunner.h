#pragma once

// ICommandRunner: runs one program from an argument vector, never through a
// shell, and waits for it; SpawnCommandRunner is the real one (posix_spawn
// and waitpid). A seam, so that tests see the argument vector without
// running anything.
//
// Threads: run blocks its caller until the program has ended; the spawn
// runner may run on several threads at once.
//
// Example:
//   SpawnCommandRunner runner;
//   const int status = runner.run({"/bin/date", "-u", "--set", "4 Mar 2021 05:06:07"});
//   if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) { ... }

#include <string>
#include <vector>

#include "log/Context.h"

namespace ze::funit::positioning {

class ICommandRunner {
public:
    virtual ~ICommandRunner() = default;
    // argv[0] is the program's absolute path. Answers the wait status as
    // waitpid gives it, or -1 when the program could not be started
    // (logged) or waited for.
    [[nodiscard]] virtual int run(const std::vector<std::string>& argv) = 0;
};

class SpawnCommandRunner : public ICommandRunner {
public:
    SpawnCommandRunner();
    // The program gets this process's environment and standard streams.
    [[nodiscard]] int run(const std::vector<std::string>& argv) override;

private:
    ze::base::log::ContextStandard m_Log;
};

}  // namespace ze::funit::positioning
