/*
 * Runs other programs on behalf of tests by way of posix_spawn. runProgram feeds a string to the
 * child and collects its output through files in a scratch directory, startProgram launches a
 * child and returns at once, and runProgramSharingOutput waits while the child uses the caller's
 * own streams. All three pass through spawn, which reports a failed start as text; the two that
 * wait go through spawnAndWait. Because files and not pipes carry the streams, the parent need not
 * drain anything while the child runs.
 */
#include "test/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "test/TempDir.h"

extern char** environ;

namespace ze::test {

namespace {

// The result borrows the strings' buffers, so the strings must outlive it and stay unchanged. Two
// strings give three entries.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    // The argv and envp arrays carry no length; the null entry is what ends them.
    out.push_back(nullptr);
    return out;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The child's process id, or 0 with the reason in `failure`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
            const posix_spawn_file_actions_t* actions, std::string& failure) {
    if (argv.empty()) {
        failure = "no program";
        return 0;
    }
    // posix_spawn wants pointers to non-const char, hence the copies, which must live until it has
    // returned.
    std::vector<std::string> args(argv);
    std::vector<std::string> env = environmentWith(extraEnvironment);
    std::vector<char*> argPointers = pointers(args);
    std::vector<char*> envPointers = pointers(env);
    pid_t pid = 0;
    // The program is taken as a path and not searched for in PATH. The error comes back as the
    // return value, so rc and not errno goes to strerror.
    const int rc = posix_spawn(&pid, argPointers[0], actions, nullptr, argPointers.data(), envPointers.data());
    if (rc != 0) {
        failure = std::string("posix_spawn: ") + std::strerror(rc);
        return 0;
    }
    return pid;
}

// Spawns and waits; the exit code, -1 when the child did not exit normally,
// or -1 with the reason in `failure` when it did not start.
int spawnAndWait(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
                 const posix_spawn_file_actions_t* actions, std::string& failure) {
    const pid_t pid = spawn(argv, extraEnvironment, actions, failure);
    if (pid == 0) {
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended; the call is then simply made
    // again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that calls exit(3) gives 3, one killed by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ChildOutcome runProgram(const std::vector<std::string>& argv, const std::string& input, const std::string& scratchRoot,
                        const std::vector<std::string>& extraEnvironment) {
    ChildOutcome outcome;
    const TempDir dir(scratchRoot, "child.");
    if (!dir.valid()) {
        outcome.err = std::string("mkdtemp: ") + std::strerror(errno);
        return outcome;
    }
    const std::string inPath = dir.path("in.bin");
    const std::string outPath = dir.path("out.txt");
    const std::string errPath = dir.path("err.txt");
    {
        // The inner scope closes the stream, so the whole input is on disk before the child opens
        // the file.
        std::ofstream in(inPath, std::ios::binary);
        in.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions are carried out in the child, in the order added, before the program starts.
    // An empty input still has its file, so the child meets end of file at once.
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string failure;
    outcome.exitStatus = spawnAndWait(argv, extraEnvironment, &actions, failure);
    posix_spawn_file_actions_destroy(&actions);
    // The text, not the status, tells a failed start apart: a child killed by a signal also gives
    // -1, but its output is still read below.
    if (!failure.empty()) {
        outcome.err = failure;
        return outcome;
    }
    outcome.out = readWholeFile(outPath);
    outcome.err = readWholeFile(errPath);
    return outcome;
}

// Does not wait, so the caller has to reap the returned pid. A return of 0 means the child did not
// start.
int startProgram(const std::vector<std::string>& argv, const std::string& inPath, const std::string& outPath,
                 const std::string& errPath) {
    // The child truncates its output files only on its way to exec, which
    // under qemu-user comes after posix_spawn has returned (vfork is emulated
    // as fork there); a caller polling the file for a line would meet an
    // earlier run's output. Without the files, what it reads is this run's.
    for (const std::string* path : {&outPath, &errPath}) {
        struct stat info {};
        // lstat does not follow links, so only a regular file is removed; a link or a device such
        // as /dev/null stays. When both paths are equal, the second round finds nothing.
        if (::lstat(path->c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            ::unlink(path->c_str());
        }
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errPath == outPath) {
        // Sharing the descriptor shares its file offset, so the two streams append to each other;
        // opened twice, they would overwrite each other from the start. Descriptor 1 must already
        // be open here.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::string failure;
    const pid_t pid = spawn(argv, {}, &actions, failure);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int runProgramSharingOutput(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment) {
    std::string failure;
    // With no file actions the child inherits the caller's standard streams.
    const int status = spawnAndWait(argv, extraEnvironment, nullptr, failure);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
    }
    return status;
}

}  // namespace ze::test
