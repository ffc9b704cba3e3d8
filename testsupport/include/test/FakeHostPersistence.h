#pragma once

// FakeHostPersistence: a host's persistence object
// (sdk/com/vossen/druvel/common/Persistence.h) for tests and demo hosts: an
// in-memory store that answers from a thread of its own, as a host with a
// storage thread does. Every operation is noted and queued; the thread
// carries it out and answers every registered listener, in the way the
// operation's key was given (answer()):
//   kOnce    once: Read the stored bytes (ReadError for a key never
//            written), Write stores, Clear empties or removes; the default
//   kTwice   the same answer twice, on purpose
//   kError   the operation's error, nothing stored
//   kCancel  the operation's cancellation, nothing stored
//   kNever   never answered, nothing stored
//   kLate    kept, with the listeners of that moment, until answerLate()
//            answers it once (Read: what is stored then): a host that
//            answers after it was let go, or after the facade is gone
// Its status is one value (setStatus): reported on the thread at every
// SubscribeStatus and at every change while subscribed. Availability:
// ServiceAvailable from inside AddListener unless told otherwise, and
// setAvailable() reports either way to every listener from the thread.
//
// Threads: operations and listener management from any thread; every
// listener call but the ServiceAvailable inside AddListener comes from the
// object's thread, and none under its lock, so a listener may call the
// object back (UnsubscribeStatus from inside ServiceUnavailable). The
// destructor carries out what is queued, then ends the thread.
//
// Example:
//   ze::test::FakeHostPersistence host;
//   host.answer("twice", ze::test::FakeHostPersistence::kTwice);
//   FCallCppFacadePersistence::setHost(&host);   // before the deployment starts
//   ...
//   ASSERT_TRUE(host.waitIdle());
//   EXPECT_EQ(host.stored("key"), bytes);

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sdk/com/vossen/druvel/common/Persistence.h"

namespace ze::test {

class FakeHostPersistence final : public ze::sdk::com::vossen::druvel::common::Persistence {
public:
    enum Answer { kOnce, kTwice, kError, kCancel, kNever, kLate };
    using Data = std::vector<uint8_t>;

    explicit FakeHostPersistence(bool availableOnAdd = true);
    ~FakeHostPersistence();
    FakeHostPersistence(const FakeHostPersistence&) = delete;
    FakeHostPersistence& operator=(const FakeHostPersistence&) = delete;

    // How the operations on key are answered from now on.
    void answer(const std::string& key, Answer how);

    void Read(const std::string& key, void* token) override;
    void Write(const std::string& key, const std::vector<uint8_t>& data, void* token) override;
    void Clear(const std::string& key, bool remove, void* token) override;
    void SubscribeStatus() override;
    void UnsubscribeStatus() override;
    bool AddListener(IListener* listener) override;
    bool RemoveListener(IListener* listener) override;

    // The status value; reported when it changes while subscribed.
    void setStatus(StatusBits status);
    // Reports ServiceAvailable or ServiceUnavailable to every listener.
    void setAvailable(bool available);
    // Answers every kLate operation kept so far, to the listeners it was
    // asked with, whether they are still registered or not.
    void answerLate();
    // Until the thread has carried out everything queued before this call.
    [[nodiscard]] bool waitIdle();

    // "Read key", "Write key=data", "Clear key" / "Clear key remove",
    // "SubscribeStatus", "UnsubscribeStatus", in the order of the calls.
    std::vector<std::string> calls() const;
    // The tokens of the operations on key, in order.
    std::vector<void*> tokensOf(const std::string& key) const;
    // The stored bytes of key; none when it was never written or removed.
    std::optional<Data> stored(const std::string& key) const;
    // Listener calls made so far (answers, reports, availability).
    int callbacks() const;
    bool subscribed() const;
    std::size_t listeners() const;
    // The kernel id of the object's thread.
    int32_t threadTid() const;

private:
    struct Operation {
        std::string op;  // "Read", "Write", "Clear"
        std::string key;
        Data data;
        bool remove = false;
        void* token = nullptr;
    };
    using Listeners = std::vector<IListener*>;

    void request(Operation operation);
    // On the thread: carries the operation out and answers it times times.
    void carryOut(const Operation& operation, int times, Answer how, const Listeners& to);
    void queue(std::function<void()> task);
    void run();
    Listeners listenersNow() const;
    // On the thread: the value to every listener, while still subscribed.
    void reportIfSubscribed(StatusBits status);

    const bool m_AvailableOnAdd;
    mutable std::mutex m_Mutex;  // guards everything below but the thread
    std::condition_variable m_Changed;
    std::map<std::string, Answer> m_Answers;
    std::map<std::string, Data> m_Store;
    std::vector<std::string> m_Calls;
    std::vector<std::pair<std::string, void*>> m_Tokens;
    std::vector<std::pair<Operation, Listeners>> m_Late;
    Listeners m_Listeners;
    bool m_Subscribed = false;
    StatusBits m_Status = 0;
    int m_Callbacks = 0;
    std::deque<std::function<void()>> m_Queue;
    bool m_Busy = false;
    bool m_Over = false;
    int32_t m_Tid = 0;
    std::thread m_Thread;
};

}  // namespace ze::test
