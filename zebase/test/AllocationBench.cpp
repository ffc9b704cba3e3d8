// Allocation and release through the memory accounting against the bare C
// library, in one run: the same mixed sizes, once through the exported
// malloc and free and once through __libc_malloc and __libc_free, on one
// thread and on four at once; then the four threads again after 300
// short-lived threads came and went (each allocated once). The two take
// turns within each round; prints the processor time per pair (summed over
// the threads), min and median over the rounds, and the ratio taken in each
// round. An argument sets the number of rounds (7).
//
//   build/release/zebase/test/zebase_alloc_bench
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "memory/AllocStatistic.h"
#include "test/BenchRounds.h"

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* block);
}

namespace {

using Malloc = void* (*)(size_t);
using Free = void (*)(void*);

// Volatile: the compiler must not fold a malloc and its free away.
Malloc volatile g_Accounted = &malloc;
Free volatile g_AccountedFree = &free;
Malloc volatile g_Bare = &__libc_malloc;
Free volatile g_BareFree = &__libc_free;

constexpr int kLive = 64;
constexpr int kRepeats = 8000;
// Per round, each side runs this many times, the two taking turns.
constexpr int kTurns = 5;
constexpr size_t kSizes[8] = {16, 24, 40, 64, 100, 200, 512, 1000};

// kRepeats times: kLive blocks of mixed sizes, then all released (as
// containers and strings do), so both the fast path and the arena work.
void run(Malloc allocate, Free release) {
    void* blocks[kLive];
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        for (int i = 0; i < kLive; ++i) {
            blocks[i] = allocate(kSizes[(i + repeat) & 7]);
        }
        for (int i = 0; i < kLive; ++i) {
            release(blocks[i]);
        }
    }
}

double threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// `threads` threads that live for a whole comparison, so that the steady
// figures start no threads of their own; each run has all of them allocate
// at once.
class Workers {
public:
    explicit Workers(int threads) : m_Spent(static_cast<size_t>(threads)) {
        for (int t = 0; t < threads; ++t) {
            m_Threads.emplace_back([this, t] { work(static_cast<size_t>(t)); });
        }
    }
    ~Workers() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Over = true;
        }
        m_Go.notify_all();
        for (std::thread& thread : m_Threads) {
            thread.join();
        }
    }

    // The processor time of the threads per pair: time the machine's other
    // load takes from them is not counted, contention between them is.
    double nsPerPair(Malloc allocate, Free release) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Allocate = allocate;
        m_Release = release;
        m_Done = 0;
        ++m_Generation;
        m_Go.notify_all();
        m_Finished.wait(lock, [&] { return m_Done == m_Threads.size(); });
        double total = 0;
        for (double ns : m_Spent) {
            total += ns;
        }
        return total / (static_cast<double>(kRepeats) * kLive * static_cast<double>(m_Threads.size()));
    }

private:
    void work(size_t index) {
        uint64_t seen = 0;
        for (;;) {
            Malloc allocate = nullptr;
            Free release = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_Mutex);
                m_Go.wait(lock, [&] { return m_Over || m_Generation != seen; });
                if (m_Over) {
                    return;
                }
                seen = m_Generation;
                allocate = m_Allocate;
                release = m_Release;
            }
            const double start = threadCpuNs();
            run(allocate, release);
            const double spent = threadCpuNs() - start;
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Spent[index] = spent;
            if (++m_Done == m_Threads.size()) {
                m_Finished.notify_one();
            }
        }
    }

    std::mutex m_Mutex;  // everything below
    std::condition_variable m_Go;
    std::condition_variable m_Finished;
    uint64_t m_Generation = 0;
    Malloc m_Allocate = nullptr;
    Free m_Release = nullptr;
    size_t m_Done = 0;
    bool m_Over = false;
    std::vector<double> m_Spent;
    std::vector<std::thread> m_Threads;
};

void compare(const char* label, int threads, int rounds) {
    Workers workers(threads);
    // Warm-up, then the two taking turns within each round.
    workers.nsPerPair(g_Bare, g_BareFree);
    workers.nsPerPair(g_Accounted, g_AccountedFree);
    ze::test::BenchRounds bare(std::string(label) + ", C library");
    ze::test::BenchRounds accounted(std::string(label) + ", accounted");
    for (int i = 0; i < rounds; ++i) {
        double b = 0;
        double a = 0;
        for (int turn = 0; turn < kTurns; ++turn) {
            b += workers.nsPerPair(g_Bare, g_BareFree);
            a += workers.nsPerPair(g_Accounted, g_AccountedFree);
        }
        bare.add(b / kTurns);
        accounted.add(a / kTurns);
    }
    ze::test::printRow(bare);
    ze::test::printRow(accounted);
    ze::test::printRatio("  ratio accounted / C library", accounted, bare, "at most 1.5");
}

// Threads that allocate once and end, one after another.
void churn(int threads) {
    for (int t = 0; t < threads; ++t) {
        std::thread([] { g_AccountedFree(g_Accounted(100)); }).join();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::printf("malloc+free pairs of mixed sizes, %d rounds: min / median processor ns per pair\n", rounds);
    compare("1 thread", 1, rounds);
    compare("4 threads", 4, rounds);
    churn(300);
    compare("4 threads after 300 came and went", 4, rounds);
    const auto& process = ze::base::memory::ProcessAllocStatistic::instance();
    std::printf("counted: %u allocations, %u releases\n", process.getAllocCount(), process.getFreeCount());
    return 0;
}
