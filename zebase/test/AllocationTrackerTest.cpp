// A host that brings its own memory tracker takes the exported allocation
// functions over: each hands its call to the tracker and counts nothing.
// This program links the allocation functions first and defines the four
// tracker hooks; not built with the sanitizers, which replace the allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "memory/AllocStatistic.h"
#include "memory/AllocationExports.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<int> g_Mallocs{0};
std::atomic<int> g_Callocs{0};
std::atomic<int> g_Reallocs{0};
std::atomic<int> g_Frees{0};

void* (*volatile g_Malloc)(size_t) = &malloc;
void* (*volatile g_Calloc)(size_t, size_t) = &calloc;
void* (*volatile g_Realloc)(void*, size_t) = &realloc;
void (*volatile g_Free)(void*) = &free;

}  // namespace

extern "C" {
void* memtracker_malloc(size_t size) {
    g_Mallocs.fetch_add(1);
    return __libc_malloc(size);
}
void* memtracker_calloc(size_t count, size_t size) {
    g_Callocs.fetch_add(1);
    return __libc_calloc(count, size);
}
void* memtracker_realloc(void* block, size_t size) {
    g_Reallocs.fetch_add(1);
    return __libc_realloc(block, size);
}
void memtracker_free(void* block) {
    g_Frees.fetch_add(1);
    __libc_free(block);
}
}

TEST(AllocationTracker, TakesEveryCallAndNothingIsCounted) {
    const auto& process = ze::base::memory::ProcessAllocStatistic::instance();
    const int mallocs = g_Mallocs, callocs = g_Callocs, reallocs = g_Reallocs, frees = g_Frees;
    void* a = g_Malloc(10);
    void* b = g_Calloc(3, 4);
    a = g_Realloc(a, 5000);
    g_Free(a);
    g_Free(b);
    EXPECT_EQ(g_Mallocs - mallocs, 1);
    EXPECT_EQ(g_Callocs - callocs, 1);
    EXPECT_EQ(g_Reallocs - reallocs, 1);
    EXPECT_EQ(g_Frees - frees, 2);
    EXPECT_EQ(process.getAllocCount(), 0u);
    EXPECT_EQ(process.getFreeCount(), 0u);
}
