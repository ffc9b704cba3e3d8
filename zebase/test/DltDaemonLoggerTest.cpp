/*
 * Sends log records through a sink into a named pipe and checks the bytes that come out at the
 * test's own reading end, together with what the sink logs about itself. A Fifo has to exist, with
 * its reader open, before a sink is built on its path, because a pipe without a reader cannot be
 * opened for writing without waiting. Closing and reopening that reader plays a daemon that dies
 * and returns, while a manual clock decides when the sink may try again. The ids, the size limit
 * and the environment variable are shared by the whole process, so the fixture sets them before
 * each test and puts them back afterwards.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "test/LogRecording.h"
#include "LogTestMessages.pb.h"
#include "log/Context.h"
#include "log/DltDaemonLogger.h"
#include "log/DltRecord.h"
#include "log/DltTender.pb.h"
#include "log/LogBag.h"
#include "log/LogHelper.h"
#include "test/Bytes.h"
#include "test/ChildProcess.h"
#include "test/ManualClock.h"

using namespace ze::base::log;
using ze::test::hex;

namespace {

// The sink reports its own troubles under this context, which is how the recorder tells them from
// the records sent through it.
const char* const kSinkContext = "ze::base::log::DltDaemonLogger";

// A FIFO of the test's own with a non-blocking reader, as the daemon keeps.
class Fifo {
public:
    // An entry left behind by an aborted run would make mkfifo() fail, so it is unlinked first.
    explicit Fifo(const std::string& path) : m_Path(path) {
        unlink(m_Path.c_str());
        EXPECT_EQ(mkfifo(m_Path.c_str(), 0600), 0);
        openReader();
    }
    ~Fifo() {
        closeReader();
        unlink(m_Path.c_str());
    }
    // Without O_NONBLOCK this open would wait for a writer, and take() would wait for data. Close
    // the old reader before calling it again, since the descriptor is overwritten.
    void openReader() { m_Reader = open(m_Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }
    // May be called repeatedly: the -1 keeps the destructor from closing a descriptor that a test
    // has already closed.
    void closeReader() {
        if (m_Reader >= 0) {
            close(m_Reader);
            m_Reader = -1;
        }
    }
    // Everything waiting in the FIFO.
    std::string take() {
        // The loop ends on 0, when no writer has the FIFO open, and on -1, when a writer has it
        // open but nothing is waiting. Either way an empty string means that nothing arrived.
        std::string bytes;
        char block[65536];
        ssize_t n;
        while ((n = read(m_Reader, block, sizeof block)) > 0) {
            bytes.append(block, static_cast<std::size_t>(n));
        }
        return bytes;
    }
    int reader() const { return m_Reader; }
    const std::string& path() const { return m_Path; }

private:
    std::string m_Path;
    int m_Reader = -1;
};

class DaemonSink : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        // An inherited value would override the path that each test hands to its sink.
        unsetenv("DLT_PIPE_DIR");
        LogBag::setEcuId("ECU1");
        LogBag::setApplicationId("APP1");
        // Large enough for the 6000-byte messages sent in parts further down; the test of the
        // limit sets a smaller one.
        Context::setLogContainerMaxSize(10024);
        m_Anchor->m_Name = "daemon.sink.context";
        m_Anchor->m_Id = "DS01";
    }
    // These settings outlive the fixture, so they are reset for whatever test runs next in the
    // same process.
    void TearDown() override {
        unsetenv("DLT_PIPE_DIR");
        LogBag::setEcuId("----");
        LogBag::setApplicationId("----");
        Context::setLogContainerMaxSize(1024);
        RecordedLogTest::TearDown();
    }
    // The process id keeps test processes that run at the same time from sharing a FIFO.
    std::string scratch(const std::string& name) const {
        return std::string(ZE_TEST_BINARY_DIR) + "/daemon_sink_" + std::to_string(getpid()) + "_" + name;
    }
    // A text whose whole message (without user header) is `size` bytes.
    void logSized(DltDaemonLogger& sink, std::size_t size) {
        // The 42 bytes are all of the message but its text, so 199 gives a text of 157 characters.
        // A size below 42 would wrap around to a huge length.
        sink.logText(m_Anchor, std::string(size - 42, 't'), "", kLevelWarn, 1, nullptr);
    }
    int errorsSaying(const std::string& text) const { return m_Recorder->count(kSinkContext, kLevelError, text); }

    boost::shared_ptr<Anchor> m_Anchor = boost::make_shared<Anchor>();
};

}  // namespace

TEST_F(DaemonSink, EveryWriteIsAUserHeaderAndAMessageWithoutStorageHeader) {
    Fifo fifo(scratch("fifo"));
    DltDaemonLogger sink(fifo.path());
    ASSERT_TRUE(sink.isOpen());
    NDltTender::DltTender tender;
    tender.set_pid(42);
    sink.logText(m_Anchor, "first", "", kLevelWarn, 7, &tender);
    sink.logText(m_Anchor, "second", "", kLevelWarn, 8, &tender);
    const std::string bytes = fifo.take();

    DltRecord first = makeTextRecord(*m_Anchor, "first", "", kLevelWarn, 7, &tender);
    DltRecord second = makeTextRecord(*m_Anchor, "second", "", kLevelWarn, 8, &tender);
    // The argument is the message counter, which starts at 0 for a new sink and goes up by one
    // with each record.
    ASSERT_TRUE(first.frame(0));
    ASSERT_TRUE(second.frame(1));
    const std::string user = ze::test::bytes({0x44, 0x55, 0x48, 0x01, 0x01, 0x00, 0x00, 0x00});
    // Comparing the whole stream also rules out extra bytes before, between or after the two
    // messages.
    EXPECT_EQ(hex(bytes), hex(user + std::string(first.message(), first.messageSize()) + user +
                              std::string(second.message(), second.messageSize())));
    // Offset 8 is the first byte of the message proper, just behind the user header.
    EXPECT_EQ(static_cast<unsigned char>(bytes[8]), 0x15);
    EXPECT_EQ(sink.getLostCount(), 0u);
}

TEST_F(DaemonSink, AMessageMissingRequiredFieldsArrivesAsAWarning) {
    Fifo fifo(scratch("fifo"));
    DltDaemonLogger sink(fifo.path());
    // The message cannot be serialized, so a text naming its type is sent in its place. A debug
    // message is raised to warning, while an error keeps its level: the upper digit of the info
    // byte is 3 for the first and 2 for the second.
    sink.logMessage(m_Anchor, kLevelDebug, NLogTest::Incomplete(), nullptr);
    sink.logMessage(m_Anchor, kLevelError, NLogTest::Incomplete(), nullptr);
    const std::string bytes = fifo.take();
    const std::string text =
        "Can't serialize message of type \"NLogTest.Incomplete\" because it is missing required fields";
    const std::size_t first = bytes.find(text);
    // Checked before the offset is used, because npos + 1 wraps to 0 and the second search would
    // find the first text again.
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(bytes.find(text, first + 1), std::string::npos);
    // Message info (verbose, level) of each: the 13th byte of its message.
    EXPECT_EQ(static_cast<unsigned char>(bytes[8 + 12]), 0x31);
    // Starting at 1 skips the user header at offset 0, so this finds the one that opens the second
    // message.
    const std::size_t second = bytes.find("DUH", 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(static_cast<unsigned char>(bytes[second + 8 + 12]), 0x21);
}

TEST_F(DaemonSink, MessagesOfTheBufferSizeOrLongerAreDropped) {
    Fifo fifo(scratch("fifo"));
    // The limit is exclusive and leaves out the user header: 199 bytes pass and put 207 on the
    // pipe, while 200 are dropped whole, not cut short, and counted as lost.
    Context::setLogContainerMaxSize(200);
    DltDaemonLogger sink(fifo.path());
    logSized(sink, 199);
    EXPECT_EQ(fifo.take().size(), 8u + 199u);
    logSized(sink, 200);
    EXPECT_EQ(fifo.take().size(), 0u);
    EXPECT_EQ(sink.getLostCount(), 1u);
}

TEST_F(DaemonSink, ThePipeDirectoryOfTheEnvironmentWins) {
    const std::string dir = scratch("dir");
    // The directory has to come first, as mkfifo() does not make missing parents.
    mkdir(dir.c_str(), 0700);
    Fifo fifo(dir + "/dlt");
    setenv("DLT_PIPE_DIR", dir.c_str(), 1);
    DltDaemonLogger chosen(scratch("elsewhere"));
    EXPECT_EQ(chosen.getPath(), dir + "/dlt");
    EXPECT_TRUE(chosen.isOpen());
    EXPECT_EQ(m_Recorder->count(kSinkContext, kLevelDebug, "use pipe " + dir + "/dlt set by DLT_PIPE_DIR"), 1);

    // An empty variable counts as unset and a path of nothing but white space as no path, which
    // leaves the default. Whether that sink is open is not checked, since it depends on a daemon
    // running on the machine.
    setenv("DLT_PIPE_DIR", "", 1);
    DltDaemonLogger fallback(" \t\r\n");
    EXPECT_EQ(fallback.getPath(), "/tmp/dlt");
    EXPECT_EQ(m_Recorder->count(kSinkContext, kLevelDebug, "use default pipe /tmp/dlt"), 1);

    DltDaemonLogger trimmed(" " + fifo.path() + "\n");
    EXPECT_EQ(trimmed.getPath(), fifo.path());
    rmdir(dir.c_str());
}

TEST_F(DaemonSink, WithoutTheOutputBitNothingIsOpened) {
    Fifo fifo(scratch("fifo"));
    // The FIFO is there with a reader, so the cleared bit alone keeps the sink closed. Its path
    // stays empty and records are ignored without an error.
    LogHelper::setOutput(kDefaultMask & ~kMaskAnnounce);
    DltDaemonLogger sink(fifo.path());
    EXPECT_EQ(sink.getPath(), "");
    EXPECT_FALSE(sink.isOpen());
    sink.logText(m_Anchor, "nothing", "", kLevelWarn, 1, nullptr);
    EXPECT_EQ(fifo.take(), "");
}

TEST_F(DaemonSink, APathThatIsNoFifoIsRefused) {
    Fifo fifo(scratch("fifo"));
    const std::string file = scratch("regular");
    const std::string link = scratch("link");
    {
        std::ofstream(file) << "keep";
    }
    unlink(link.c_str());
    // The link leads to a usable FIFO, so its refusal shows that the path itself is examined and
    // not what it points to.
    ASSERT_EQ(symlink(fifo.path().c_str(), link.c_str()), 0);
    for (const std::string& path : {file, link}) {
        DltDaemonLogger sink(path);
        EXPECT_FALSE(sink.isOpen()) << path;
        EXPECT_EQ(errorsSaying("Logging disabled, " + path + " is not a FIFO"), 1) << path;
        sink.logText(m_Anchor, "never written", "", kLevelWarn, 1, nullptr);
        EXPECT_EQ(sink.getLostCount(), 0u);  // disabled, not losing
    }
    // The refused file must be neither truncated nor appended to.
    EXPECT_EQ(ze::test::readWholeFile(file), "keep");
    EXPECT_EQ(fifo.take(), "");

    // A path that does not exist fails in open() and gets a message of its own, apart from the one
    // for a wrong kind of file.
    DltDaemonLogger missing(scratch("missing"));
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(errorsSaying("Logging disabled, FIFO " + scratch("missing") + " cannot be opened with open()!"), 1);
    unlink(file.c_str());
    unlink(link.c_str());
}

TEST_F(DaemonSink, AVanishedReaderNeitherRaisesSigpipeNorChangesTheMask) {
    Fifo fifo(scratch("fifo"));
    DltDaemonLogger sink(fifo.path());
    // From here on a write to the pipe raises SIGPIPE, which by default ends the process.
    fifo.closeReader();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);

    sink.logText(m_Anchor, "into nothing", "", kLevelWarn, 1, nullptr);  // would end the process
    EXPECT_EQ(sink.getLostCount(), 1u);
    sigset_t after;
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
    sigset_t pending;
    sigpending(&pending);
    // The signal must not be left pending either, or it would strike as soon as somebody unblocks
    // it.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);

    // The host's own pending SIGPIPE is left to the host.
    fifo.openReader();
    // A new sink needs a reader in order to open, so the reader is closed again only after this
    // line.
    DltDaemonLogger second(fifo.path());
    fifo.closeReader();
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // Blocked first, so that raise() leaves the signal pending instead of ending the test.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    raise(SIGPIPE);
    // Pending signals of this kind do not add up: one raised by the write merges with the host's.
    // The sink therefore has to know what was pending before its write and must not consume it.
    second.logText(m_Anchor, "into nothing", "", kLevelWarn, 1, nullptr);
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 1);
    const timespec zero{0, 0};
    // Takes the signal off without waiting. This comes before the mask is restored, because
    // unblocking a pending SIGPIPE would deliver it.
    EXPECT_EQ(sigtimedwait(&pipe, nullptr, &zero), SIGPIPE);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST_F(DaemonSink, LoggingResumesWhenTheReaderComesBack) {
    ze::test::ManualClock clock;
    Fifo fifo(scratch("fifo"));
    DltDaemonLogger sink(fifo.path(), clock);
    sink.logText(m_Anchor, "before", "", kLevelWarn, 1, nullptr);
    EXPECT_NE(fifo.take().find("before"), std::string::npos);

    fifo.closeReader();
    // The first record meets the broken pipe, the second tries to reopen at once and finds no
    // reader, and the third falls inside the waiting time. All three are lost.
    for (int i = 0; i < 3; ++i) {
        sink.logText(m_Anchor, "while gone", "", kLevelWarn, 1, nullptr);
    }
    EXPECT_FALSE(sink.isOpen());
    fifo.openReader();
    sink.logText(m_Anchor, "too early", "", kLevelWarn, 1, nullptr);  // tried again only a second later
    EXPECT_EQ(fifo.take(), "");
    // The three records above and the early one; being lost, they are not sent later.
    EXPECT_EQ(sink.getLostCount(), 4u);

    clock.advanceMs(DltDaemonLogger::kReopenIntervalMs);
    sink.logText(m_Anchor, "after", "", kLevelWarn, 1, nullptr);
    EXPECT_TRUE(sink.isOpen());
    EXPECT_NE(fifo.take().find("after"), std::string::npos);
    // The loss is reported once, on resuming, with the same number that getLostCount() gives.
    EXPECT_EQ(m_Recorder->count(kSinkContext, kLevelWarn,
                                "Logging to the DLT daemon resumed on " + fifo.path() + ", 4 records lost"),
              1);
}

// A daemon that has just gone is usually replaced at once: the first record
// after the broken pipe tries the FIFO again straight away, however soon
// after the last opening. Once that try has failed, the next comes one
// interval after it, not before and not later.
TEST_F(DaemonSink, TheFirstRecordAfterTheDaemonWentTriesAtOnceThenOncePerInterval) {
    ze::test::ManualClock clock;
    Fifo fifo(scratch("fifo"));
    DltDaemonLogger sink(fifo.path(), clock);
    // Half an interval after the opening, which shows that the opening itself does not start a
    // waiting time.
    clock.advanceMs(500);
    fifo.closeReader();
    // This record finds out that the reader is gone and is lost itself; the next one makes the new
    // attempt.
    sink.logText(m_Anchor, "broken pipe", "", kLevelWarn, 1, nullptr);
    EXPECT_FALSE(sink.isOpen());
    fifo.openReader();
    sink.logText(m_Anchor, "at once", "", kLevelWarn, 1, nullptr);
    EXPECT_TRUE(sink.isOpen());
    EXPECT_NE(fifo.take().find("at once"), std::string::npos);

    clock.advanceMs(100);
    fifo.closeReader();
    sink.logText(m_Anchor, "broken pipe", "", kLevelWarn, 1, nullptr);
    clock.advanceMs(100);
    // Counted from the start, the pipe breaks at 600 ms and this try fails at 700 ms. The next one
    // is due an interval after 700, so the record one millisecond short of that must fail. Had the
    // interval been counted from the break, it would have got through.
    sink.logText(m_Anchor, "no reader", "", kLevelWarn, 1, nullptr);  // the try at once fails
    EXPECT_FALSE(sink.isOpen());
    fifo.openReader();
    clock.advanceMs(DltDaemonLogger::kReopenIntervalMs - 1);
    sink.logText(m_Anchor, "too early", "", kLevelWarn, 1, nullptr);
    EXPECT_FALSE(sink.isOpen());
    clock.advanceMs(1);
    sink.logText(m_Anchor, "on time", "", kLevelWarn, 1, nullptr);
    EXPECT_TRUE(sink.isOpen());
    const std::string arrived = fifo.take();
    EXPECT_NE(arrived.find("on time"), std::string::npos);
    EXPECT_EQ(arrived.find("too early"), std::string::npos);
    // Two records met a broken pipe, one found no reader and one came too early. The count goes on
    // across the resumption in between instead of starting again.
    EXPECT_EQ(sink.getLostCount(), 4u);
}

TEST_F(DaemonSink, AMessageTheFifoTakesInPartsArrivesWhole) {
    Fifo fifo(scratch("fifo"));
    // The kernel may round the size up, so only success is checked. One page of 4096 bytes cannot
    // hold the 6008 bytes of a message with its user header.
    ASSERT_GT(fcntl(fifo.reader(), F_SETPIPE_SZ, 4096), 0);
    DltDaemonLogger sink(fifo.path());
    // More than the FIFO holds: every message goes in parts into the empty
    // FIFO while the reader takes them.
    const std::size_t size = 6000;
    const std::size_t whole = 8 + size;
    const int count = 20;
    std::string received;
    // The string belongs to the reader thread until it is joined; the main thread follows its
    // progress through this number alone.
    std::atomic<std::size_t> receivedSize{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            received += fifo.take();
            receivedSize.store(received.size());
            std::this_thread::yield();
        }
    });
    // After message i the loop waits for (i + 1) * 6008 bytes in total, so each message starts on
    // an empty FIFO. It also stops waiting once something is lost, as the total could then never
    // be reached.
    for (int i = 0; i < count; ++i) {
        logSized(sink, size);
        // The next message only into an empty FIFO.
        while (receivedSize.load() < (static_cast<std::size_t>(i) + 1) * whole && sink.getLostCount() == 0) {
            std::this_thread::yield();
        }
    }
    done.store(true);
    reader.join();
    // Picks up what may have arrived after the reader's last pass; after the join the string can
    // be used here without a lock.
    received += fifo.take();
    EXPECT_EQ(sink.getLostCount(), 0u);
    ASSERT_EQ(received.size(), count * whole);
    for (int i = 0; i < count; ++i) {
        const std::string message = received.substr(static_cast<std::size_t>(i) * whole, whole);
        EXPECT_EQ(message.substr(0, 4), "DUH\x01");
        // The second byte of the message is its counter, so 0 to 19 in turn shows that the
        // messages came in order and that their parts did not mix. With 20 messages it stays
        // within one byte.
        EXPECT_EQ(static_cast<unsigned char>(message[9]), i);
    }
}
