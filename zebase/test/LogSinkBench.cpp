// Records per second into the DLT sinks, side by side with writing the same
// bytes bare: the file sink (storage headers, flushed after every record as
// it is) against fwrite of the same records, buffered and flushed alike; the
// stream sink into a callback (encoding and queue without any I/O); and the
// daemon sink into a FIFO that a thread drains. File figures are the best of
// three interleaved rounds. Build in release and run:
//   build/release/zebase/test/zebase_log_sink_bench [records]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "log/DltDaemonLogger.h"
#include "log/DltStreamLogger.h"
#include "log/DltTender.pb.h"
#include "log/LogBag.h"
#include "log/LogCallbackStream.h"
#include "log/LogContentQueue.h"
#include "log/LogFileStream.h"
#include "log/LogHelper.h"

using namespace ze::base::log;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;

double perSecond(long count, Clock::duration elapsed) {
    return static_cast<double>(count) / std::chrono::duration<double>(elapsed).count();
}

template <typename F>
double rate(long count, F&& body) {
    const auto start = Clock::now();
    for (long i = 0; i < count; ++i) {
        body(i);
    }
    return perSecond(count, Clock::now() - start);
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The records of a storage file, each with its storage header.
std::vector<std::string> splitRecords(const std::string& file) {
    std::vector<std::string> records;
    std::size_t at = 0;
    while (at + 20 <= file.size()) {
        const std::size_t length =
            (static_cast<unsigned char>(file[at + 18]) << 8) | static_cast<unsigned char>(file[at + 19]);
        records.push_back(file.substr(at, 16 + length));
        at += 16 + length;
    }
    return records;
}

void ignore(const char*, int) {}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
    LogHelper::setOutput(kDefaultMask);
    LogBag::setEcuId("ECU1");
    LogBag::setApplicationId("BNCH");
    char dirTemplate[] = "/tmp/ze_log_sink_bench.XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (dir == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string filePath = std::string(dir) + "/sink.dlt";
    const std::string barePath = std::string(dir) + "/bare.dlt";

    auto anchor = boost::make_shared<Anchor>();
    anchor->m_Name = "bench::Positioning";
    anchor->m_Id = "BNC1";
    NDltTender::DltTender tender = LogHelper::makeTender();
    const std::string text = "step 1234 took 5 ms";
    const auto logInto = [&](IMessageLogger& sink) {
        return [&](long i) { sink.logText(anchor, text, "", kLevelDebug, static_cast<uint32_t>(i), &tender); };
    };

    const auto fileSink = [&] {
        auto queue = boost::make_shared<LogContentQueue>(10000);
        LogFileStream file(queue, filePath, true);
        DltStreamLogger sink(queue);
        return rate(count, logInto(sink));
    };
    double fileRate = fileSink();
    const std::vector<std::string> records = splitRecords(readAll(filePath));
    if (records.size() != static_cast<std::size_t>(count)) {
        std::fprintf(stderr, "file holds %zu records, not %ld\n", records.size(), count);
        return 1;
    }

    // The same bytes, bare.
    const auto bare = [&](bool flushEach) {
        std::FILE* out = std::fopen(barePath.c_str(), "wb");
        const double r = rate(count, [&](long i) {
            const std::string& record = records[static_cast<std::size_t>(i)];
            std::fwrite(record.data(), 1, record.size(), out);
            if (flushEach) {
                std::fflush(out);
            }
        });
        std::fclose(out);
        return r;
    };
    // The machine is shared: the best of interleaved rounds.
    double bareBuffered = 0;
    double bareFlushed = 0;
    for (int round = 0; round < kRounds; ++round) {
        bareFlushed = std::max(bareFlushed, bare(true));
        bareBuffered = std::max(bareBuffered, bare(false));
        if (round > 0) {
            fileRate = std::max(fileRate, fileSink());
        }
    }

    // Stream sink without I/O.
    double callbackRate = 0;
    {
        auto queue = boost::make_shared<LogContentQueue>(10000);
        LogCallbackStream callback(queue, &ignore);
        DltStreamLogger sink(queue);
        callbackRate = rate(count, logInto(sink));
    }

    // Daemon sink into a FIFO a thread drains.
    const std::string fifo = std::string(dir) + "/dlt";
    mkfifo(fifo.c_str(), 0600);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    std::atomic<bool> done{false};
    std::thread drain([&] {
        char block[65536];
        while (!done.load()) {
            if (read(reader, block, sizeof block) <= 0) {
                std::this_thread::yield();
            }
        }
    });
    double daemonRate = 0;
    uint32_t daemonLost = 0;
    {
        DltDaemonLogger sink(fifo);
        daemonRate = rate(count, logInto(sink));
        daemonLost = sink.getLostCount();
    }
    done.store(true);
    drain.join();
    close(reader);

    const double recordBytes = static_cast<double>(readAll(filePath).size()) / static_cast<double>(count);
    std::printf("%ld records of %.0f bytes (text \"%s\"), records per second:\n", count, recordBytes, text.c_str());
    std::printf("  file sink (flushed each record)      %12.0f\n", fileRate);
    std::printf("  bare fwrite + fflush each record     %12.0f   file sink at %.2fx its time\n", bareFlushed,
                bareFlushed / fileRate);
    std::printf("  bare fwrite, buffered                %12.0f   file sink at %.2fx its time\n", bareBuffered,
                bareBuffered / fileRate);
    std::printf("  stream sink into a callback (no I/O) %12.0f\n", callbackRate);
    std::printf("  daemon sink into a drained FIFO      %12.0f   (%u lost to a full FIFO)\n", daemonRate, daemonLost);

    unlink(filePath.c_str());
    unlink(barePath.c_str());
    unlink(fifo.c_str());
    rmdir(dir);
    return 0;
}
