// The exported allocation functions with the host's per-thread hook, as the
// library runs inside a host that provides it. This program links the
// allocation functions first, so every allocation of the process, the test
// framework's included, goes through them.
//
// Not built with the sanitizers: they replace malloc and free with their
// own, and these definitions would fight theirs.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "memory/AllocStatistic.h"
#include "memory/AllocStatisticLog.pb.h"
#include "memory/AllocationExports.h"
#include "memory/GlobalAlloc_GLibC.h"

using namespace ze::base::memory;

namespace {

// The host's per-thread records, from a pool that needs no allocation.
struct HostRecord {
    char m_HostPart[kAllocStatisticOffset];
    AllocStatistic m_Statistic;
};
static_assert(offsetof(HostRecord, m_Statistic) == kAllocStatisticOffset, "host record layout");

constexpr int kPoolSize = 16;
HostRecord g_Pool[kPoolSize];
std::atomic<int> g_Taken{0};
std::atomic<int> g_HookCalls{0};
// The threads of the process before the tests begin (the main thread among
// them) get no statistic: the hook declines until a test enables it.
std::atomic<bool> g_HookEnabled{false};

// Through pointers the compiler cannot see through, so that no allocation
// of a test is folded away.
void* (*volatile g_Malloc)(size_t) = &malloc;
void* (*volatile g_Calloc)(size_t, size_t) = &calloc;
void* (*volatile g_Realloc)(void*, size_t) = &realloc;
void (*volatile g_Free)(void*) = &free;

struct Totals {
    uint32_t allocs, frees;
    uint64_t allocBytes, freeBytes;
};

template <class Statistic>
Totals totals(const Statistic& s) {
    return {s.getAllocCount(), s.getFreeCount(), s.getAllocBytes(), s.getFreeBytes()};
}

Totals processTotals() { return totals(ProcessAllocStatistic::instance()); }

// The statistic the hook handed to the calling thread, or null.
thread_local AllocStatistic* t_Mine = nullptr;

// Runs body on a fresh thread whose first allocation gets a statistic.
template <class Body>
void onThreadWithStatistic(Body body) {
    g_HookEnabled = true;
    std::thread thread(body);
    thread.join();
}

}  // namespace

extern "C" void* thrmem_createAllocStatistic(void) {
    g_HookCalls.fetch_add(1);
    if (!g_HookEnabled.load()) {
        return nullptr;
    }
    const int index = g_Taken.fetch_add(1);
    if (index >= kPoolSize) {
        return nullptr;
    }
    t_Mine = &g_Pool[index].m_Statistic;
    return &g_Pool[index];
}

TEST(AllocationExports, OneMallocIsOneCountedAllocation) {
    const Totals before = processTotals();
    void* block = g_Malloc(100);
    ASSERT_NE(block, nullptr);
    const size_t usable = malloc_usable_size(block);
    const Totals during = processTotals();
    EXPECT_EQ(during.allocs, before.allocs + 1);
    EXPECT_EQ(during.allocBytes, before.allocBytes + usable);
    EXPECT_GE(usable, 100u);
    g_Free(block);
    const Totals after = processTotals();
    EXPECT_EQ(after.allocs, before.allocs + 1);
    EXPECT_EQ(after.frees, before.frees + 1);
    EXPECT_EQ(after.freeBytes, before.freeBytes + usable);
    g_Free(nullptr);
    EXPECT_EQ(processTotals().frees, after.frees);
}

TEST(AllocationExports, ZeroBytesCountTheirUsableSize) {
    const Totals before = processTotals();
    void* block = g_Malloc(0);
    ASSERT_NE(block, nullptr);  // glibc answers a minimal block
    EXPECT_EQ(processTotals().allocBytes, before.allocBytes + malloc_usable_size(block));
    g_Free(block);
}

