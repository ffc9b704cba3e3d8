#pragma once

// AllocStatistic: counts and bytes of allocations and releases. The exported
// allocation functions keep one for the whole process (ProcessAllocStatistic)
// and, when the host provides a per-thread statistic, one per allocating
// thread in the host's record. Sizes are the usable sizes the C library
// reports, not the sizes asked for.
//
// Threads: a thread's statistic is debited by whichever thread frees its
// blocks, so every update is an atomic read-modify-write with a full barrier;
// no lock is taken. The count and the bytes of one side are two updates: a
// concurrent fill may see a count without its bytes.
//
// The layout is fixed (a host's per-thread record holds one): counts 32-bit,
// sums 64-bit, then the sequence of filled records.
//
// ProcessAllocStatistic: the same totals for the whole process. Every
// allocation of every thread lands here, and one shared set of atomics would
// make all of them contend for one cache line; so each thread counts into a
// slot of its own (claimed at its first allocation, written by it alone,
// without read-modify-write), and the readers add the slots up. A thread
// gives its slot back when it ends; the next thread to claim it counts on
// from the totals it holds, so what ended threads counted stays in the sums,
// exactly once, and threads that come and go never run out of slots. Only
// while more threads live than there are slots do the ones beyond share one
// slot, updated as above, each until a slot comes free. Totals read on a thread include everything that
// thread did before; other threads' latest updates may still be on their
// way.
//
// Example:
//   NAllocStatisticLog::AllocStatisticBuffer record;
//   if (ProcessAllocStatistic::instance().fill(record, "after start")) {
//       printStatistic(std::cout, record);
//   }

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace NAllocStatisticLog {
class AllocStatisticBuffer;
}

namespace ze::base::memory {

class AllocStatistic {
public:
    constexpr AllocStatistic() = default;
    AllocStatistic(const AllocStatistic&) = delete;
    AllocStatistic& operator=(const AllocStatistic&) = delete;

    // Nothing for a null block.
    void addAlloc(const void* block, std::size_t usable) {
        if (block != nullptr) {
            m_AllocCount.fetch_add(1, std::memory_order_seq_cst);
            m_AllocBytes.fetch_add(usable, std::memory_order_seq_cst);
        }
    }
    void addFree(const void* block, std::size_t usable) {
        if (block != nullptr) {
            m_FreeCount.fetch_add(1, std::memory_order_seq_cst);
            m_FreeBytes.fetch_add(usable, std::memory_order_seq_cst);
        }
    }

    // One record of the totals (seq, counts, sums, active, instance and, when
    // not empty, event). False, with nothing set, while nothing was
    // allocated; the sequence advances either way.
    [[nodiscard]] bool fill(NAllocStatisticLog::AllocStatisticBuffer& buffer, const std::string& event);

    // Bytes in use: 0 when more was released than allocated, 4294967295
    // when the difference does not fit in 32 bits.
    uint32_t getActive() const;

    uint32_t getAllocCount() const { return m_AllocCount.load(); }
    uint32_t getFreeCount() const { return m_FreeCount.load(); }
    uint64_t getAllocBytes() const { return m_AllocBytes.load(); }
    uint64_t getFreeBytes() const { return m_FreeBytes.load(); }

private:
    std::atomic<uint32_t> m_AllocCount{0};
    std::atomic<uint32_t> m_FreeCount{0};
    std::atomic<uint64_t> m_AllocBytes{0};
    std::atomic<uint64_t> m_FreeBytes{0};
    std::atomic<uint32_t> m_Sequence{0};
};

// Nothing inside malloc may take a lock, the 64-bit sums included.
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "allocation counters need lock-free atomics");

class ProcessAllocStatistic {
public:
    // Slots of their own for this many threads alive at once; further ones
    // share one.
    static constexpr uint32_t kThreadSlots = 256;

    // Zero from static initialisation on (no constructor runs), so
    // allocations of earlier static initialisers are counted too; never
    // destroyed.
    static ProcessAllocStatistic& instance() { return s_Instance; }

