// The logging set-up's sinks against peers that are not our code: the
// DLT tools' dlt-receive on the socket server sink, a small Python server
// behind the socket client sink (restarted once), and dlt-convert reading
// the file that an IPC log server writes for a client in another process.
// Each case expects the logging state of a fresh process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/Context.h"
#include "logging/Logger.h"
#include "logging/LoggingSetup.h"
#include "test/ChildProcess.h"
#include "test/DltTools.h"
#include "test/RawSocket.h"
#include "test/TempDir.h"
#include "test/WaitFor.h"

using namespace ze::base::log;
using ze::test::waitFor;

namespace {

// Reads the file anew at each call, so a caller that polls sees what a running peer has added. A
// last line without its line end is returned too, so it may still be incomplete.
std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ze::test::readWholeFile(path));
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The index of the first line holding text, or -1.
int lineWith(const std::vector<std::string>& lines, const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A program started beside the test, ended by its process id.
class Peer {
public:
    // Standard output goes to the given path and standard error beside it, in the same name with
    // ".err" added; the failure messages of the cases read both. The process id is not positive if
    // the start failed, which started() tells.
    explicit Peer(const std::vector<std::string>& argv, const std::string& output)
        : m_Pid(ze::test::startProgram(argv, "/dev/null", output, output + ".err")) {}
    ~Peer() {
        // After a successful awaitExit() the id is 0 and there is nothing left to end. Otherwise,
        // as when an assertion leaves the case early, the program is terminated and reaped here,
        // so that it neither outlives the test nor stays a zombie.
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            (void)wait();
        }
    }
    bool started() const { return m_Pid > 0; }
    // Waits (real time) for the program to end by itself; its exit status.
    int awaitExit() {
        int status = -1;
        // The lambda stores each poll result in status and ends the wait at anything but -2. If
        // the time runs out, the expectation fails and -2 is returned, which no caller takes for
        // the expected 0.
        EXPECT_TRUE(waitFor([&] { return (status = poll()) != -2; })) << "peer still running";
        return status;
    }

private:
    // -2 while running.
    int poll() {
        int status = 0;
        const pid_t done = waitpid(m_Pid, &status, WNOHANG);
        // With WNOHANG, waitpid returns 0 while the child runs and its id once it has ended.
        if (done != m_Pid) {
            return -2;
        }
        // The child is reaped, so its id may be given to another process; clearing it keeps the
        // destructor from signalling that one.
        m_Pid = 0;
        // An exit with 3 gives 3; an end by a signal has no exit status and gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int wait() {
        int status = 0;
        // A signal to the test process can interrupt the blocking wait, which is then simply
        // repeated.
        while (waitpid(m_Pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_Pid = 0;
        return status;
    }

    pid_t m_Pid;
};

class Peers : public ::testing::Test {
protected:
    // Runs before m_Temp is destroyed, so logging has stopped by the time the directory object
    // goes. Peers are locals of the test body and have ended even earlier.
    void TearDown() override { LoggingSetup::shutdown(); }
    std::string path(const char* name) const { return m_Temp.path(name); }

    ze::test::TempDir m_Temp;
};

}  // namespace

TEST_F(Peers, DltReceiveReadsTheServerSinkFromTheQueuedStartOn) {
    // The context logs before any set-up exists; the record has to be kept until the sink has a
    // reader.
    ContextStandard context("t.peer.server");
    context.warning("queued before the set-up");
    const uint16_t port = ze::test::RawSocket::freePort();
    LoggingSetup::initializeFromString("[DLT]\nECU=ECU9\nApplication=SRVA\nLogger=server " + std::to_string(port) +
                                           "\n",
                                       "peer.test");
    ASSERT_TRUE(Logger::getMessageLogger());
    const std::string out = path("receive.txt");
    // Line-buffered: its output goes to a file, which the test reads while it
    // runs.
    Peer receiver({"/usr/bin/stdbuf", "-oL", "/usr/bin/dlt-receive", "-a", "-p", std::to_string(port), "127.0.0.1"},
                  out);
    ASSERT_TRUE(receiver.started());
    // Polls the growing output until the early record arrives, which also shows that the receiver
    // is connected before the next record is logged.
    ASSERT_TRUE(waitFor([&] { return lineWith(linesOf(out), "queued before the set-up") >= 0; }))
        << ze::test::readWholeFile(out);
    context.warning("logged once connected");
    ASSERT_TRUE(waitFor([&] { return lineWith(linesOf(out), "logged once connected") >= 0; }))
        << ze::test::readWholeFile(out);

    const std::vector<std::string> lines = linesOf(out);
    const int summary = lineWith(lines, "Queue saved:");
    ASSERT_GE(summary, 0);
    // Nothing of ours before the first summary.
    for (int i = 0; i < summary; ++i) {
        EXPECT_EQ(lines[static_cast<size_t>(i)].find("SRVA"), std::string::npos) << lines[static_cast<size_t>(i)];
    }
    // lineWith() gives -1 for a missing text, and summary is at least 0, so a missing record fails
    // this comparison as well as a misplaced one.
    EXPECT_LT(summary, lineWith(lines, "queued before the set-up"));
    EXPECT_LT(lineWith(lines, "queued before the set-up"), lineWith(lines, "logged once connected"));
    const std::string& last = lines[static_cast<size_t>(lineWith(lines, "logged once connected"))];
    EXPECT_NE(last.find("ECU9"), std::string::npos) << last;
    EXPECT_NE(last.find("SRVA"), std::string::npos) << last;
    EXPECT_NE(last.find("warn"), std::string::npos) << last;
}

TEST_F(Peers, AClientSinkReachesAPythonServerAndReconnectsAfterItsRestart) {
    const std::string portFile = path("port");
    const std::string firstOut = path("first.txt");
    // Port 0 leaves the choice to the peer, which reports the port through portFile. The last
    // argument is the text of the final record this case logs to it, after which the peer is
    // expected to exit with 0.
    Peer first({ZE_PYTHON, std::string(ZE_TEST_SOURCE_DIR) + "/dlt_stream_peer.py", "0", portFile, firstOut,
                "end of the first"},
               firstOut + ".log");
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(waitFor([&] { return !ze::test::readWholeFile(portFile).empty(); }));
    const std::string port = ze::test::readWholeFile(portFile);

    // The text of the port file goes into the configuration as it is, so it must hold the bare
    // number.
    LoggingSetup::initializeFromString("[DLT]\nApplication=CLNA\nLogger=client 127.0.0.1:" + port + "\n", "peer.test");
    ContextStandard context("t.peer.client");
    context.warning("first record");
    context.warning("end of the first");
    EXPECT_EQ(first.awaitExit(), 0) << ze::test::readWholeFile(firstOut + ".log.err");
    // Read after the peer has exited, so its output is complete.
    std::vector<std::string> lines = linesOf(firstOut);
    ASSERT_GE(lineWith(lines, "first record"), 0) << ze::test::readWholeFile(firstOut);
    // The spaces on both sides make application and context id match as whole neighbouring fields,
    // not as parts of longer words.
    EXPECT_NE(lines[static_cast<size_t>(lineWith(lines, "first record"))].find(" CLNA " + context.getId() + " "),
              std::string::npos)
        << lines[static_cast<size_t>(lineWith(lines, "first record"))];
    EXPECT_GE(lineWith(lines, "Queue saved:"), 0);

    // The peer is gone; what is logged now waits until the client has
    // reconnected to the restarted peer.
    ASSERT_TRUE(waitFor([] { return !Logger::isStreamConnected(); }));
    context.warning("while the peer was away");
    const std::string secondOut = path("second.txt");
    // The restarted peer gets the old port as its argument, because the client keeps trying the
    // address from its configuration. It has a port file and an output of its own, so nothing of
    // the first run can satisfy the checks below.
    Peer second({ZE_PYTHON, std::string(ZE_TEST_SOURCE_DIR) + "/dlt_stream_peer.py", port, portFile + "2", secondOut,
                 "end of the second"},
                secondOut + ".log");
    ASSERT_TRUE(waitFor([] { return Logger::isStreamConnected(); }));
    context.warning("end of the second");
    EXPECT_EQ(second.awaitExit(), 0) << ze::test::readWholeFile(secondOut + ".log.err");
    lines = linesOf(secondOut);
    const int summary = lineWith(lines, "Queue saved:");
    ASSERT_GE(summary, 0) << ze::test::readWholeFile(secondOut);
    // Expected order after the reconnection: the queue's summary, the record kept meanwhile, then
    // the one logged while connected.
    EXPECT_LT(summary, lineWith(lines, "while the peer was away"));
    EXPECT_LT(lineWith(lines, "while the peer was away"), lineWith(lines, "end of the second"));
}

// The client's side of the chain, in a process of its own: sends its
// records to the IPC log server on $ZE_IPC_LOG_PORT and stays until the
// server's side has read them ($ZE_IPC_LOG_DONE exists).
TEST(IpcChain, DISABLED_ClientRole) {
    // Both variables are set by the server's case below before it starts this one. The DISABLED_
    // prefix keeps the role out of ordinary runs, where they would be absent.
    const char* port = std::getenv("ZE_IPC_LOG_PORT");
    const char* done = std::getenv("ZE_IPC_LOG_DONE");
    ASSERT_TRUE(port != nullptr && done != nullptr);
    LoggingSetup::initializeFromString(std::string("[DLT]\nECU=ECUC\nApplication=CLNT\nLogger=ipc-client 127.0.0.1:") +
                                           port + "\n",
                                       "chain.client");
    ContextStandard context("t.ipc.chain");
    context.warning("from the client %d", 1);
    context.error("last of the client");
    // The server's side cannot know the context id chosen in this process, so it is handed over in
    // a file beside the done file.
    std::ofstream(std::string(done) + ".id") << context.getId();
    // The limit is a minute, because the other side converts the whole log file at each of its
    // polls before it gives the sign.
    EXPECT_TRUE(waitFor([&] { return std::ifstream(done).good(); }, std::chrono::milliseconds(60000)));
    LoggingSetup::shutdown();
}

TEST_F(Peers, AnIpcClientsRecordsReachTheServersFileWithTheirOwnIds) {
    const uint16_t port = ze::test::RawSocket::freePort();
    const std::string file = path("server.dlt");
    // The server's ids, ECUS and SRVR, differ from the client's ECUC and CLNT, so a record
    // relabelled on its way would show.
    LoggingSetup::initializeFromString("[DLT]\nECU=ECUS\nApplication=SRVR\nLogger=file " + file +
                                           "\nLogger-IPC-Server=" + std::to_string(port) + "\n",
                                       "chain.server");
    const std::string done = path("done");
    // The environment is inherited when the child starts, so both variables must be set before the
    // Peer is built.
    setenv("ZE_IPC_LOG_PORT", std::to_string(port).c_str(), 1);
    setenv("ZE_IPC_LOG_DONE", done.c_str(), 1);
    // The client is this same test program, run again with a filter that picks its one disabled
    // case.
    Peer client({"/proc/self/exe", "--gtest_filter=IpcChain.DISABLED_ClientRole", "--gtest_also_run_disabled_tests"},
                path("client.out"));
    ASSERT_TRUE(client.started());

    std::vector<ze::test::DltLine> lines;
    // The pointer returned points into lines and holds only until lines is assigned again. The
    // polling below therefore ends before any result is kept.
    const auto find = [&](const std::string& text) -> const ze::test::DltLine* {
        for (const ze::test::DltLine& line : lines) {
            if (line.payload.find(text) != std::string::npos) {
                return &line;
            }
        }
        return nullptr;
    };
    ASSERT_TRUE(waitFor([&] {
        lines = ze::test::dltConvert(file, m_Temp.path());
        return find("last of the client") != nullptr;
    })) << ze::test::readWholeFile(path("client.out"));
    // Creating the file releases the client, which then shuts its logging down and exits;
    // awaitExit() would wait in vain without it.
    std::ofstream(done) << "read";
    EXPECT_EQ(client.awaitExit(), 0) << ze::test::readWholeFile(path("client.out"));

    const std::string clientContext = ze::test::readWholeFile(done + ".id");
    // Context ids in DLT are four characters long; another size means the hand-over file was not
    // written as expected.
    ASSERT_EQ(clientContext.size(), 4u);
    const ze::test::DltLine* warning = find("from the client 1");
    const ze::test::DltLine* error = find("last of the client");
    ASSERT_TRUE(warning != nullptr && error != nullptr);
    for (const ze::test::DltLine* line : {warning, error}) {
        EXPECT_EQ(line->ecu, "ECUC");
        EXPECT_EQ(line->application, "CLNT");
        EXPECT_EQ(line->context, clientContext);
        EXPECT_TRUE(line->verbose);
    }
    EXPECT_EQ(warning->level, "warn");
    EXPECT_EQ(error->level, "error");
    // The server's own records sit beside them under its ids.
    const ze::test::DltLine* own = find("Queue saved:");
    ASSERT_TRUE(own != nullptr);
}
