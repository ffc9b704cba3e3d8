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
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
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

// The processor time of `threads` threads at once per pair: time the
// machine's other load takes from them is not counted, contention between
// them is.
double nsPerPair(Malloc allocate, Free release, int threads) {
    std::vector<double> spent(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([=, &spent] {
            const double start = threadCpuNs();
            run(allocate, release);
            spent[static_cast<size_t>(t)] = threadCpuNs() - start;
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    double total = 0;
    for (double ns : spent) {
        total += ns;
    }
    return total / (static_cast<double>(kRepeats) * kLive * threads);
}

void compare(const char* label, int threads, int rounds) {
    // Warm-up, then the two taking turns within each round.
    nsPerPair(g_Bare, g_BareFree, threads);
    nsPerPair(g_Accounted, g_AccountedFree, threads);
    ze::test::BenchRounds bare(std::string(label) + ", C library");
    ze::test::BenchRounds accounted(std::string(label) + ", accounted");
    for (int i = 0; i < rounds; ++i) {
        double b = 0;
        double a = 0;
        for (int turn = 0; turn < kTurns; ++turn) {
            b += nsPerPair(g_Bare, g_BareFree, threads);
            a += nsPerPair(g_Accounted, g_AccountedFree, threads);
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
