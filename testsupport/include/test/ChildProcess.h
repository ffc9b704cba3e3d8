#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace ze::test {

struct ChildOutcome {
    int exitStatus = -1;  // the child's exit code, -1 when it did not exit normally
    std::string out;
    std::string err;
};

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts a program with an argument vector (no shell), its standard input
// read from inPath and its output and errors written to outPath and errPath
// (which may be one file). Answers its process id; 0 and the error code in
// `error` when it could not be started.
inline pid_t startProgram(const std::vector<std::string>& argv, const std::string& inPath, const std::string& outPath,
                          const std::string& errPath, int* error = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errPath == outPath) {
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != nullptr) {
        *error = rc;
    }
    return rc == 0 ? pid : 0;
}

// Runs a program with an argument vector (no shell), `input` on its standard
// input, and collects its standard output and error through files in a
// scratch folder below scratchRoot, so that neither side can block the other.
inline ChildOutcome runProgram(const std::vector<std::string>& argv, const std::string& input,
                               const std::string& scratchRoot) {
    ChildOutcome outcome;
    std::string dir = scratchRoot + "/child.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        outcome.err = std::string("mkdtemp: ") + std::strerror(errno);
        return outcome;
    }
    const std::string inPath = dir + "/in.bin";
    const std::string outPath = dir + "/out.txt";
    const std::string errPath = dir + "/err.txt";
    {
        std::ofstream in(inPath, std::ios::binary);
        in.write(input.data(), static_cast<std::streamsize>(input.size()));
    }

    int rc = 0;
    const pid_t pid = startProgram(argv, inPath, outPath, errPath, &rc);
    if (pid != 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) {
            outcome.exitStatus = WEXITSTATUS(status);
        }
        outcome.out = readWholeFile(outPath);
        outcome.err = readWholeFile(errPath);
    } else {
        outcome.err = std::string("posix_spawn: ") + std::strerror(rc);
    }
    unlink(inPath.c_str());
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    rmdir(dir.c_str());
    return outcome;
}

}  // namespace ze::test
