#include "memory/AllocStatistic.h"

#include <pthread.h>

#include <cstdint>
#include <limits>

#include "memory/AllocStatisticLog.pb.h"

namespace ze::base::memory {

// Constant-initialised: the allocation functions may count into it before
// any constructor of the process has run.
ProcessAllocStatistic ProcessAllocStatistic::s_Instance;

namespace detail {
__thread ProcessAllocStatistic::Slot* t_AllocSlot __attribute__((tls_model("initial-exec"))) = nullptr;
// Set once the thread gave its slot back on its way out: what it still
// does goes to the shared slot.
__thread bool t_AllocSlotReleased __attribute__((tls_model("initial-exec"))) = false;
}  // namespace detail

namespace {

uint64_t inUse(uint64_t allocated, uint64_t released) { return released > allocated ? 0 : allocated - released; }

uint32_t clamp32(uint64_t value) {
    return value > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                         : static_cast<uint32_t>(value);
}

// One record from counters read once each.
bool fillRecord(NAllocStatisticLog::AllocStatisticBuffer& buffer, const std::string& event, uint32_t sequence,
                uint32_t allocCount, uint32_t freeCount, uint64_t allocBytes, uint64_t freeBytes,
                const void* instance) {
    if (allocCount == 0) {
        return false;
    }
    buffer.set_seq(sequence);
    buffer.set_alloc_count(allocCount);
    buffer.set_free_count(freeCount);
    buffer.set_alloc_bytes(allocBytes);
    buffer.set_free_bytes(freeBytes);
    // Blocks of the C library released through us (never counted when they
    // were made) must not turn the difference into a huge number.
    buffer.set_active(inUse(allocBytes, freeBytes));
    buffer.set_instance(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(instance)));
    if (!event.empty()) {
        buffer.set_event(event);
    }
    return true;
}

template <class Read>
uint64_t sumOf(const ProcessAllocStatistic::Slot (&slots)[ProcessAllocStatistic::kThreadSlots],
               const ProcessAllocStatistic::Slot& shared, Read read) {
    uint64_t sum = read(shared);
    for (const ProcessAllocStatistic::Slot& slot : slots) {
        sum += read(slot);
    }
    return sum;
}

}  // namespace

bool AllocStatistic::fill(NAllocStatisticLog::AllocStatisticBuffer& buffer, const std::string& event) {
    // A host's per-thread record embeds this layout.
    static_assert(offsetof(AllocStatistic, m_AllocCount) == 0 && offsetof(AllocStatistic, m_FreeCount) == 4 &&
                      offsetof(AllocStatistic, m_AllocBytes) == 8 && offsetof(AllocStatistic, m_FreeBytes) == 16 &&
                      offsetof(AllocStatistic, m_Sequence) == 24,
                  "AllocStatistic layout");
    const uint32_t sequence = m_Sequence.fetch_add(1) + 1;
    const uint32_t allocCount = m_AllocCount.load();
    const uint32_t freeCount = m_FreeCount.load();
    return fillRecord(buffer, event, sequence, allocCount, freeCount, m_AllocBytes.load(), m_FreeBytes.load(), this);
}

uint32_t AllocStatistic::getActive() const { return clamp32(inUse(m_AllocBytes.load(), m_FreeBytes.load())); }

namespace {

// Tells a slot's release when its thread ends. Neither making the key nor
// the once-flag allocates; setting the thread's value allocates only for a
// key beyond the first few of the process, and that allocation then counts
// into the slot already claimed.
pthread_once_t g_KeyOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_Key;
bool g_KeyMade = false;

}  // namespace

ProcessAllocStatistic::Slot* ProcessAllocStatistic::claimSlot() {
    if (detail::t_AllocSlotReleased) {
        return nullptr;
    }
    for (uint32_t word = 0; word < kWords; ++word) {
        uint64_t taken = m_Taken[word].load(std::memory_order_relaxed);
        while (taken != ~uint64_t{0}) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctzll(~taken));
            // Acquire: the counts the slot's previous thread left in it are
            // the ones this thread adds to.
            if (!m_Taken[word].compare_exchange_weak(taken, taken | (uint64_t{1} << bit), std::memory_order_acquire,
                                                     std::memory_order_relaxed)) {
                continue;
            }
            Slot* slot = &m_Slots[word * 64 + bit];
            // Before the key's value is set, which may allocate.
            detail::t_AllocSlot = slot;
            pthread_once(&g_KeyOnce, [] { g_KeyMade = pthread_key_create(&g_Key, &releaseSlot) == 0; });
            // Without the key the thread keeps the slot for good.
            if (g_KeyMade) {
                (void)pthread_setspecific(g_Key, slot);
            }
            return slot;
        }
    }
    return nullptr;
}

void ProcessAllocStatistic::addAllocWithoutSlot(std::size_t usable) {
    if (Slot* slot = claimSlot()) {
        add(slot->m_AllocCount, slot->m_AllocBytes, usable);
        return;
    }
    m_SharedSlot.m_AllocCount.fetch_add(1u, std::memory_order_seq_cst);
    m_SharedSlot.m_AllocBytes.fetch_add(usable, std::memory_order_seq_cst);
}

