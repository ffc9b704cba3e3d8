#pragma once

// RecordSection: lets a log record use the installed registry and message
// logger through plain pointers, without the logging lock and without
// touching a reference count that every logging thread would share.
//
// Each thread marks, in a slot of its own, that it is inside a record and
// since when (a process-wide epoch). Whoever takes a registry or a logger
// out of its slot hands its last reference to retireAfterRecords instead of
// dropping it: the object is released once no record that may have seen it
// is still running, at once when none is, else by the last such record as
// it ends. So an object dies where its last user lets go, as a shared
// pointer would have it, and nobody ever waits for a record to end.
//
// Threads: any. Sections nest on one thread (a record logged from inside a
// sink); a thread's slot goes when the thread ends.
//
// Example:
//   {
//       RecordSection section;
//       IMessageLogger* logger = loggerInRecord();  // valid until the section ends
//       if (logger != nullptr) { logger->logText(...); }
//   }
//   ...
//   retireAfterRecords(std::move(previousLogger));  // outside the logging lock

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>

namespace ze::base::log {

namespace detail {

// One thread's mark. Only its thread writes m_Epoch and m_Depth; others read
// m_Epoch. A line of its own, so that the threads' marks do not share one.
struct alignas(64) RecordMark {
    // 0 outside any record, else the epoch the outermost record began in.
    std::atomic<uint64_t> m_Epoch{0};
    uint32_t m_Depth = 0;
    // The list of all marks, under the list's mutex (RecordSection.cpp).
    RecordMark* m_Prev = nullptr;
    RecordMark* m_Next = nullptr;
};

// The calling thread's mark, null until its first record.
extern __thread RecordMark* t_RecordMark;
// Raised by every retirement; a record carries the value it began with.
extern std::atomic<uint64_t> g_RecordEpoch;
// Whether anything waits to be released: the only thing an ending record
// reads of the shared state.
extern std::atomic<bool> g_HasRetired;
// How marks are ordered (RecordSection.cpp); fixed before the first record.
extern std::atomic<bool> g_LightMarks;

RecordMark* attachThread();
void releaseRetired();

}  // namespace detail

// Inline: every record opens one or two (nested), and the common path is a
// few instructions.
class RecordSection {
public:
    RecordSection() {
        detail::RecordMark* mark = detail::t_RecordMark;
        if (mark == nullptr) {
            mark = detail::attachThread();
        }
        if (mark->m_Depth++ == 0) {
            // A record that still reads an object's old pointer must show an
            // epoch below the one its retirement took, to whoever releases
            // it: the mark is ordered before the record's reads of the slots
            // by the releasing side's barrier, or else by being sequentially
            // consistent (as the slots' pointer stores are).
            const uint64_t epoch = detail::g_RecordEpoch.load(std::memory_order_acquire);
            if (detail::g_LightMarks.load(std::memory_order_relaxed)) {
                mark->m_Epoch.store(epoch, std::memory_order_release);
                std::atomic_signal_fence(std::memory_order_seq_cst);
            } else {
                mark->m_Epoch.store(epoch, std::memory_order_seq_cst);
            }
        }
    }
    ~RecordSection() {
        detail::RecordMark* mark = detail::t_RecordMark;
        if (mark == nullptr || --mark->m_Depth != 0) {
            return;
        }
        // The record's reads are done before the mark clears (release);
        // whether a retirement that saw the mark still set is then seen
        // here is ordered as the beginning is.
        bool retired = false;
        if (detail::g_LightMarks.load(std::memory_order_relaxed)) {
            mark->m_Epoch.store(0, std::memory_order_release);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            retired = detail::g_HasRetired.load(std::memory_order_acquire);
        } else {
            mark->m_Epoch.store(0, std::memory_order_seq_cst);
            retired = detail::g_HasRetired.load(std::memory_order_seq_cst);
        }
        if (retired) {
            detail::releaseRetired();
        }
    }
    RecordSection(const RecordSection&) = delete;
    RecordSection& operator=(const RecordSection&) = delete;
};

// Releases the object once every record that began before this call has
// ended. Call it after the object has left its slot, without the logging
// lock: the release may run a destructor that logs or takes the lock.
void retireAfterRecords(boost::shared_ptr<void> object);

}  // namespace ze::base::log
