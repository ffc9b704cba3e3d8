// Allocation and release through the memory accounting against the bare C
// library, in one run: the same mixed sizes, once through the exported
// malloc and free and once through __libc_malloc and __libc_free, on one
// thread and on four at once. Prints nanoseconds per pair and the ratio.
//
//   build/release/zebase/test/zebase_alloc_bench
#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "memory/AllocStatistic.h"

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
constexpr int kRounds = 40000;
constexpr size_t kSizes[8] = {16, 24, 40, 64, 100, 200, 512, 1000};

// kRounds times: kLive blocks of mixed sizes, then all released (as
// containers and strings do), so both the fast path and the arena work.
void run(Malloc allocate, Free release) {
    void* blocks[kLive];
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kLive; ++i) {
            blocks[i] = allocate(kSizes[(i + round) & 7]);
        }
        for (int i = 0; i < kLive; ++i) {
            release(blocks[i]);
        }
    }
}

double nsPerPair(Malloc allocate, Free release, int threads) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([=] { run(allocate, release); });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / (static_cast<double>(kRounds) * kLive * threads);
}

void compare(int threads) {
    // Warm-up, then the best of seven runs of each, interleaved (the best
    // is the least disturbed by other load).
    nsPerPair(g_Bare, g_BareFree, threads);
    nsPerPair(g_Accounted, g_AccountedFree, threads);
    double bare = 1e30;
    double accounted = 1e30;
    for (int i = 0; i < 7; ++i) {
        const double b = nsPerPair(g_Bare, g_BareFree, threads);
        const double a = nsPerPair(g_Accounted, g_AccountedFree, threads);
        bare = b < bare ? b : bare;
        accounted = a < accounted ? a : accounted;
    }
    std::printf("%d thread(s): C library %.1f ns, accounted %.1f ns per malloc+free, ratio %.2f\n", threads, bare,
                accounted, accounted / bare);
}

}  // namespace

int main() {
    compare(1);
    compare(4);
    const auto& process = ze::base::memory::ProcessAllocStatistic::instance();
    std::printf("counted: %u allocations, %u releases\n", process.getAllocCount(), process.getFreeCount());
    return 0;
}
