#pragma once

// Running another program from a test: an outside peer or reference tool
// (protoc, python3, dlt-convert), or this test binary itself once per test
// case.
//
// Programs start from an argument vector, never through a shell.
//
// Threads: each call but startProgram blocks its caller until the child has
// ended.
//
// Example:
//   const ze::test::ChildOutcome o =
//       ze::test::runProgram({ZE_PROTOC, "--decode=IPC.Packet", "ipc/IPC.proto"}, bytes, ZE_TEST_BINARY_DIR);
//   EXPECT_EQ(o.exitStatus, 0) << o.err;

#include <string>
#include <vector>

namespace ze::test {

struct ChildOutcome {
    int exitStatus = -1;  // the child's exit code, -1 when it did not exit normally
    std::string out;
    std::string err;
};

// The whole content of a file; empty when it cannot be read.
std::string readWholeFile(const std::string& path);

// Runs a program with `input` on its standard input and collects its
// standard output and error through files in a scratch folder below
// scratchRoot, so that neither side can block the other. extraEnvironment
// entries ("NAME=value") are added to this process's environment. A program
// that cannot be started gives exitStatus -1 and the reason in err.
ChildOutcome runProgram(const std::vector<std::string>& argv, const std::string& input, const std::string& scratchRoot,
                        const std::vector<std::string>& extraEnvironment = {});

// Starts a program without waiting for it: standard input from inPath,
// output and errors into outPath and errPath (which may name one file; a
// regular file there is removed first, so that it never shows an earlier
// run's text). For peers that run beside the test (a daemon and its client),
// which the test stops by the returned process id; 0 when it could not be
// started.
int startProgram(const std::vector<std::string>& argv, const std::string& inPath, const std::string& outPath,
                 const std::string& errPath);

// Runs a program on this process's standard streams; answers its exit code,
// -1 when it could not be started or did not exit normally.
int runProgramSharingOutput(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment);

}  // namespace ze::test
