#pragma once

// SensorDataListener: a host's listener on SDK sensor-data objects
// (sdk/com/vossen/druvel/pos/SensorData.h) that notes every callback as a
// line ("SetGpsResponse 7": the callback's name and the token as a number;
// "ServiceAvailable") with the thread it came on. Its delivery is one of:
//   kDefault    the SDK's own: everything at once, on the thread that
//               queued it (the provider's agent);
//   kDeferred   only counts NotificationsPending; the test dispatches;
//   kOwnThread  a thread of the listener's own, woken by
//               NotificationsPending, dispatches until the object answers
//               false, as a host that keeps callbacks off the SDK's threads.
// Headers only: a test that uses it links the SDK headers' layer.
//
// Threads: callbacks from any thread; queries copy under the lock. The
// host must not release an object while the own thread may still dispatch
// on it: waitIdle() first.
//
// Example:
//   ze::test::SensorDataListener listener(ze::test::SensorDataListener::kOwnThread);
//   client->AddListener(&listener);
//   client->SetGps(fix, ze::test::SensorDataListener::token(7));
//   ASSERT_TRUE(listener.waitForLines(2));   // "ServiceAvailable", "SetGpsResponse 7"
//   listener.waitIdle();
//   client->Release();

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/thread/Thread.h"
#include "sdk/com/vossen/druvel/pos/SensorData.h"

namespace ze::test {

class SensorDataListener final : public ze::sdk::com::vossen::druvel::pos::SensorData::IListener {
public:
    using Object = ze::sdk::com::vossen::druvel::pos::SensorData;
    enum Delivery { kDefault, kDeferred, kOwnThread };

    struct Event {
        std::string line;
        int32_t tid = 0;
    };

    static void* token(std::uintptr_t n) { return reinterpret_cast<void*>(n); }

    explicit SensorDataListener(Delivery delivery = kDefault) : m_Delivery(delivery) {
        if (m_Delivery == kOwnThread) {
            m_Pump = std::thread([this] { pump(); });
        }
    }
    ~SensorDataListener() {
        if (m_Pump.joinable()) {
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Over = true;
            }
            m_Changed.notify_all();
            m_Pump.join();
        }
    }
    SensorDataListener(const SensorDataListener&) = delete;
    SensorDataListener& operator=(const SensorDataListener&) = delete;

#define ZE_SENSOR_LISTENER_OPERATION(OP)                                   \
    void OP##Response(void* t) override { note(#OP "Response", t); }      \
    void OP##Error(void* t) override { note(#OP "Error", t); }            \
    void OP##Cancelled(void* t) override { note(#OP "Cancelled", t); }
    ZE_SENSOR_LISTENER_OPERATION(DataProviderVersion)
    ZE_SENSOR_LISTENER_OPERATION(SetDeadReckoning)
    ZE_SENSOR_LISTENER_OPERATION(SetGps)
    ZE_SENSOR_LISTENER_OPERATION(SetOdometer)
    ZE_SENSOR_LISTENER_OPERATION(SetAcceleration)
    ZE_SENSOR_LISTENER_OPERATION(SetAngularVelocity)
    ZE_SENSOR_LISTENER_OPERATION(SetCameraBasedLaneInfo)
#undef ZE_SENSOR_LISTENER_OPERATION

    void ServiceAvailable(Object* /*object*/) override { add("ServiceAvailable"); }
    void ServiceUnavailable(Object* /*object*/) override { add("ServiceUnavailable"); }
    void NotificationsPending(Object* object) override {
        switch (m_Delivery) {
            case kDefault: IListener::NotificationsPending(object); return;
            case kDeferred: {
                std::lock_guard<std::mutex> lock(m_Mutex);
                ++m_Pendings;
                return;
            }
            case kOwnThread: {
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    ++m_Pendings;
                    m_Waiting.insert(object);
                }
                m_Changed.notify_all();
                return;
            }
        }
    }

    std::vector<Event> events() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Events;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const Event& event : events()) {
            out.push_back(event.line);
        }
        return out;
    }
    int pendings() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Pendings;
    }
    // Until n lines have come (false after a generous time-out).
    [[nodiscard]] bool waitForLines(std::size_t n) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_Events.size() >= n; });
    }
    // Until the own thread has nothing in hand: every object it was woken
    // for has answered false.
    [[nodiscard]] bool waitIdle() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_Waiting.empty() && !m_Busy; });
    }
    // The kernel id of the own thread (0 for the other deliveries).
    int32_t pumpTid() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_PumpTid;
    }

private:
    void note(const char* kind, void* t) {
        add(std::string(kind) + " " + std::to_string(reinterpret_cast<std::uintptr_t>(t)));
    }
    void add(const std::string& line) {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Events.push_back({line, ze::core::thread::getTid()});
        }
        m_Changed.notify_all();
    }

    // A wake-up that comes while the thread dispatches leaves the object in
    // the set, so the thread goes round once more: none is lost.
    void pump() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_PumpTid = ze::core::thread::getTid();
        while (true) {
            m_Changed.wait(lock, [&] { return m_Over || !m_Waiting.empty(); });
            if (m_Over) {
                return;
            }
            std::set<Object*> taken;
            taken.swap(m_Waiting);
            m_Busy = true;
            lock.unlock();
            for (Object* object : taken) {
                while (object->DispatchNotification(this)) {
                }
            }
            lock.lock();
            m_Busy = false;
            m_Changed.notify_all();
        }
    }

    const Delivery m_Delivery;
    mutable std::mutex m_Mutex;  // guards everything below but the thread
    std::condition_variable m_Changed;
    std::vector<Event> m_Events;
    int m_Pendings = 0;
    std::set<Object*> m_Waiting;
    bool m_Busy = false;
    bool m_Over = false;
    int32_t m_PumpTid = 0;
    std::thread m_Pump;
};

}  // namespace ze::test