TEST(AllocationExports, CallocZeroesAndRefusesOverflowingProducts) {
    const Totals before = processTotals();
    // A block that held something before, so zeroing is visible.
    char* dirty = static_cast<char*>(g_Malloc(64));
    std::memset(dirty, 0x5a, 64);
    g_Free(dirty);
    auto* block = static_cast<unsigned char*>(g_Calloc(8, 8));
    ASSERT_NE(block, nullptr);
    const size_t usable = malloc_usable_size(block);
    for (size_t i = 0; i < usable; ++i) {
        ASSERT_EQ(block[i], 0) << i;
    }
    EXPECT_EQ(processTotals().allocs, before.allocs + 2);
    g_Free(block);

    const Totals afterFree = processTotals();
    const size_t max = std::numeric_limits<size_t>::max();
    // 2 to the half of the bits: (half + 1) squared no longer fits.
    const size_t half = size_t{1} << (sizeof(size_t) * 4);
    const struct {
        size_t count, size;
    } overflowing[] = {{max / 2 + 1, 2}, {2, max / 2 + 1}, {max, max}, {half + 1, half + 1}};
    for (const auto& c : overflowing) {
        errno = 0;
        EXPECT_EQ(g_Calloc(c.count, c.size), nullptr) << c.count << " x " << c.size;
        EXPECT_EQ(errno, ENOMEM);
    }
    const Totals after = processTotals();
    EXPECT_EQ(after.allocs, afterFree.allocs);
    EXPECT_EQ(after.allocBytes, afterFree.allocBytes);
}

TEST(AllocationExports, ReallocKeepsTheTotalsRight) {
    const Totals start = processTotals();
    // realloc(null, n) is malloc(n).
    char* block = static_cast<char*>(g_Realloc(nullptr, 40));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "forty", 6);
    const size_t first = malloc_usable_size(block);
    EXPECT_EQ(processTotals().allocs, start.allocs + 1);

    // Growing far moves or resizes the block: the old size is released, the
    // new one allocated, the content kept.
    char* grown = static_cast<char*>(g_Realloc(block, 100000));
    ASSERT_NE(grown, nullptr);
    EXPECT_STREQ(grown, "forty");
    const size_t second = malloc_usable_size(grown);
    Totals now = processTotals();
    EXPECT_EQ(now.allocs, start.allocs + 2);
    EXPECT_EQ(now.frees, start.frees + 1);
    EXPECT_EQ(now.allocBytes, start.allocBytes + first + second);
    EXPECT_EQ(now.freeBytes, start.freeBytes + first);

    // A request the C library refuses leaves the block valid and the totals
    // as they were.
    errno = 0;
    EXPECT_EQ(g_Realloc(grown, std::numeric_limits<size_t>::max() - 4096), nullptr);
    EXPECT_STREQ(grown, "forty");
    Totals unchanged = processTotals();
    EXPECT_EQ(unchanged.allocs, now.allocs);
    EXPECT_EQ(unchanged.frees, now.frees);
    EXPECT_EQ(unchanged.allocBytes, now.allocBytes);

    // realloc(p, 0) frees p and answers null.
    EXPECT_EQ(g_Realloc(grown, 0), nullptr);
    now = processTotals();
    EXPECT_EQ(now.frees, start.frees + 2);
    EXPECT_EQ(now.allocBytes - start.allocBytes, now.freeBytes - start.freeBytes);
}

