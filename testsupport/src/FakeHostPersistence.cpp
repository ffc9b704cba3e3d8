/*
 * Plays a host's persistence service over an in-memory map and delivers the answers from a thread
 * of its own. Read, Write and Clear all become an Operation for request, which logs it, looks up
 * how its key is to be answered, and then queues it, holds it back or drops it. The thread in run
 * takes tasks in order and calls carryOut or a status report with the mutex released, so a
 * listener may call back into the object. One mutex guards the shared state, and one condition
 * variable announces both new work and finished work, which is what waitIdle waits for.
 */
#include "test/FakeHostPersistence.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/thread/Thread.h"

namespace ze::test {

// The thread starts running here, so the members it uses must be declared, and thereby
// constructed, before m_Thread.
FakeHostPersistence::FakeHostPersistence(bool availableOnAdd)
    : m_AvailableOnAdd(availableOnAdd), m_Thread([this] { run(); }) {}

// Tasks already queued still run before the join returns, so the listeners they reach must be
// alive until then. Held requests that answerLate never released are dropped.
FakeHostPersistence::~FakeHostPersistence() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Over = true;
    }
    m_Changed.notify_all();
    m_Thread.join();
}

// Applies to requests made from now on, since request looks the answer up at the time of the call.
// A key without an entry is answered once.
void FakeHostPersistence::answer(const std::string& key, Answer how) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Answers[key] = how;
}

void FakeHostPersistence::Read(const std::string& key, void* token) {
    request({"Read", key, Data(), false, token});
}

void FakeHostPersistence::Write(const std::string& key, const std::vector<uint8_t>& data, void* token) {
    request({"Write", key, data, false, token});
}

void FakeHostPersistence::Clear(const std::string& key, bool remove, void* token) {
    request({"Clear", key, Data(), remove, token});
}

void FakeHostPersistence::request(Operation operation) {
    Answer how = kOnce;
    Listeners to;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The log line reads "Write k=ab" for the bytes ab, and "Clear k remove" or just "Clear k"
        // for a clear.
        std::string line = operation.op + " " + operation.key;
        if (operation.op == "Write") {
            line += "=" + std::string(operation.data.begin(), operation.data.end());
        } else if (operation.remove) {
            line += " remove";
        }
        m_Calls.push_back(line);
        m_Tokens.emplace_back(operation.key, operation.token);
        const auto found = m_Answers.find(operation.key);
        how = found == m_Answers.end() ? kOnce : found->second;
        to = m_Listeners;
        if (how == kLate) {
            // A held request keeps the listeners of this moment, even if they change before it is
            // answered; the others get the listeners present at delivery.
            m_Late.emplace_back(operation, to);
            return;
        }
    }
    // The call and its token are on record even though no answer follows.
    if (how == kNever) {
        return;
    }
    // queue takes the mutex itself, and std::mutex cannot be locked twice by one thread, so the
    // block above has to end first.
    queue([this, operation, how] { carryOut(operation, how == kTwice ? 2 : 1, how, listenersNow()); });
}

void FakeHostPersistence::carryOut(const Operation& operation, int times, Answer how, const Listeners& to) {
    std::optional<Data> read;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // An error or a cancellation leaves the store as it was.
        if (how == kOnce || how == kTwice || how == kLate) {
            if (operation.op == "Write") {
                m_Store[operation.key] = operation.data;
            } else if (operation.op == "Clear") {
                if (operation.remove) {
                    m_Store.erase(operation.key);
                } else {
                    // Clearing without removal keeps the key with an empty value, so a later read
                    // succeeds with no bytes; after a removal it ends in ReadError.
                    m_Store[operation.key] = Data();
                }
            } else if (const auto found = m_Store.find(operation.key); found != m_Store.end()) {
                read = found->second;
            }
        }
        // Counted before the calls, so a listener that asks already finds itself included. Two
        // rounds to three listeners add 6.
        m_Callbacks += times * static_cast<int>(to.size());
    }
    // With kTwice the store has changed once, and only the answers repeat: every listener gets the
    // first before any gets the second.
    for (int i = 0; i < times; ++i) {
        for (IListener* listener : to) {
            void* token = operation.token;
            if (how == kError) {
                if (operation.op == "Read") {
                    listener->ReadError(token);
                } else if (operation.op == "Write") {
                    listener->WriteError(token);
                } else {
                    listener->ClearError(token);
                }
            } else if (how == kCancel) {
                if (operation.op == "Read") {
                    listener->ReadCancelled(token);
                } else if (operation.op == "Write") {
                    listener->WriteCancelled(token);
                } else {
                    listener->ClearCancelled(token);
                }
            } else if (operation.op == "Read") {
                if (read) {
                    listener->ReadResponse(token, *read);
                } else {
                    listener->ReadError(token);
                }
            } else if (operation.op == "Write") {
                listener->WriteResponse(token);
            } else {
                listener->ClearResponse(token);
            }
        }
    }
}

// Each report carries the value of the moment it was made, so the thread
// reports every value once and in order.
void FakeHostPersistence::SubscribeStatus() {
    StatusBits status = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.emplace_back("SubscribeStatus");
        m_Subscribed = true;
        status = m_Status;
    }
    queue([this, status] { reportIfSubscribed(status); });
}

