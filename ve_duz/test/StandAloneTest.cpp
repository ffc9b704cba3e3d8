// The stand-alone program as its users run it: started from a command line,
// stopped by SIGTERM or SIGINT, with its log echoed to standard output.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "test/ChildProcess.h"
#include "test/ConfigTestSupport.h"
#include "test/TempDir.h"
#include "test/WaitFor.h"

namespace {

// The program's end: its exit code, or -1 when it did not exit normally.
struct Ending {
    bool ended = false;
    int exitCode = -1;
};

class StandAlone : public ::testing::Test {
protected:
    // The command line of the program with its log echoed to standard output.
    std::vector<std::string> commandLine(const std::vector<std::string>& extra) const {
        std::vector<std::string> argv = {ZE_STANDALONE_PROGRAM, "--DLT.Output=100",
                                         "--main.PersistencyPath=" + m_Temp.path("store")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    // A script of the virtual-file service without a consumer port (no
    // port of the machine to collide with).
    std::string serviceScript() const {
        const std::string path = m_Temp.path("deploy.json");
        ze::test::writeFile(path, R"({"Instances": [{"Name": "SystemInformationServer"},
            {"Name": "FilePersistenceManager"}, {"Name": "MpdConfig"}, {"Name": "MpdManager"},
            {"Name": "MpdProviderManager"}]})");
        return path;
    }
    static Ending waitForEnd(int pid) {
        Ending ending;
        int status = 0;
        ending.ended = ze::test::waitFor(
            [&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::milliseconds(60000));
        if (ending.ended && WIFEXITED(status)) {
            ending.exitCode = WEXITSTATUS(status);
        }
        return ending;
    }
    std::string output() const { return ze::test::readWholeFile(m_Temp.path("out.txt")); }

    ze::test::TempDir m_Temp;
};

TEST_F(StandAlone, StopsCleanlyOnSigtermAndSigint) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const int pid = ze::test::startProgram(commandLine({"--Positioning.deploy=" + serviceScript()}), "/dev/null",
                                               m_Temp.path("out.txt"), m_Temp.path("out.txt"));
        ASSERT_GT(pid, 0);
        // Logged a second after the deployment started.
        ASSERT_TRUE(ze::test::waitFor([&] { return output().find("StartupDelay 1000 over") != std::string::npos; }))
            << output();

        ASSERT_EQ(::kill(pid, signal), 0);
        const Ending ending = waitForEnd(pid);
        ASSERT_TRUE(ending.ended);
        EXPECT_EQ(ending.exitCode, 0) << output();

        const std::string out = output();
        const std::string caught = "Caught signal " + std::to_string(signal) + " from PID:" +
                                   std::to_string(::getpid()) + " UID:" + std::to_string(::getuid()) + " - exiting...";
        const size_t at = out.find(caught);
        ASSERT_NE(at, std::string::npos) << out;
        // Then the deployment stopped, its agents included.
        EXPECT_NE(out.find("stop() done", at), std::string::npos) << out;
    }
}

TEST_F(StandAlone, EndsWithOneWhenTheDeploymentDoesNotStart) {
    const std::string failing = m_Temp.path("failing.json");
    ze::test::writeFile(failing, R"({"Instances": [{"Name": "NoSuchManager"}]})");
    for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
             {}, {"--Positioning.deploy=" + m_Temp.path("missing.json")}, {"--Positioning.deploy=" + failing}}) {
        SCOPED_TRACE(::testing::PrintToString(extra));
        const ze::test::ChildOutcome outcome = ze::test::runProgram(commandLine(extra), "", m_Temp.path());
        EXPECT_EQ(outcome.exitStatus, 1) << outcome.out << outcome.err;
    }
}

TEST_F(StandAlone, WritesTheConfigurationWhenPrintConfigSaysSo) {
    struct Case {
        std::vector<std::string> extra;
        bool written;
    };
    const Case cases[] = {
        {{"--DLT.PrintConfig=true"}, true}, {{"--DLT.PrintConfig=false"}, false}, {{}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.extra));
        std::vector<std::string> extra = c.extra;
        extra.push_back("--Marked.key=marker");
        const ze::test::ChildOutcome outcome = ze::test::runProgram(commandLine(extra), "", m_Temp.path());
        EXPECT_EQ(outcome.exitStatus, 1);
        EXPECT_EQ(outcome.out.find("Marked.key = {\"marker\"}") != std::string::npos, c.written) << outcome.out;
    }
}

}  // namespace