TEST(AllocationExports, ABlockIsDebitedToTheThreadThatAllocatedIt) {
    void* block = nullptr;
    AllocStatistic* allocator = nullptr;
    size_t usable = 0;
    onThreadWithStatistic([&] {
        block = g_Malloc(24);
        allocator = t_Mine;
        usable = malloc_usable_size(block);
    });
    ASSERT_NE(allocator, nullptr);
    const Totals allocated = totals(*allocator);
    EXPECT_GE(allocated.allocs, 1u);
    // The trailer sits behind the bytes asked for.
    EXPECT_GE(usable, 24 + kTrailerSize);

    AllocStatistic* releaser = nullptr;
    Totals releaserBefore{};
    onThreadWithStatistic([&] {
        // Something of its own first, so that this thread has a statistic.
        g_Free(g_Malloc(8));
        releaser = t_Mine;
        releaserBefore = totals(*releaser);
        g_Free(block);
    });
    ASSERT_NE(releaser, nullptr);
    ASSERT_NE(releaser, allocator);
    const Totals after = totals(*allocator);
    EXPECT_EQ(after.frees, allocated.frees + 1);
    EXPECT_EQ(after.freeBytes, allocated.freeBytes + usable);
    const Totals releaserAfter = totals(*releaser);
    EXPECT_EQ(releaserAfter.frees, releaserBefore.frees);
    EXPECT_EQ(releaserAfter.freeBytes, releaserBefore.freeBytes);
}

TEST(AllocationExports, TrailersFollowReallocAndSpareOlderBlocks) {
    // Made on this thread, which has no statistic: no trailer.
    void* untracked = g_Malloc(48);
    void* moved = nullptr;
    size_t movedUsable = 0;
    AllocStatistic* owner = nullptr;
    onThreadWithStatistic([&] {
        void* small = g_Malloc(0);  // the trailer alone
        EXPECT_GE(malloc_usable_size(small), kTrailerSize);
        owner = t_Mine;
        const Totals before = totals(*owner);
        g_Free(untracked);  // only the process-wide statistic hears of it
        EXPECT_EQ(totals(*owner).frees, before.frees);

        moved = g_Realloc(small, 50000);
        movedUsable = malloc_usable_size(moved);
        const Totals after = totals(*owner);
        EXPECT_EQ(after.allocs, before.allocs + 1);
        EXPECT_EQ(after.frees, before.frees + 1);
    });
    ASSERT_NE(owner, nullptr);
    const Totals before = totals(*owner);
    g_Free(moved);  // on another thread: still the owner's
    EXPECT_EQ(totals(*owner).frees, before.frees + 1);
    EXPECT_EQ(totals(*owner).freeBytes - before.freeBytes, movedUsable);
}

TEST(AllocationExports, AThreadTheHookDeclinesIsNeverAskedAgain) {
    g_HookEnabled = false;
    int calls = 0;
    std::thread thread([&] {
        const int first = g_HookCalls.load();
        for (int i = 0; i < 10; ++i) {
            g_Free(g_Malloc(16));
        }
        calls = g_HookCalls.load() - first;
        EXPECT_EQ(t_Mine, nullptr);
    });
    thread.join();
    // The thread's first allocation (perhaps inside the thread library, before
    // the body ran) asked once.
    EXPECT_LE(calls, 1);
}

TEST(AllocationExports, TheCountsBecomeARecordBesideTheHeapReport) {
    void* block = g_Malloc(1000);
    NAllocStatisticLog::AllocStatisticDump dump;
    ASSERT_TRUE(detail::GlobalAlloc_GLibC::instance().collect(dump));
    g_Free(block);
    ASSERT_EQ(dump.buffer_size(), 2);
    const auto& counters = dump.buffer(0);
    EXPECT_EQ(counters.name(), "GlobalAlloc");
    EXPECT_EQ(counters.kind(), NAllocStatisticLog::AllocStatisticBuffer::KIND_ABSOLUTE);
    EXPECT_EQ(counters.instance(), reinterpret_cast<uintptr_t>(&ProcessAllocStatistic::instance()));
    EXPECT_GT(counters.alloc_count(), counters.free_count());
    EXPECT_GE(counters.active(), 1000u);
    const auto& heap = dump.buffer(1);
    EXPECT_EQ(heap.name(), "malloc_info");
    EXPECT_GE(heap.active(), counters.active());
    EXPECT_GE(heap.max(), heap.active());
}
