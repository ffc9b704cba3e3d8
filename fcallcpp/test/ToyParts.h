#pragma once

// Test doubles around the toy Store pair (ToyStore.h): the internal
// implementation a provider's clients reach, a host listener that notes
// what its client tells it, a host SDK object that a facade forwards to,
// and an internal caller of the facade.
//
// Threads: every double notes under its own lock; queries copy.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ToyStore.h"
#include "comm/Callback.h"
#include "core/Binders.h"
#include "core/thread/Thread.h"
#include "test/Countdown.h"

namespace ze::test::toy {

inline void* token(std::uintptr_t n) { return reinterpret_cast<void*>(n); }
inline std::uintptr_t number(void* token) { return reinterpret_cast<std::uintptr_t>(token); }
inline std::vector<uint8_t> bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }
inline std::string text(const std::vector<uint8_t>& data) { return std::string(data.begin(), data.end()); }

// What one party was told: the callback's name, the token (or tag), the
// data it carried, the thread it came on.
struct Event {
    std::string kind;
    std::uintptr_t token = 0;
    std::string data;
    int32_t tid = 0;
};

class EventLog {
public:
    void note(const std::string& kind, std::uintptr_t token, const std::string& data = std::string()) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.push_back({kind, token, data, ze::core::thread::getTid()});
        if (m_Expected) {
            m_Expected->countDown();
        }
    }
    std::vector<Event> events() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Events;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Events.size();
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const Event& e : events()) {
            out.push_back(e.kind);
        }
        return out;
    }
    // "kind token" per event, for comparing whole sequences.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const Event& e : events()) {
            out.push_back(e.kind + " " + std::to_string(e.token) + (e.data.empty() ? "" : " " + e.data));
        }
        return out;
    }
    // Arms a countdown for the next n events.
    void expect(int n) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Expected = std::make_shared<Countdown>(n);
    }
    [[nodiscard]] bool waitForExpected() {
        std::shared_ptr<Countdown> expected;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            expected = m_Expected;
        }
        return expected && expected->wait();
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<Event> m_Events;
    std::shared_ptr<Countdown> m_Expected;
};

// The internal implementation: Fetch answers the key's bytes, fails for
// "fail", completes without a status for "cancel", keeps the call for
// "keep"; Put responds, or keeps the call for "keep".
class StoreImpl final : public Store {
public:
    void Fetch(Call<FetchOp> call) override {
        const std::string key = call.argument().key;
        m_Log.note("Fetch", 0, key);
        if (key == "fail") {
            call.fail();
        } else if (key == "cancel") {
            call.complete();
        } else if (key == "keep") {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_KeptFetches.push_back(call);
        } else {
            FetchRes result;
            result.data = bytes(key);
            call.respond(result);
        }
    }
    void Put(Call<PutOp> call) override {
        m_Log.note("Put", 0, call.argument().key + "=" + text(call.argument().data));
        if (call.argument().key == "keep") {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_KeptPuts.push_back(call);
            return;
        }
        call.respond();
    }
    std::vector<Call<FetchOp>> takeKeptFetches() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<Call<FetchOp>> kept;
        kept.swap(m_KeptFetches);
        return kept;
    }
    EventLog& log() { return m_Log; }

private:
    std::mutex m_Mutex;
    std::vector<Call<FetchOp>> m_KeptFetches;
    std::vector<Call<PutOp>> m_KeptPuts;
    EventLog m_Log;
};

// A host's listener on an SDK client. Deferred, it only notes that
// notifications are pending and leaves the delivery to the test.
class HostListener final : public sdk::Store::IListener {
public:
    explicit HostListener(bool deferred = false) : m_Deferred(deferred) {}

    void FetchResponse(void* t, const sdk::FetchResult& result) override { note("FetchResponse", t, text(result.data)); }
    void FetchError(void* t) override { note("FetchError", t); }
    void FetchCancelled(void* t) override { note("FetchCancelled", t); }
    void PutResponse(void* t) override { note("PutResponse", t); }
    void PutError(void* t) override { note("PutError", t); }
    void PutCancelled(void* t) override { note("PutCancelled", t); }
    void ServiceAvailable(sdk::Store* /*object*/) override { note("ServiceAvailable", nullptr); }
    void ServiceUnavailable(sdk::Store* /*object*/) override { note("ServiceUnavailable", nullptr); }
    void NotificationsPending(sdk::Store* object) override {
        m_Pendings.fetch_add(1);
        if (!m_Deferred) {
            sdk::Store::IListener::NotificationsPending(object);
        }
    }

