#pragma once

// SimpleProvider<MgrInterface, SdkInterface>: offers the host SDK objects,
// called clients, whose operations become requests on an internal
// interface of the same operations; the outcome of every request goes back
// to the client's listeners with the host's request token.
//
// A client is reference counted: it holds itself until the host calls
// Release, and every request in flight holds it (its RequestToken), so it
// lives until the last answer has come back. Its listeners each have a
// queue of notifications (a bound call of one listener callback); a new
// notification goes to every listener in turn, and a listener whose queue
// was empty is told NotificationsPending, whose SDK default delivers the
// queue at once through DispatchNotification. The client also watches its
// proxy: ServiceAvailable and ServiceUnavailable are queued whenever that
// changes, and a listener added while available hears ServiceAvailable
// from inside AddListener.
//
// A generated provider names the client's operations and their three
// answers, one line per operation:
//
//   class SensorDataProvider final
//       : public SimpleProvider<mgr::SensorData, sdk::SensorData> {
//   public:
//       using SimpleProvider::SimpleProvider;
//       class ClientImpl final : public Client<ClientImpl> {
//       public:
//           using Client::Client;
//           void SetGps(const sdk::GpsSample& sample, void* token) override {
//               request<mgr::SensorData::SetGpsOp, &Listener::SetGpsResponse, &Listener::SetGpsError,
//                       &Listener::SetGpsCancelled>(sample, token);
//           }
//           ...
//           void detach() override {}
//       };
//       core::memory::ControlledPtr<ClientBase> createClient() override { return makeClient<ClientImpl>(); }
//   };
//
// A response callback takes the token alone, or the token and the
// operation's result (when the SDK callback takes the internal result
// type).
//
// Threads: the host calls a client from any thread; the client's
// recursive mutex guards its listener table, availability flag and
// self-reference, and stays held while listeners are told
// NotificationsPending (so the default delivery runs under it). Answers
// and availability reports run on the provider's agent, which is where the
// default delivery calls the host's listeners. A taken notification runs
// after the client's own hold on its lock ends.
//
// Failure: a request that cannot be sent (no target, the target's queue is
// closed, no memory, the client released) is dropped without any
// notification. A status other than 0, 1 or 2, and a request the target
// never answers, notify nothing.

#include <boost/function.hpp>

#include <deque>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include "comm/Callback.h"
#include "comm/DynamicProxy.h"
#include "core/Agent.h"
#include "core/Binders.h"
#include "core/memory/ControlledPtr.h"
#include "core/memory/InPlace.h"
#include "os/Mutex.h"

namespace ze::iface::adaptor::fcallcpp {

template <class MgrInterface, class SdkInterface>
class SimpleProvider {
public:
    using Mgr = MgrInterface;
    using Sdk = SdkInterface;
    using Listener = typename SdkInterface::IListener;
    using Proxy = comm::DynamicProxy<MgrInterface>;

    class ClientBase;
    template <class Impl>
    class Client;

    SimpleProvider(const Proxy& proxy, core::memory::Model* model, const core::Agent& agent)
        : m_Proxy(proxy), m_Model(model), m_Agent(agent) {}
    SimpleProvider(const SimpleProvider&) = delete;
    SimpleProvider& operator=(const SimpleProvider&) = delete;

    // A new client, with one reference for the caller; empty when it cannot
    // be allocated.
    virtual core::memory::ControlledPtr<ClientBase> createClient() = 0;
    virtual ~SimpleProvider() = default;

    const Proxy& proxy() const { return m_Proxy; }

protected:
    // What createClient does for a client class Impl (derived from
    // Client<Impl>): counted, in place, from the provider's model, with
    // copies of the provider's proxy, model and agent.
    template <class Impl>
    core::memory::ControlledPtr<ClientBase> makeClient() const {
        core::memory::ControlledPtr<ClientBase> client(
            core::memory::makeRefCounted<Impl>(m_Model, m_Proxy, m_Model, m_Agent));
        if (client) {
            client->start(client, m_Agent);
        }
        return client;
    }

private:
    Proxy m_Proxy;
    core::memory::Model* m_Model;
    core::Agent m_Agent;
};

template <class MgrInterface, class SdkInterface>
class SimpleProvider<MgrInterface, SdkInterface>::ClientBase : public SdkInterface {
public:
    // The request data of every request: the client (kept alive until the
    // request is answered) and the host's token.
    struct RequestToken {
        core::memory::ControlledPtr<ClientBase> client;
        void* token = nullptr;
    };
    // A bound call of one listener callback.
    using Notification = boost::function<void(Listener*)>;

    explicit ClientBase(const Proxy& proxy) : m_Proxy(proxy) {}
    ClientBase(const ClientBase&) = delete;
    ClientBase& operator=(const ClientBase&) = delete;

    // Drops the listeners with what they have pending, detaches, and gives
    // up the client's hold on itself; the object goes with the last request
    // that still refers to it.
    void Release() override {
        core::memory::ControlledPtr<ClientBase> self;  // dropped after the lock
        base::os::MutexLocker lock(m_Mutex);
        m_Listeners.clear();
        detach();
        m_Proxy.stopWatching();
        self.swap(m_Self);
    }

    bool AddListener(Listener* listener) override {
        core::memory::ControlledPtr<ClientBase> keep;  // a callback may Release
        base::os::MutexLocker lock(m_Mutex);
        keep = m_Self;
        if (listener == nullptr || !m_Listeners.emplace(listener, std::deque<Notification>()).second) {
            return false;
        }
        if (m_Available) {
            listener->ServiceAvailable(this);
        }
        return true;
    }

