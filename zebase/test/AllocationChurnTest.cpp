// The process-wide allocation totals while threads come and go, as in a
// host without any hook: every thread counts into a slot of its own, which
// it gives back when it ends. This program links the allocation functions
// first, so every allocation of the process goes through them.
//
// Not built with the sanitizers: they replace malloc and free with their
// own, and these definitions would fight theirs.
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "memory/AllocStatistic.h"
#include "test/Countdown.h"

using ze::base::memory::ProcessAllocStatistic;

namespace {

void* (*volatile g_Malloc)(size_t) = &malloc;
void (*volatile g_Free)(void*) = &free;

struct Totals {
    uint64_t allocs, frees, allocBytes, freeBytes;
};

Totals processTotals() {
    const ProcessAllocStatistic& s = ProcessAllocStatistic::instance();
    return {s.getAllocCount(), s.getFreeCount(), s.getAllocBytes(), s.getFreeBytes()};
}

// What each thread allocates and frees itself: large enough that a lost or
// doubled thread stands far out of what starting a thread allocates.
constexpr int kBlocksPerThread = 4;
constexpr size_t kBlockSize = 50000;
// Allowance per thread for the thread library's own allocations.
constexpr uint64_t kNoiseAllocs = 16;
constexpr uint64_t kNoiseBytes = 4096;

struct Work {
    std::atomic<uint64_t> usable{0};  // sum of the usable sizes allocated
    std::atomic<int> ownSlots{0};     // threads that counted into a slot of their own
    ze::test::Countdown* allocated = nullptr;
    ze::test::Countdown* release = nullptr;
};

// Allocates, waits until the whole wave has, frees and ends.
void* threadBody(void* argument) {
    auto* work = static_cast<Work*>(argument);
    void* blocks[kBlocksPerThread];
    uint64_t usable = 0;
    for (void*& block : blocks) {
        block = g_Malloc(kBlockSize);
        usable += malloc_usable_size(block);
    }
    work->usable.fetch_add(usable);
    if (ProcessAllocStatistic::instance().ownsSlot()) {
        work->ownSlots.fetch_add(1);
    }
    work->allocated->countDown();
    (void)work->release->wait();
    for (void* block : blocks) {
        g_Free(block);
    }
    return nullptr;
}

// Small stacks: several hundred threads at once fit a 32-bit address space.
bool startThread(pthread_t& thread, Work& work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 128 * 1024);
    const bool started = pthread_create(&thread, &attributes, &threadBody, &work) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

// One wave: `threads` threads alive at once, all ended (joined) on return.
// False when one could not start or the wave did not come together.
bool runWave(int threads, Work& work) {
    ze::test::Countdown allocated(threads);
    ze::test::Countdown release(1);
    work.allocated = &allocated;
    work.release = &release;
    std::vector<pthread_t> handles(static_cast<size_t>(threads));
    int started = 0;
    while (started < threads && startThread(handles[static_cast<size_t>(started)], work)) {
        ++started;
    }
    const bool together = started == threads && allocated.wait();
    release.countDown();
    for (int i = 0; i < started; ++i) {
        pthread_join(handles[static_cast<size_t>(i)], nullptr);
    }
    return together;
}

}  // namespace

// Threads in waves, far more of them than there are slots: every ended
// thread's slot goes to a later one, whose counts add to what it holds; a
// wave larger than the slots shares one for the threads beyond. Either way
// each thread's allocations are counted once, what ended threads counted
// never leaves the totals, and once a wave has ended its slots are free.
TEST(AllocationChurn, ThreadsComingAndGoingAreCountedOnceAndGiveTheirSlotsBack) {
    const int slots = static_cast<int>(ProcessAllocStatistic::kThreadSlots);
    const struct {
        int threads, waves;
    } cases[] = {{25, 40}, {slots + 44, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.waves << " waves of " << c.threads << " threads");
        Work work;
        const Totals before = processTotals();
        Totals last = before;
        for (int wave = 0; wave < c.waves; ++wave) {
            ASSERT_TRUE(runWave(c.threads, work)) << wave;
            const Totals now = processTotals();
            ASSERT_GE(now.allocs, last.allocs) << wave;
            ASSERT_GE(now.allocBytes, last.allocBytes) << wave;
            ASSERT_GE(now.freeBytes, last.freeBytes) << wave;
            last = now;
        }
        const uint64_t threads = static_cast<uint64_t>(c.threads) * static_cast<uint64_t>(c.waves);
        const uint64_t blocks = threads * kBlocksPerThread;
        const uint64_t usable = work.usable.load();
        const Totals after = processTotals();
        EXPECT_GE(after.allocs - before.allocs, blocks);
        EXPECT_LE(after.allocs - before.allocs, blocks + threads * kNoiseAllocs);
        EXPECT_GE(after.frees - before.frees, blocks);
        EXPECT_LE(after.frees - before.frees, blocks + threads * kNoiseAllocs);
        EXPECT_GE(after.allocBytes - before.allocBytes, usable);
        EXPECT_LE(after.allocBytes - before.allocBytes, usable + threads * kNoiseBytes);
        EXPECT_GE(after.freeBytes - before.freeBytes, usable);
        EXPECT_LE(after.freeBytes - before.freeBytes, usable + threads * kNoiseBytes);
        // The process's other threads (the main one) hold a few slots.
        EXPECT_LE(work.ownSlots.load(), std::min(c.threads, slots) * c.waves);
        EXPECT_GE(work.ownSlots.load(), std::min(c.threads, slots - 8) * c.waves);
        // A thread after them all has a slot of its own again.
        Work single;
        ASSERT_TRUE(runWave(1, single));
        EXPECT_EQ(single.ownSlots.load(), 1);
    }
}
