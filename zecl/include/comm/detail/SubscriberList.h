#pragma once

// The subscribers of one attribute, as an implementation keeps them: the
// registrations in the order of sign-in, guarded by one plain mutex that is
// held while notices are posted, so that no subscriber misses or doubles a
// value around a sign-in or sign-out.
//
// Threads: every operation from any thread.
//
// Example:
//   void StatusSignIn(StatusAttr::Registration r) override { m_Status.add(r, m_Value); }
//   void StatusSignOut(StatusAttr::Registration r) override { (void)m_Status.remove(r); }
//   void publish(int32_t v) { m_Status.notifyAll(v, [&] { m_Value = v; }); }

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "comm/Interface.h"
#include "core/thread/ScopedLock.h"

namespace ze::comm::detail {

template <class Value>
class SubscriberList {
public:
    using Registration = taffet::rilk::attribute<Value>*;

    SubscriberList() = default;
    ~SubscriberList() { (void)pthread_mutex_destroy(&m_Mutex); }
    SubscriberList(const SubscriberList&) = delete;
    SubscriberList& operator=(const SubscriberList&) = delete;

    // Appends the registration.
    void add(Registration registration) {
        core::thread::ScopedLock lock(m_Mutex);
        m_List.push_back(registration);
    }
    // Appends it and notifies it at once with current.
    void add(Registration registration, const Value& current) {
        addWith(registration, [&current]() -> const Value& { return current; });
    }
    // Appends it and notifies it at once with what current() answers under
    // the list's mutex (a latest value that notifyAll's store keeps).
    template <class Current>
    void addWith(Registration registration, Current&& current) {
        core::thread::ScopedLock lock(m_Mutex);
        m_List.push_back(registration);
        registration->notify(current());
    }
    // Removes it (by identity) and closes it; false when it is not listed.
    bool remove(Registration registration) {
        core::thread::ScopedLock lock(m_Mutex);
        const auto found = std::find(m_List.begin(), m_List.end(), registration);
        if (found == m_List.end()) {
            return false;
        }
        m_List.erase(found);
        registration->close();
        return true;
    }
    // Removes and closes every registration, in the order of sign-in (an
    // implementation that will hand out nothing more).
    void closeAll() {
        core::thread::ScopedLock lock(m_Mutex);
        std::vector<Registration> taken;
        taken.swap(m_List);
        for (Registration registration : taken) {
            registration->close();
        }
    }
    // Notifies every registration, in the order of sign-in.
    void notifyAll(const Value& value) {
        notifyAll(value, [] {});
    }
    // The same, after store() ran under the list's mutex (to keep the
    // latest value beside the list).
    template <class Store>
    void notifyAll(const Value& value, Store&& store) {
        core::thread::ScopedLock lock(m_Mutex);
        store();
        for (Registration registration : m_List) {
            registration->notify(value);
        }
    }
    std::size_t size() {
        core::thread::ScopedLock lock(m_Mutex);
        return m_List.size();
    }

private:
    pthread_mutex_t m_Mutex = PTHREAD_MUTEX_INITIALIZER;
    std::vector<Registration> m_List;
};

}  // namespace ze::comm::detail