    void addAlloc(const void* block, std::size_t usable);
    void addFree(const void* block, std::size_t usable);

    // As AllocStatistic's, over the sums of all slots; instance is this
    // object's address.
    [[nodiscard]] bool fill(NAllocStatisticLog::AllocStatisticBuffer& buffer, const std::string& event);
    uint32_t getActive() const;

    uint32_t getAllocCount() const;
    uint32_t getFreeCount() const;
    uint64_t getAllocBytes() const;
    uint64_t getFreeBytes() const;

    // Whether the calling thread counts into a slot of its own (false before
    // its first allocation, while every slot is taken, and once its slot
    // went back as it ends).
    static bool ownsSlot();

    // Its own cache line: a slot is written by one thread at a high rate.
    struct alignas(64) Slot {
        std::atomic<uint32_t> m_AllocCount{0};
        std::atomic<uint32_t> m_FreeCount{0};
        std::atomic<uint64_t> m_AllocBytes{0};
        std::atomic<uint64_t> m_FreeBytes{0};
    };

private:
    constexpr ProcessAllocStatistic() = default;

    // Only the slot's thread writes it: a plain read and write of the
    // atomics, which readers on other threads see whole.
    static void add(std::atomic<uint32_t>& count, std::atomic<uint64_t>& bytes, std::size_t usable) {
        count.store(count.load(std::memory_order_relaxed) + 1u, std::memory_order_relaxed);
        bytes.store(bytes.load(std::memory_order_relaxed) + usable, std::memory_order_relaxed);
    }

    // A thread without a slot: it claims a free one (its first allocation,
    // or once one came free), else counts into the shared one with
    // read-modify-writes. Takes no lock and allocates nothing of its own.
    void addAllocWithoutSlot(std::size_t usable);
    void addFreeWithoutSlot(std::size_t usable);
    Slot* claimSlot();
    // When the slot's thread ends: the slot is free for the next thread.
    static void releaseSlot(void* slot);

    static ProcessAllocStatistic s_Instance;

    Slot m_Slots[kThreadSlots];
    Slot m_SharedSlot;
    // One bit per slot, set while a thread holds it.
    static constexpr uint32_t kWords = kThreadSlots / 64;
    static_assert(kThreadSlots % 64 == 0, "whole words of slot bits");
    std::atomic<uint64_t> m_Taken[kWords] = {};
    std::atomic<uint32_t> m_Sequence{0};
};

namespace detail {
// The calling thread's slot, null while it has none. Initial-exec: the
// general model may allocate a thread's block lazily, with malloc.
extern __thread ProcessAllocStatistic::Slot* t_AllocSlot __attribute__((tls_model("initial-exec")));
}  // namespace detail

inline bool ProcessAllocStatistic::ownsSlot() { return detail::t_AllocSlot != nullptr; }

inline void ProcessAllocStatistic::addAlloc(const void* block, std::size_t usable) {
    if (block == nullptr) {
        return;
    }
    Slot* slot = detail::t_AllocSlot;
    if (__builtin_expect(slot != nullptr, 1)) {
        add(slot->m_AllocCount, slot->m_AllocBytes, usable);
    } else {
        addAllocWithoutSlot(usable);
    }
}

inline void ProcessAllocStatistic::addFree(const void* block, std::size_t usable) {
    if (block == nullptr) {
        return;
    }
    Slot* slot = detail::t_AllocSlot;
    if (__builtin_expect(slot != nullptr, 1)) {
        add(slot->m_FreeCount, slot->m_FreeBytes, usable);
    } else {
        addFreeWithoutSlot(usable);
    }
}

// The text form of a record for logs: "Name: GlobalAlloc; Absolute; ...;
// Alloc: #10, 1234 bytes; ..." with each present field. False when nothing
// but the kind was written.
bool printStatistic(std::ostream& out, const NAllocStatisticLog::AllocStatisticBuffer& buffer);

}  // namespace ze::base::memory
