#pragma once

// The main of test binaries whose cases each expect a fresh process (the
// process-wide logging state, for instance). Linked instead of the test
// framework's main (ze_add_test ... ISOLATED).
//
// Run for one case (as CTest runs each) it runs that case in this process.
// Run whole, or with a filter that selects several cases, it lists the
// cases and runs each in a child process of its own, one after the other,
// on this process's output, and fails when any child fails.
//
// Threads: main's thread only.
//
// Example:
//   ze_add_test(NAME zebase_log_process_test SOURCES LogProcessTest.cpp LIBS zebase ISOLATED)

#include <string>
#include <vector>

namespace ze::test {

// The case names ("Suite.Name") of a `--gtest_list_tests` listing.
std::vector<std::string> parseTestList(const std::string& listing);

}  // namespace ze::test