void FakeHostPersistence::UnsubscribeStatus() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Calls.emplace_back("UnsubscribeStatus");
    m_Subscribed = false;
}

void FakeHostPersistence::setStatus(StatusBits status) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Status == status) {
            return;
        }
        // Kept even with nobody subscribed, so that a later SubscribeStatus reports the current
        // value.
        m_Status = status;
        if (!m_Subscribed) {
            return;
        }
    }
    queue([this, status] { reportIfSubscribed(status); });
}

// Whether to report is decided at delivery, so unsubscribing silences reports that are still
// queued.
void FakeHostPersistence::reportIfSubscribed(StatusBits status) {
    Listeners to;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Subscribed) {
            return;
        }
        to = m_Listeners;
        m_Callbacks += static_cast<int>(to.size());
    }
    for (IListener* listener : to) {
        listener->StatusChanged(status);
    }
}

// A listener already present is refused and not told again. Otherwise ServiceAvailable, if wanted,
// runs on the caller's thread before this returns, outside the lock so that the listener may make
// requests from within it.
bool FakeHostPersistence::AddListener(IListener* listener) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (std::find(m_Listeners.begin(), m_Listeners.end(), listener) != m_Listeners.end()) {
            return false;
        }
        m_Listeners.push_back(listener);
        if (m_AvailableOnAdd) {
            ++m_Callbacks;
        }
    }
    if (m_AvailableOnAdd) {
        listener->ServiceAvailable(this);
    }
    return true;
}

// A delivery that has already copied the list, or a held request, can still reach the listener
// after this returns.
bool FakeHostPersistence::RemoveListener(IListener* listener) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = std::find(m_Listeners.begin(), m_Listeners.end(), listener);
    if (found == m_Listeners.end()) {
        return false;
    }
    m_Listeners.erase(found);
    return true;
}

// Only announces the change: m_AvailableOnAdd stays as constructed, so listeners added later are
// greeted as before. The recipients are those present when the task runs.
void FakeHostPersistence::setAvailable(bool available) {
    queue([this, available] {
        const Listeners to = listenersNow();
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Callbacks += static_cast<int>(to.size());
        }
        for (IListener* listener : to) {
            if (available) {
                listener->ServiceAvailable(this);
            } else {
                listener->ServiceUnavailable(this);
            }
        }
    });
}

void FakeHostPersistence::answerLate() {
    std::vector<std::pair<Operation, Listeners>> late;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Swapping under the lock releases each held request exactly once; one that arrives
        // afterwards waits for the next call.
        late.swap(m_Late);
    }
    for (auto& [operation, to] : late) {
        // The captures make copies, since the vector is gone by the time the thread runs the task.
        queue([this, operation = operation, to = to] { carryOut(operation, 1, kLate, to); });
    }
}

void FakeHostPersistence::queue(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Queue.push_back(std::move(task));
    }
    // Callers of waitIdle sleep on the same variable, so waking just one thread might miss the
    // worker.
    m_Changed.notify_all();
}

// An empty queue is not enough, since the last task may still be running. Gives false after 60
// seconds. Called from a listener on the worker thread it could only time out, as that task keeps
// m_Busy set. Held requests do not count as work.
bool FakeHostPersistence::waitIdle() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_Queue.empty() && !m_Busy; });
}

void FakeHostPersistence::run() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Tid = ze::core::thread::getTid();
    while (true) {
        m_Changed.wait(lock, [&] { return m_Over || !m_Queue.empty(); });
        if (m_Queue.empty()) {
            return;  // over, and nothing left
        }
        std::function<void()> task = std::move(m_Queue.front());
        m_Queue.pop_front();
        // Set before the lock is released, so nobody can see an empty queue and an idle thread
        // while the task is about to run.
        m_Busy = true;
        lock.unlock();
        task();
        lock.lock();
        m_Busy = false;
        m_Changed.notify_all();
    }
}

// Returns a copy, so that deliveries can walk it without holding the lock.
FakeHostPersistence::Listeners FakeHostPersistence::listenersNow() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Listeners;
}

std::vector<std::string> FakeHostPersistence::calls() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Calls;
}

// Tokens come in the order of the requests, repeats included.
std::vector<void*> FakeHostPersistence::tokensOf(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<void*> tokens;
    for (const auto& [k, token] : m_Tokens) {
        if (k == key) {
            tokens.push_back(token);
        }
    }
    return tokens;
}

// No value means the key is absent; a key cleared without removal gives an empty one.
std::optional<FakeHostPersistence::Data> FakeHostPersistence::stored(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Store.find(key);
    if (found == m_Store.end()) {
        return std::nullopt;
    }
    return found->second;
}

int FakeHostPersistence::callbacks() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Callbacks;
}

bool FakeHostPersistence::subscribed() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Subscribed;
}

std::size_t FakeHostPersistence::listeners() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Listeners.size();
}

int32_t FakeHostPersistence::threadTid() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Tid;
}

}  // namespace ze::test
