// A host that defines the memory tracker hooks gets every block of the
// framework's default model through them.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "core/memory/InPlace.h"
#include "core/memory/Model.h"

namespace {
std::atomic<int> g_Mallocs{0};
std::atomic<int> g_Frees{0};
}  // namespace

extern "C" void* memtracker_malloc(std::size_t size) {
    g_Mallocs.fetch_add(1);
    return std::malloc(size);
}

extern "C" void memtracker_free(void* block) {
    g_Frees.fetch_add(1);
    std::free(block);
}

TEST(DefaultModel, GoesThroughTheHostsMemoryTracker) {
    const int mallocs = g_Mallocs.load();
    const int frees = g_Frees.load();
    {
        auto counted = ze::core::memory::makeRefCounted<int>(&ze::core::memory::defaultModel(), 1);
        auto job = ze::core::memory::makeExplicit<double>(&ze::core::memory::defaultModel(), 2.0);
        EXPECT_EQ(g_Mallocs.load() - mallocs, 2);
        job.reset();
    }
    EXPECT_EQ(g_Frees.load() - frees, 2);
}