void ProcessAllocStatistic::addFreeWithoutSlot(std::size_t usable) {
    if (Slot* slot = claimSlot()) {
        add(slot->m_FreeCount, slot->m_FreeBytes, usable);
        return;
    }
    m_SharedSlot.m_FreeCount.fetch_add(1u, std::memory_order_seq_cst);
    m_SharedSlot.m_FreeBytes.fetch_add(usable, std::memory_order_seq_cst);
}

void ProcessAllocStatistic::releaseSlot(void* released) {
    ProcessAllocStatistic& self = s_Instance;
    auto* slot = static_cast<Slot*>(released);
    const auto index = static_cast<uint32_t>(slot - self.m_Slots);
    if (index >= kThreadSlots) {
        return;
    }
    // What the thread still does on its way out (later thread-exit work)
    // goes to the shared slot: from the release on, another thread may own
    // this one.
    detail::t_AllocSlot = nullptr;
    detail::t_AllocSlotReleased = true;
    self.m_Taken[index / 64].fetch_and(~(uint64_t{1} << (index % 64)), std::memory_order_release);
}

uint32_t ProcessAllocStatistic::getAllocCount() const {
    return static_cast<uint32_t>(sumOf(m_Slots, m_SharedSlot, [](const Slot& s) { return s.m_AllocCount.load(); }));
}

uint32_t ProcessAllocStatistic::getFreeCount() const {
    return static_cast<uint32_t>(sumOf(m_Slots, m_SharedSlot, [](const Slot& s) { return s.m_FreeCount.load(); }));
}

uint64_t ProcessAllocStatistic::getAllocBytes() const {
    return sumOf(m_Slots, m_SharedSlot, [](const Slot& s) { return s.m_AllocBytes.load(); });
}

uint64_t ProcessAllocStatistic::getFreeBytes() const {
    return sumOf(m_Slots, m_SharedSlot, [](const Slot& s) { return s.m_FreeBytes.load(); });
}

bool ProcessAllocStatistic::fill(NAllocStatisticLog::AllocStatisticBuffer& buffer, const std::string& event) {
    const uint32_t sequence = m_Sequence.fetch_add(1) + 1;
    const uint32_t allocCount = getAllocCount();
    const uint32_t freeCount = getFreeCount();
    return fillRecord(buffer, event, sequence, allocCount, freeCount, getAllocBytes(), getFreeBytes(), this);
}

uint32_t ProcessAllocStatistic::getActive() const { return clamp32(inUse(getAllocBytes(), getFreeBytes())); }

bool printStatistic(std::ostream& out, const NAllocStatisticLog::AllocStatisticBuffer& buffer) {
    bool wrote = false;
    if (buffer.has_name()) {
        out << "Name: " << buffer.name() << "; ";
        wrote = true;
    }
    if (buffer.has_kind()) {
        if (buffer.kind() == NAllocStatisticLog::AllocStatisticBuffer::KIND_FRAGMENT) {
            out << "Fragment; ";
        } else if (buffer.kind() == NAllocStatisticLog::AllocStatisticBuffer::KIND_ABSOLUTE) {
            out << "Absolute; ";
        }
    }
    if (buffer.has_instance()) {
        out << "Instance: " << buffer.instance() << "; ";
        wrote = true;
    }
    if (buffer.has_level()) {
        out << "Level: " << buffer.level() << "; ";
        wrote = true;
    }
    if (buffer.has_seq()) {
        out << "Seq: " << buffer.seq() << "; ";
        wrote = true;
    }
    const auto side = [&](const char* label, bool hasCount, uint32_t count, bool hasBytes, uint64_t bytes) {
        if (!hasCount && !hasBytes) {
            return;
        }
        out << label;
        if (hasCount) {
            out << '#' << count;
        }
        if (hasCount && hasBytes) {
            out << ", ";
        }
        if (hasBytes) {
            out << bytes << " bytes";
        }
        out << "; ";
        wrote = true;
    };
    side("Alloc: ", buffer.has_alloc_count(), buffer.alloc_count(), buffer.has_alloc_bytes(), buffer.alloc_bytes());
    side("Free: ", buffer.has_free_count(), buffer.free_count(), buffer.has_free_bytes(), buffer.free_bytes());
    if (buffer.has_active()) {
        out << "Active: " << buffer.active() << " bytes; ";
        wrote = true;
    }
    if (buffer.has_quota()) {
        out << "Quota: " << buffer.quota() << " bytes; ";
        wrote = true;
    }
    if (buffer.has_event()) {
        out << "Event: " << buffer.event() << "; ";
        wrote = true;
    }
    if (buffer.has_max()) {
        out << "Max: " << buffer.max() << " bytes; ";
        wrote = true;
    }
    return wrote;
}

}  // namespace ze::base::memory
