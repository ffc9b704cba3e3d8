#include "RecordSection.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace ze::base::log {

namespace {

// One thread's mark. Only its thread writes m_Epoch and m_Depth; others read
// m_Epoch. A line of its own, so that the threads' marks do not share one.
struct alignas(64) Slot {
    // 0 outside any record, else the epoch the outermost record began in.
    std::atomic<uint64_t> m_Epoch{0};
    uint32_t m_Depth = 0;
    // The list of all slots, under the slot mutex.
    Slot* m_Prev = nullptr;
    Slot* m_Next = nullptr;
};

struct Retired {
    uint64_t m_Epoch;  // records of earlier epochs may still use it
    boost::shared_ptr<void> m_Object;
};

// Raised by every retirement; a record carries the value it began with.
std::atomic<uint64_t> g_Epoch{1};
// Whether anything waits to be released: the only thing an ending record
// reads of the shared state.
std::atomic<bool> g_HasRetired{false};

void onThreadEnd(void* slot);

// Never destroyed: threads end and records run while statics go at exit.
struct Shared {
    Shared() {
        pthread_key_create(&m_Key, &onThreadEnd);
        pthread_atfork(&Shared::beforeFork, &Shared::afterForkInParent, &Shared::afterForkInChild);
    }

    static void beforeFork();
    static void afterForkInParent();
    static void afterForkInChild();

    std::mutex m_Mutex;  // the slot list and the retired objects
    Slot* m_Slots = nullptr;
    std::vector<Retired> m_Retired;
    pthread_key_t m_Key{};
};

Shared& shared() {
    static Shared* const s_Shared = new Shared;
    return *s_Shared;
}

thread_local Slot* t_Slot = nullptr;

Slot* attachThread() {
    Shared& s = shared();
    auto* slot = new Slot;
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
    t_Slot = slot;
    return slot;
}

// Releases what no running record can still use, oldest first, outside the
// mutex (a destructor may log).
void releaseRetired() {
    std::vector<Retired> released;
    {
        Shared& s = shared();
        std::lock_guard<std::mutex> lock(s.m_Mutex);
        uint64_t oldest = UINT64_MAX;
        for (const Slot* slot = s.m_Slots; slot != nullptr; slot = slot->m_Next) {
            const uint64_t epoch = slot->m_Epoch.load(std::memory_order_seq_cst);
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

void onThreadEnd(void* data) {
    auto* slot = static_cast<Slot*>(data);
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
    if (t_Slot == slot) {
        t_Slot = nullptr;
    }
    delete slot;
    if (g_HasRetired.load(std::memory_order_seq_cst)) {
        releaseRetired();
    }
}

// The list must not be in the middle of a change when the process forks.
void Shared::beforeFork() { shared().m_Mutex.lock(); }

void Shared::afterForkInParent() { shared().m_Mutex.unlock(); }

// The other threads did not come along: none of their records runs here.
void Shared::afterForkInChild() {
    Shared& s = shared();
    for (Slot* slot = s.m_Slots; slot != nullptr; slot = slot->m_Next) {
        if (slot != t_Slot) {
            slot->m_Epoch.store(0, std::memory_order_relaxed);
        }
    }
    s.m_Mutex.unlock();
}

}  // namespace

RecordSection::RecordSection() {
    Slot* slot = t_Slot;
    if (slot == nullptr) {
        slot = attachThread();
    }
    if (slot->m_Depth++ == 0) {
        // Sequentially consistent, as the retirement's epoch and the slots'
        // pointer stores: a record that still reads an object's old pointer
        // then shows an epoch below the one its retirement took.
        slot->m_Epoch.store(g_Epoch.load(std::memory_order_seq_cst), std::memory_order_seq_cst);
    }
}

RecordSection::~RecordSection() {
    Slot* slot = t_Slot;
    if (slot == nullptr || --slot->m_Depth != 0) {
        return;
    }
    slot->m_Epoch.store(0, std::memory_order_seq_cst);
    if (g_HasRetired.load(std::memory_order_seq_cst)) {
        releaseRetired();
    }
}

void retireAfterRecords(boost::shared_ptr<void> object) {
    if (!object) {
        return;
    }
    {
        Shared& s = shared();
        std::lock_guard<std::mutex> lock(s.m_Mutex);
        // Records that begin from now on see what replaced the object.
        const uint64_t epoch = g_Epoch.fetch_add(1, std::memory_order_seq_cst) + 1;
        s.m_Retired.push_back({epoch, std::move(object)});
        g_HasRetired.store(true, std::memory_order_seq_cst);
    }
    releaseRetired();
}

}  // namespace ze::base::log
