/*
 * Main function of a test binary that runs every selected case in a process of its own, so that no
 * state in memory passes from one case to the next. The parent starts itself once to list the
 * cases, parses that listing and starts itself again for each name with a filter for just that
 * case. An environment variable tells the children to run their tests directly. The exit status is
 * 1 if the listing or any case failed.
 */
#include "test/IsolatedMain.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "test/ChildProcess.h"

namespace ze::test {

namespace {

// Set in the children, so that they run what they are given.
constexpr const char* kChildVariable = "ZE_TEST_ISOLATED_CHILD";

// In a filter, * and ? are wildcards, a colon separates patterns and a minus starts the excluded
// ones. "Suite.Case" therefore selects one case, while "Suite.*" may select many.
bool selectsOneCase(const std::string& filter) {
    return !filter.empty() && filter.find_first_of("*?:-") == std::string::npos;
}

// The variable counts by being set, whatever its value. Listing has to happen here because the
// parent reads that output, and a process the framework starts for a death test must run the test
// itself.
bool runsInThisProcess() {
    return std::getenv(kChildVariable) != nullptr || GTEST_FLAG_GET(list_tests) ||
           !GTEST_FLAG_GET(internal_run_death_test).empty() || selectsOneCase(GTEST_FLAG_GET(filter));
}

// The framework flags a child needs besides its filter.
std::vector<std::string> passedOnFlags() {
    // Other flags from the command line, such as --gtest_repeat, do not reach the children.
    std::vector<std::string> flags;
    if (GTEST_FLAG_GET(also_run_disabled_tests)) {
        flags.emplace_back("--gtest_also_run_disabled_tests");
    }
    flags.push_back("--gtest_color=" + GTEST_FLAG_GET(color));
    return flags;
}

int runEachInOwnProcess(const std::string& self) {
    const std::vector<std::string> environment = {std::string(kChildVariable) + "=1"};
    // The listing is captured for parsing, whereas the cases later write straight to the parent's
    // output. The filter goes along, so the framework itself does the selecting.
    const ChildOutcome listing = runProgram(
        {self, "--gtest_list_tests", "--gtest_filter=" + GTEST_FLAG_GET(filter)}, "", ::testing::TempDir(), environment);
    if (listing.exitStatus != 0) {
        std::fprintf(stderr, "cannot list the test cases: %s\n", listing.err.c_str());
        return 1;
    }
    const std::vector<std::string> cases = parseTestList(listing.out);
    std::vector<std::string> failed;
    for (const std::string& name : cases) {
        std::vector<std::string> argv = {self, "--gtest_filter=" + name};
        const std::vector<std::string> flags = passedOnFlags();
        argv.insert(argv.end(), flags.begin(), flags.end());
        // Text still buffered here would otherwise appear after the child's output.
        std::fflush(stdout);
        // A failing case is noted and the loop goes on, so one failure does not hide the results
        // of the rest.
        if (runProgramSharingOutput(argv, environment) != 0) {
            failed.push_back(name);
        }
    }
    std::printf("[ isolated ] %zu test cases, each in a process of its own: %zu failed\n", cases.size(),
                failed.size());
    for (const std::string& name : failed) {
        std::printf("[ isolated ] FAILED %s\n", name.c_str());
    }
    return failed.empty() ? 0 : 1;
}

// This binary, whatever directory or PATH entry it was started from.
std::string selfPath(const char* argv0) {
    char buffer[PATH_MAX] = {};
    // readlink adds no terminating zero, so the string is built from the returned length. If the
    // link cannot be read, argv[0] has to do.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string(argv0);
}

}  // namespace

// Joins each indented case to the suite line above it: "Grid." followed by "  Turns" gives
// "Grid.Turns". An indented line before any suite is ignored.
std::vector<std::string> parseTestList(const std::string& listing) {
    std::vector<std::string> names;
    std::istringstream lines(listing);
    std::string line;
    std::string suite;
    while (std::getline(lines, line)) {
        // Type and value parameters follow as "  # ..." comments.
        const size_t comment = line.find("  #");
        // Cut from suite and case lines alike: "  Even/0  # GetParam() = 2" leaves "  Even/0", the
        // name a filter needs.
        if (comment != std::string::npos) {
            line.resize(comment);
        }
        if (line.empty()) {
            continue;
        }
        if (line[0] != ' ') {
            suite = line;  // "Suite." as listed
            continue;
        }
        const size_t start = line.find_first_not_of(' ');
        if (start != std::string::npos && !suite.empty()) {
            names.push_back(suite + line.substr(start));
        }
    }
    return names;
}

}  // namespace ze::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Comes after InitGoogleTest, which parses the flags this check reads.
    if (ze::test::runsInThisProcess()) {
        return RUN_ALL_TESTS();
    }
    return ze::test::runEachInOwnProcess(ze::test::selfPath(argv[0]));
}