    bool RemoveListener(Listener* listener) override {
        base::os::MutexLocker lock(m_Mutex);
        return m_Listeners.erase(listener) == 1;
    }

    bool DispatchNotification(Listener* listener) override {
        core::memory::ControlledPtr<ClientBase> keep;  // the callback may Release
        Notification taken;
        bool more = false;
        {
            base::os::MutexLocker lock(m_Mutex);
            const auto found = m_Listeners.find(listener);
            if (found == m_Listeners.end() || found->second.empty()) {
                return false;
            }
            keep = m_Self;
            taken.swap(found->second.front());
            found->second.pop_front();
            more = !found->second.empty();
        }
        taken(listener);
        return more;
    }

    virtual ~ClientBase() = default;

    // What a client must let go of when the host releases it (called under
    // the client's lock).
    virtual void detach() = 0;

protected:
    // Queues the notification for every listener, then tells those whose
    // queue was empty.
    void notifyAll(const Notification& notification) {
        base::os::MutexLocker lock(m_Mutex);
        std::vector<Listener*> woken;
        for (auto& entry : m_Listeners) {
            if (entry.second.empty()) {
                woken.push_back(entry.first);
            }
            entry.second.push_back(notification);
        }
        for (Listener* listener : woken) {
            // An earlier listener's callbacks may have removed this one.
            if (m_Listeners.count(listener) != 0) {
                listener->NotificationsPending(this);
            }
        }
    }

    // The client's hold on itself, for a request's token; false once
    // released (nothing may be sent then: no answer could find the client).
    [[nodiscard]] bool selfReference(core::memory::ControlledPtr<ClientBase>& self) {
        base::os::MutexLocker lock(m_Mutex);
        self = m_Self;
        return static_cast<bool>(self);
    }

    const Proxy& proxy() const { return m_Proxy; }

private:
    friend class SimpleProvider;

    // After creation: the self-reference, then the watch on the proxy. The
    // watch holds the client (it may be told after the host let go) until
    // Release ends it; a proxy without a target never becomes available.
    void start(const core::memory::ControlledPtr<ClientBase>& self, const core::Agent& agent) {
        {
            base::os::MutexLocker lock(m_Mutex);
            m_Self = self;
        }
        if (!m_Proxy.isAvailable()) {
            return;
        }
        core::memory::ControlledPtr<ClientBase> watcher = self;
        (void)m_Proxy.watchAvailability([watcher](bool available) { watcher->onAvailability(available); }, agent);
    }

    void onAvailability(bool available) {
        base::os::MutexLocker lock(m_Mutex);
        if (available == m_Available) {
            return;
        }
        m_Available = available;
        SdkInterface* object = this;
        if (available) {
            notifyAll([object](Listener* listener) { listener->ServiceAvailable(object); });
        } else {
            notifyAll([object](Listener* listener) { listener->ServiceUnavailable(object); });
        }
    }

    Proxy m_Proxy;
    core::memory::ControlledPtr<ClientBase> m_Self;
    base::os::Mutex m_Mutex;
    std::map<Listener*, std::deque<Notification>> m_Listeners;
    bool m_Available = false;
};

// The base of a generated client: the request machinery (a Callback on the
// client itself) and the handlers that turn each answer into the
// notification its request named.
template <class MgrInterface, class SdkInterface>
template <class Impl>
class SimpleProvider<MgrInterface, SdkInterface>::Client
    : public ClientBase, public comm::Callback<Impl, core::ResourcesBinder> {
    using Requests = comm::Callback<Impl, core::ResourcesBinder>;

public:
    using RequestToken = typename ClientBase::RequestToken;

    Client(const Proxy& proxy, core::memory::Model* model, const core::Agent& agent)
        : ClientBase(proxy), Requests(model, agent) {}

    // The token of a request that knows its three answers.
    template <auto kResponse, auto kError, auto kCancelled>
    struct Answered : RequestToken {
        static constexpr auto response = kResponse;
        static constexpr auto error = kError;
        static constexpr auto cancelled = kCancelled;
    };

protected:
    // Sends one request of Op; its outcome becomes the listener callback
    // kResponse (status 1), kError (2) or kCancelled (0) with the token.
    template <class Op, auto kResponse, auto kError, auto kCancelled>
    void request(const typename Op::ArgType& argument, void* token) {
        using Tag = Answered<kResponse, kError, kCancelled>;
        using Req = typename Requests::template Request<Op, Tag>;
        Tag tag;
        tag.token = token;
        if (!this->selfReference(tag.client)) {
            return;
        }
        (void)this->template send<Req>(this->proxy(), argument, tag);
    }

private:
    friend Requests;

    template <class Req>
    void onResult(const Req& request, const typename Req::ResType& result) {
        using Tag = typename Req::TagType;
        void* token = request.tag().token;
        if constexpr (std::is_invocable_v<decltype(Tag::response), Listener*, void*>) {
            this->notifyAll([token](Listener* listener) { (listener->*Tag::response)(token); });
        } else {
            static_assert(std::is_invocable_v<decltype(Tag::response), Listener*, void*, const typename Req::ResType&>,
                          "a response callback takes the token, or the token and the result");
            this->notifyAll([token, result](Listener* listener) { (listener->*Tag::response)(token, result); });
        }
    }
    template <class Req>
    void onFailure(const Req& request) {
        void* token = request.tag().token;
        this->notifyAll([token](Listener* listener) { (listener->*Req::TagType::error)(token); });
    }
    template <class Req>
    void onCancel(const Req& request) {
        void* token = request.tag().token;
        this->notifyAll([token](Listener* listener) { (listener->*Req::TagType::cancelled)(token); });
    }
};

}  // namespace ze::iface::adaptor::fcallcpp
