#pragma once

// killWhileWriting: a writer killed with SIGKILL in the middle of a write,
// for tests of stores that must never leave a torn state. It forks a child
// that calls write(n) for n = first, first + 1, ... and reports each write
// done through a pipe; once the child has reported 1 to maxComplete writes
// (drawn from random), the parent lets the next one run for a random while
// (up to maxSpin idle steps) and kills the child.
//
// Threads: call it from a test that runs no other thread (fork copies only
// the calling one).
//
// Example:
//   std::mt19937 random(20240612u);
//   const auto writer = ze::test::killWhileWriting([](uint32_t n) { return store(n); }, next, random);
//   ASSERT_TRUE(writer.killed) << "the writer failed with " << writer.exitStatus;
//   // what is stored now is state writer.lastReported or writer.lastReported + 1, whole

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <random>

namespace ze::test {

struct KilledWriter {
    bool killed = false;        // the child ended by the kill, as meant
    int exitStatus = -1;        // otherwise: 3 a write failed, 4 a report failed, -1 no child
    uint32_t lastReported = 0;  // the last n reported done; first - 1 when none
};

inline KilledWriter killWhileWriting(const std::function<bool(uint32_t)>& write, uint32_t first, std::mt19937& random,
                                     int maxComplete = 3, uint32_t maxSpin = 3000000) {
    KilledWriter outcome;
    outcome.lastReported = first - 1;
    int reports[2];
    if (pipe(reports) != 0) {
        return outcome;
    }
    const pid_t writer = fork();
    if (writer < 0) {
        close(reports[0]);
        close(reports[1]);
        return outcome;
    }
    if (writer == 0) {
        close(reports[0]);
        for (uint32_t n = first;; ++n) {
            if (!write(n)) {
                _exit(3);
            }
            if (::write(reports[1], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) {
                _exit(4);
            }
        }
    }
    close(reports[1]);
    uint32_t reported = first - 1;
    for (int i = 1 + static_cast<int>(random() % static_cast<uint32_t>(maxComplete)); i > 0; --i) {
        if (read(reports[0], &reported, sizeof reported) != static_cast<ssize_t>(sizeof reported)) {
            break;  // the child ended early; its status says why
        }
    }
    volatile uint32_t spin = 0;
    for (uint32_t i = random() % maxSpin; i > 0; --i) {
        spin = spin + 1;
    }
    kill(writer, SIGKILL);
    int status = 0;
    if (waitpid(writer, &status, 0) == writer) {
        outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    uint32_t more = 0;
    while (read(reports[0], &more, sizeof more) == static_cast<ssize_t>(sizeof more)) {
        reported = more;
    }
    close(reports[0]);
    outcome.lastReported = reported;
    return outcome;
}

}  // namespace ze::test
