#include "memory/AllocationExports.h"

#include <errno.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "memory/AllocStatistic.h"

// The C library's own entries; glibc exports them under these names. They
// throw nothing: said so, the calls need no unwinding around them and the
// release can end in a jump to the C library's.
extern "C" {
void* __libc_malloc(size_t size) noexcept;
void __libc_free(void* block) noexcept;
void* __libc_realloc(void* block, size_t size) noexcept;
}

namespace ze::base::memory {

namespace {

struct ThreadState {
    AllocStatistic* m_Statistic;
    // Set while the host's hook runs (its own allocations must not ask
    // again) and for good once it declined.
    bool m_Creating;
};

// Initial-exec: the general model may allocate a thread's block lazily, with
// malloc, from inside malloc.
__thread ThreadState t_State __attribute__((tls_model("initial-exec"))) = {nullptr, false};

constexpr std::size_t kAlignment = alignof(std::max_align_t);

uintptr_t tagOf(const void* block) { return reinterpret_cast<uintptr_t>(block) ^ kTrailerTag; }

// The thread's statistic, created through the host's hook on first use;
// null without hook, while it runs, or once it declined.
AllocStatistic* threadStatistic() {
    if (thrmem_createAllocStatistic == nullptr) {
        return nullptr;
    }
    ThreadState& state = t_State;
    if (state.m_Creating) {
        return nullptr;
    }
    if (state.m_Statistic == nullptr) {
        state.m_Creating = true;
        void* record = thrmem_createAllocStatistic();
        if (record == nullptr) {
            return nullptr;
        }
        state.m_Creating = false;
        // Through void*: the host's record is aligned for it.
        void* statistic = static_cast<char*>(record) + kAllocStatisticOffset;
        state.m_Statistic = static_cast<AllocStatistic*>(statistic);
    }
    return state.m_Statistic;
}

// The size that leaves room for the trailer behind size bytes; false when it
// does not fit in size_t.
bool withTrailer(std::size_t size, std::size_t& total) {
    if (size > std::numeric_limits<std::size_t>::max() - (kAlignment - 1) - kTrailerSize) {
        return false;
    }
    total = ((size + kAlignment - 1) & ~(kAlignment - 1)) + kTrailerSize;
    return true;
}

void writeTrailer(void* block, std::size_t usable, AllocStatistic* owner) {
    const uintptr_t words[2] = {tagOf(block), reinterpret_cast<uintptr_t>(owner)};
    std::memcpy(static_cast<char*>(block) + usable - kTrailerSize, words, kTrailerSize);
}

// The statistic named by the block's trailer, or null when it has none.
AllocStatistic* trailerOwner(const void* block, std::size_t usable) {
    if (usable <= kTrailerSize) {
        return nullptr;
    }
    uintptr_t words[2];
    std::memcpy(words, static_cast<const char*>(block) + usable - kTrailerSize, kTrailerSize);
    return words[0] == tagOf(block) ? reinterpret_cast<AllocStatistic*>(words[1]) : nullptr;
}

// With the host's per-thread hook: the block may get a trailer naming its
// thread's statistic. Out of line, so that the common path without the hook
// stays short.
__attribute__((noinline)) void* allocateForThread(std::size_t size, bool zero) {
    AllocStatistic* owner = threadStatistic();
    std::size_t total = size;
    if (owner != nullptr && !withTrailer(size, total)) {
        errno = ENOMEM;
        return nullptr;
    }
    void* block = __libc_malloc(total);
    if (block == nullptr) {
        return nullptr;
    }
    const std::size_t usable = malloc_usable_size(block);
    ProcessAllocStatistic::instance().addAlloc(block, usable);
    if (zero) {
        std::memset(block, 0, usable);
    }
    if (owner != nullptr) {
        writeTrailer(block, usable, owner);
        owner->addAlloc(block, usable);
    }
    return block;
}

__attribute__((always_inline)) inline void* allocate(std::size_t size, bool zero) {
    if (__builtin_expect(thrmem_createAllocStatistic != nullptr, 0)) {
        return allocateForThread(size, zero);
    }
    void* block = __libc_malloc(size);
    if (__builtin_expect(block == nullptr, 0)) {
        return nullptr;
    }
    const std::size_t usable = malloc_usable_size(block);
    ProcessAllocStatistic::instance().addAlloc(block, usable);
    if (zero) {
        std::memset(block, 0, usable);
    }
    return block;
}

// With the host's per-thread hook: the block's thread, when its trailer
// names one, is debited too.
__attribute__((noinline)) void debitOwner(void* block, std::size_t usable) {
    if (AllocStatistic* owner = trailerOwner(block, usable)) {
        owner->addFree(block, usable);
        // A second look at these bytes must find no tag.
        std::memset(static_cast<char*>(block) + usable - kTrailerSize, 0, kTrailerSize);
    }
}

__attribute__((always_inline)) inline void release(void* block) {
    if (block == nullptr) {
        return;
    }
    const std::size_t usable = malloc_usable_size(block);
    ProcessAllocStatistic::instance().addFree(block, usable);
    if (__builtin_expect(thrmem_createAllocStatistic != nullptr, 0)) {
        debitOwner(block, usable);
    }
    __libc_free(block);
}

void* reallocate(void* block, std::size_t size) {
    if (block == nullptr) {
        return allocate(size, false);
    }
    if (size == 0) {
        release(block);
        return nullptr;
    }
    const std::size_t oldUsable = malloc_usable_size(block);
    AllocStatistic* oldOwner = nullptr;
    AllocStatistic* newOwner = nullptr;
    std::size_t total = size;
    if (thrmem_createAllocStatistic != nullptr) {
        oldOwner = trailerOwner(block, oldUsable);
        newOwner = threadStatistic();
        if (newOwner != nullptr && !withTrailer(size, total)) {
            errno = ENOMEM;
            return nullptr;
        }
    }
    void* moved = __libc_realloc(block, total);
    if (moved == nullptr) {
        return nullptr;
    }
    const std::size_t newUsable = malloc_usable_size(moved);
    if (moved != block || newUsable != oldUsable) {
        ProcessAllocStatistic::instance().addFree(block, oldUsable);
        if (oldOwner != nullptr) {
            oldOwner->addFree(block, oldUsable);
        }
        ProcessAllocStatistic::instance().addAlloc(moved, newUsable);
        if (newOwner != nullptr) {
            writeTrailer(moved, newUsable, newOwner);
            newOwner->addAlloc(moved, newUsable);
        }
    }
    return moved;
}

}  // namespace

}  // namespace ze::base::memory

extern "C" {

void* malloc(size_t size) noexcept {
    if (__builtin_expect(memtracker_malloc != nullptr, 0)) {
        return memtracker_malloc(size);
    }
    return ze::base::memory::allocate(size, false);
}

void* calloc(size_t count, size_t size) noexcept {
    if (__builtin_expect(memtracker_calloc != nullptr, 0)) {
        return memtracker_calloc(count, size);
    }
    if (size != 0 && count > std::numeric_limits<size_t>::max() / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return ze::base::memory::allocate(count * size, true);
}

void* realloc(void* block, size_t size) noexcept {
    if (__builtin_expect(memtracker_realloc != nullptr, 0)) {
        return memtracker_realloc(block, size);
    }
    return ze::base::memory::reallocate(block, size);
}

void free(void* block) noexcept {
    if (__builtin_expect(memtracker_free != nullptr, 0)) {
        memtracker_free(block);
        return;
    }
    ze::base::memory::release(block);
}

}  // extern "C"
