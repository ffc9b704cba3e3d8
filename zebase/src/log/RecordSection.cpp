#include "RecordSection.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace ze::base::log {

namespace detail {

__thread RecordMark* t_RecordMark = nullptr;
std::atomic<uint64_t> g_RecordEpoch{1};
std::atomic<bool> g_HasRetired{false};

// How a record's mark is ordered before its reads of the slots (a store
// followed by loads, which no release store orders). With the kernel's
// expedited memory barrier the records make plain release stores and the
// rare releasing side pays: its barrier runs a full fence on every thread
// of the process before it looks at the marks. Without it (an old kernel,
// an emulator) every mark is sequentially consistent. Decided once, before
// the first record (every record's thread passes through shared()).
std::atomic<bool> g_LightMarks{false};

}  // namespace detail

namespace {

using detail::g_HasRetired;
using detail::g_LightMarks;
using detail::g_RecordEpoch;
using detail::RecordMark;
using detail::t_RecordMark;

struct Retired {
    uint64_t m_Epoch;  // records of earlier epochs may still use it
    boost::shared_ptr<void> m_Object;
};

bool registerHeavyBarrier() {
    const long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0);
    return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
           syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0) == 0;
}

// The releasing side's half with light marks: after it, every mark a record
// stored before its reads of the slots is visible here. False when that
// cannot be ensured; nothing may be released then.
bool heavyBarrier() { return syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0) == 0; }

void onThreadEnd(void* slot);

// Never destroyed: threads end and records run while statics go at exit.
struct Shared {
    Shared() {
        g_LightMarks.store(registerHeavyBarrier(), std::memory_order_relaxed);
        pthread_key_create(&m_Key, &onThreadEnd);
        pthread_atfork(&Shared::beforeFork, &Shared::afterForkInParent, &Shared::afterForkInChild);
    }

    static void beforeFork();
    static void afterForkInParent();
    static void afterForkInChild();

    std::mutex m_Mutex;  // the list of marks and the retired objects
    RecordMark* m_Slots = nullptr;
    std::vector<Retired> m_Retired;
    pthread_key_t m_Key{};
};

Shared& shared() {
    static Shared* const s_Shared = new Shared;
    return *s_Shared;
}

}  // namespace

RecordMark* detail::attachThread() {
    Shared& s = shared();
    auto* slot = new RecordMark;
    {
        std::lock_guard<std::mutex> lock(s.m_Mutex);
        slot->m_Next = s.m_Slots;
        if (s.m_Slots != nullptr) {
            s.m_Slots->m_Prev = slot;
        }
        s.m_Slots = slot;
    }
    // The key's destructor takes the slot off the list when the thread ends.
    pthread_setspecific(s.m_Key, slot);
    t_RecordMark = slot;
    return slot;
}

// Releases what no running record can still use, oldest first, outside the
// mutex (a destructor may log).
void detail::releaseRetired() {
    std::vector<Retired> released;
    {
        Shared& s = shared();
        std::lock_guard<std::mutex> lock(s.m_Mutex);
        // Light marks are seen after the barrier; sequentially consistent
        // ones by reading them so. Whatever no mark can be proven to leave
        // alone stays.
        const bool light = g_LightMarks.load(std::memory_order_relaxed);
        uint64_t oldest = !light || heavyBarrier() ? UINT64_MAX : 0;
        const std::memory_order order = light ? std::memory_order_acquire : std::memory_order_seq_cst;
        for (const RecordMark* slot = s.m_Slots; slot != nullptr; slot = slot->m_Next) {
            const uint64_t epoch = slot->m_Epoch.load(order);
            if (epoch != 0 && epoch < oldest) {
                oldest = epoch;
            }
        }
        std::vector<Retired> kept;
        for (Retired& retired : s.m_Retired) {
            // A record that began in an epoch below the retirement's may have
            // seen the object.
            if (oldest >= retired.m_Epoch) {
                released.push_back(std::move(retired));
            } else {
                kept.push_back(std::move(retired));
            }
        }
        s.m_Retired.swap(kept);
        g_HasRetired.store(!s.m_Retired.empty(), std::memory_order_seq_cst);
    }
    for (Retired& retired : released) {
        retired.m_Object.reset();
    }
}

namespace {

void onThreadEnd(void* data) {
    auto* slot = static_cast<RecordMark*>(data);
    {
        Shared& s = shared();
        std::lock_guard<std::mutex> lock(s.m_Mutex);
        if (slot->m_Prev != nullptr) {
            slot->m_Prev->m_Next = slot->m_Next;
        } else {
            s.m_Slots = slot->m_Next;
        }
        if (slot->m_Next != nullptr) {
            slot->m_Next->m_Prev = slot->m_Prev;
        }
    }
    if (t_RecordMark == slot) {
        t_RecordMark = nullptr;
    }
    delete slot;
    if (g_HasRetired.load(std::memory_order_acquire)) {
        detail::releaseRetired();
    }
}

// The list must not be in the middle of a change when the process forks.
void Shared::beforeFork() { shared().m_Mutex.lock(); }

void Shared::afterForkInParent() { shared().m_Mutex.unlock(); }

// The other threads did not come along: none of their records runs here.
// This thread is the only one, so the marks may change their kind here.
void Shared::afterForkInChild() {
    if (g_LightMarks.load(std::memory_order_relaxed) && !registerHeavyBarrier()) {
        g_LightMarks.store(false, std::memory_order_relaxed);
    }
    Shared& s = shared();
    for (RecordMark* slot = s.m_Slots; slot != nullptr; slot = slot->m_Next) {
        if (slot != t_RecordMark) {
            slot->m_Epoch.store(0, std::memory_order_relaxed);
        }
    }
    s.m_Mutex.unlock();
}

}  // namespace

void retireAfterRecords(boost::shared_ptr<void> object) {
    if (!object) {
        return;
    }
    {
        Shared& s = shared();
        std::lock_guard<std::mutex> lock(s.m_Mutex);
        // Records that begin from now on see what replaced the object.
        const uint64_t epoch = g_RecordEpoch.fetch_add(1, std::memory_order_seq_cst) + 1;
        s.m_Retired.push_back({epoch, std::move(object)});
        g_HasRetired.store(true, std::memory_order_seq_cst);
    }
    detail::releaseRetired();
}

}  // namespace ze::base::log