    EventLog& log() { return m_Log; }
    int pendings() const { return m_Pendings.load(); }
    // Runs inside every callback, after the note.
    std::function<void(const std::string& kind)> m_OnEvent;

private:
    void note(const std::string& kind, void* t, const std::string& data = std::string()) {
        m_Log.note(kind, number(t), data);
        if (m_OnEvent) {
            m_OnEvent(kind);
        }
    }

    bool m_Deferred;
    std::atomic<int> m_Pendings{0};
    EventLog m_Log;
};

// A host's SDK object that a facade forwards to: it notes every operation
// with its token, reports ServiceAvailable from inside AddListener when told
// to, and answers through the registered listener when the test says so (or
// at once, from inside the operation, in the answerInside mode).
class FakeHost final : public sdk::Store {
public:
    struct Request {
        std::string op;
        std::string key;
        void* token;
        int32_t tid;
    };

    explicit FakeHost(bool availableOnAdd = true) : m_AvailableOnAdd(availableOnAdd) {}

    void Fetch(const std::string& key, void* t) override {
        remember({"Fetch", key, t, ze::core::thread::getTid()});
        if (m_AnswerInside) {
            listener()->FetchResponse(t, sdk::FetchResult{bytes("inside " + key)});
        }
    }
    void Put(const std::string& key, const std::vector<uint8_t>& data, void* t) override {
        remember({"Put", key + "=" + text(data), t, ze::core::thread::getTid()});
        if (m_AnswerInside) {
            listener()->PutResponse(t);
        }
    }
    bool AddListener(IListener* listener) override {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Listener != nullptr) {
                return false;
            }
            m_Listener = listener;
            ++m_Adds;
        }
        if (m_AvailableOnAdd) {
            listener->ServiceAvailable(this);
        }
        return true;
    }
    bool RemoveListener(IListener* listener) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Listener != listener) {
            return false;
        }
        m_Listener = nullptr;
        ++m_Removes;
        return true;
    }

    // The listener as last registered (kept after removal, so that a test
    // can play a host that answers too late).
    IListener* listener() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Listener != nullptr ? m_Listener : m_LastListener;
    }
    std::vector<Request> requests() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Requests;
    }
    int adds() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Adds;
    }
    int removes() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Removes;
    }
    void setAnswerInside(bool inside) { m_AnswerInside = inside; }

private:
    void remember(const Request& request) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Requests.push_back(request);
        m_LastListener = m_Listener;
    }

    std::mutex m_Mutex;
    IListener* m_Listener = nullptr;
    IListener* m_LastListener = nullptr;
    std::vector<Request> m_Requests;
    int m_Adds = 0;
    int m_Removes = 0;
    const bool m_AvailableOnAdd;
    std::atomic<bool> m_AnswerInside{false};
};

// A manager-side caller of Store (a facade's user): notes each outcome
// with the request's tag as its token.
class StoreCaller : public ze::comm::Callback<StoreCaller, ze::core::ResourcesBinder> {
public:
    using FetchRequest = Request<Store::FetchOp, int>;
    using PutRequest = Request<Store::PutOp, int>;
    using Callback::Callback;

    template <class Proxy>
    bool fetch(const Proxy& proxy, const std::string& key, int tag) {
        return send<FetchRequest>(proxy, Store::FetchArg{key}, tag) != nullptr;
    }
    template <class Proxy>
    bool put(const Proxy& proxy, const std::string& key, const std::string& data, int tag) {
        return send<PutRequest>(proxy, Store::PutArg{key, bytes(data)}, tag) != nullptr;
    }
    EventLog& log() { return m_Log; }

private:
    friend class ze::comm::Callback<StoreCaller, ze::core::ResourcesBinder>;
    void onResult(const FetchRequest& r, const Store::FetchRes& result) {
        m_Log.note("fetched", static_cast<std::uintptr_t>(r.tag()), text(result.data));
    }
    void onFailure(const FetchRequest& r) { m_Log.note("fetch failed", static_cast<std::uintptr_t>(r.tag())); }
    void onCancel(const FetchRequest& r) { m_Log.note("fetch cancelled", static_cast<std::uintptr_t>(r.tag())); }
    void onResult(const PutRequest& r, const Store::PutRes&) { m_Log.note("put", static_cast<std::uintptr_t>(r.tag())); }
    void onFailure(const PutRequest& r) { m_Log.note("put failed", static_cast<std::uintptr_t>(r.tag())); }
    void onCancel(const PutRequest& r) { m_Log.note("put cancelled", static_cast<std::uintptr_t>(r.tag())); }

    EventLog m_Log;
};

}  // namespace ze::test::toy
