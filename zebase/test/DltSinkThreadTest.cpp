// Several threads logging through one DLT sink at once: every record whole,
// once, with counters in the order the records went out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test/LogRecording.h"
#include "log/Context.h"
#include "log/DltDaemonLogger.h"
#include "log/DltStreamLogger.h"
#include "log/Header.h"
#include "log/LogCallbackStream.h"
#include "log/LogContentQueue.h"

using namespace ze::base::log;

namespace {

// Four threads of 2000 records make 8000 in all, enough for the one-byte message counter to wrap
// 31 times.
constexpr int kThreads = 4;
constexpr int kPerThread = 2000;

// Covers the appends in collect. The stream test clears and reads g_Records without it, which
// holds only because no logging thread runs at those points.
std::mutex g_Mutex;
std::vector<std::string> g_Records;
void collect(const char* data, int length) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Records.emplace_back(data, length);
}

// Runs kThreads threads, each logging "t<thread> <i>" kPerThread times.
template <typename Log>
void logFromThreads(Log log) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &log] {
            for (int i = 0; i < kPerThread; ++i) {
                log("t" + std::to_string(t) + " " + std::to_string(i));
            }
        });
    }
    // The threads hold log by reference, so they must end before this function returns. The join
    // also lets callers look at the results at once.
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// The first argument of a framed message (without storage header).
std::string textOf(const std::string& message) {
    // Twelve zero bytes stand where the reader expects storage header bytes ahead of the message.
    std::istringstream in(std::string(12, '\0') + message);
    Header header;
    EXPECT_TRUE(header.read(in, true));
    return header.extended().arguments().empty() ? std::string() : header.extended().arguments()[0]->toString();
}

// Every thread's records once each and in its own order; counters running
// on by one from record to record.
void expectComplete(const std::vector<std::string>& messages) {
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::map<std::string, int> next;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // Byte 1 is the counter, so record 256 carries 0 again. Counting from 0 needs a sink and
        // stream that have logged nothing before.
        EXPECT_EQ(static_cast<unsigned char>(messages[i][1]), i % 256);
        const std::string text = textOf(messages[i]);
        const std::size_t blank = text.find(' ');
        ASSERT_NE(blank, std::string::npos) << text;
        const std::string thread = text.substr(0, blank);
        // For "t2 17" the map must hold 17 under "t2", then moves on to 18. A new key starts at 0,
        // so a lost, repeated or swapped record shows up here.
        EXPECT_EQ(std::stoi(text.substr(blank + 1)), next[thread]++) << text;
    }
}

class DltSinkThreads : public ze::test::RecordedLogTest {
protected:
    boost::shared_ptr<Anchor> m_Anchor = boost::make_shared<Anchor>(Anchor{"sink.threads", "THR1", {}});
};

}  // namespace

TEST_F(DltSinkThreads, TheStreamSinkTakesRecordsFromManyThreads) {
    g_Records.clear();
    auto queue = boost::make_shared<LogContentQueue>(10);
    LogCallbackStream stream(queue, &collect);
    DltStreamLogger sink(queue);
    logFromThreads([&](const std::string& text) { sink.logText(m_Anchor, text, "", kLevelWarn, 1, nullptr); });
    expectComplete(g_Records);
}

TEST_F(DltSinkThreads, TheDaemonSinkTakesRecordsFromManyThreads) {
    const std::string path = std::string(ZE_TEST_BINARY_DIR) + "/sink_threads_" + std::to_string(getpid());
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // The read end is opened before the sink exists: opening a FIFO for writing without a reader
    // either blocks or fails with ENXIO.
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    DltDaemonLogger sink(path);
    std::string bytes;
    std::atomic<bool> done{false};
    std::thread drain([&] {
        char block[65536];
        for (;;) {
            // The flag is read before draining, not after. Once it is seen set, all logging has
            // ended, so the reads that follow find the last bytes.
            const bool last = done.load();
            ssize_t n;
            while ((n = read(reader, block, sizeof block)) > 0) {
                bytes.append(block, static_cast<std::size_t>(n));
            }
            if (last) {
                return;
            }
            std::this_thread::yield();
        }
    });
    logFromThreads([&](const std::string& text) { sink.logText(m_Anchor, text, "", kLevelWarn, 1, nullptr); });
    done.store(true);
    drain.join();
    close(reader);
    unlink(path.c_str());

    std::vector<std::string> messages;
    std::size_t at = 0;
    while (at + 12 <= bytes.size()) {
        ASSERT_EQ(bytes.substr(at, 4), "DUH\x01");
        // The length has its high byte first and counts from byte 8, where the message begins.
        // With 0x00 0x40 the message is 64 bytes and the next record starts 72 bytes on.
        const std::size_t length =
            (static_cast<unsigned char>(bytes[at + 10]) << 8) | static_cast<unsigned char>(bytes[at + 11]);
        messages.push_back(bytes.substr(at + 8, length));
        at += 8 + length;
    }
    EXPECT_EQ(at, bytes.size());
    // Lost records leave gaps in the threads' numbers, so then only the total can be checked.
    if (sink.getLostCount() == 0) {
        expectComplete(messages);
    } else {
        // A full FIFO loses whole records only.
        EXPECT_EQ(messages.size() + sink.getLostCount(), static_cast<std::size_t>(kThreads * kPerThread));
    }
}
