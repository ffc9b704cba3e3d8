#pragma once

// CountingModel: an allocation model (ze::core::memory::Model) that counts
// its blocks, so that a test can check that every framework allocation was
// given back, and through the model that took it. It can be told to fail.
//
// Threads: every operation from any thread.
//
// Example:
//   ze::test::CountingModel model;
//   { auto p = ze::core::memory::makeRefCounted<int>(&model, 7); }
//   EXPECT_EQ(model.live(), 0);

#include <stdlib.h>

#include <atomic>
#include <cstddef>

#include "core/memory/Model.h"

namespace ze::test {

class CountingModel final : public ze::core::memory::Model {
public:
    void* allocate(std::size_t size, std::size_t alignment) override {
        if (m_Failing.load()) {
            return nullptr;
        }
        void* block = nullptr;
        const std::size_t align = alignment < sizeof(void*) ? sizeof(void*) : alignment;
        if (posix_memalign(&block, align, size) != 0) {
            return nullptr;
        }
        m_Allocations.fetch_add(1);
        m_LastAlignment.store(alignment);
        return block;
    }
    void free(void* block) override {
        if (block != nullptr) {
            m_Frees.fetch_add(1);
            ::free(block);
        }
    }

    int allocations() const { return m_Allocations.load(); }
    int frees() const { return m_Frees.load(); }
    int live() const { return m_Allocations.load() - m_Frees.load(); }
    std::size_t lastAlignment() const { return m_LastAlignment.load(); }
    void setFailing(bool failing) { m_Failing.store(failing); }

private:
    std::atomic<int> m_Allocations{0};
    std::atomic<int> m_Frees{0};
    std::atomic<std::size_t> m_LastAlignment{0};
    std::atomic<bool> m_Failing{false};
};

}  // namespace ze::test
