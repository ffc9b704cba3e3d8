#pragma once

// SimpleFacade<MgrInterface, SdkInterface, Port>: implements an internal
// interface on top of an SDK object that the host offers, and is itself the
// listener through which the host answers. The host is handed a port in the
// facade's place (ListenerPort.h), which outlives the facade, so that a
// host that answers after being let go, or after the facade is gone,
// reaches no freed memory. The two interfaces have the same
// operations: each internal call that arrives (as a job on the facade's
// agent) becomes a call of the host's operation with a fresh request token,
// and the host's answer to that token completes the internal call. The
// availability the host reports is the facade's proxy master's flag, so
// every dynamic proxy bound to proxyMaster() sees the host's service come
// and go.
//
// A generated facade derives from it and, per operation, forwards the call
// and maps the host's three answers onto the call; its port forwards every
// callback of the host to the facade:
//
//   class PersistenceFacade final
//       : public SimpleFacade<mgr::Persistence, sdk::Persistence, PersistencePort> {
//   public:
//       using SimpleFacade::SimpleFacade;
//       ~PersistenceFacade() override { (void)detach(); }
//       void Read(Call<ReadOp> call) override {
//           forward(call, [](sdk::Persistence& host, const ReadArg& arg, void* token) {
//               host.Read(arg.key, token);
//           });
//       }
//       void ReadResponse(void* token, const std::vector<uint8_t>& data) override {
//           tokenResponded<ReadOp>(token, [&](ReadRes& result) { result.data = data; });
//       }
//       void ReadError(void* token) override { tokenFailed<ReadOp>(token); }
//       void ReadCancelled(void* token) override { tokenCancelled<ReadOp>(token); }
//       void closeSubscriptions() override;   // the attributes' registrations
//       ...
//   };
//
// Tokens are the facade's own (LiveTokens.h): an answer whose token is
// unknown, already answered or of another operation is ignored with a
// warning (at most 1, 2, 4, 8, ... of them are logged), so a host that
// answers twice, late or wrongly can neither complete a call twice nor
// reach freed memory. Detaching the host, and the facade's end, complete
// every call still waiting for the host with status 0 (cancelled): the host
// can no longer answer them. Once detached, the host's callbacks stop at
// the port: detach returns when none of them still runs on the facade.
//
// Threads: internal calls arrive on the facade's agent and call the host
// there under the facade's mutex (not recursive: the host must not attach or
// detach from inside an operation); attach and detach take the same mutex
// from the thread that registers the host. The host's answers and
// availability reports come on any thread and never take the facade's
// mutex, so the host may answer from inside its own operation. Lock order:
// facade mutex, then the port's registry and link, then the registration
// lists' and the token table's, then the proxy master's.
//
// Failure: attach answers false when no port could be allocated.
//
// Failure: a call while no host is attached or the host is not available
// completes at once with status 0. An empty call handle is a broken
// invariant ("m_CallPtr != 0" ends the process).

#include <pthread.h>

#include <any>
#include <atomic>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "basics/PrettyName.h"
#include "comm/Interface.h"
#include "comm/SimpleDynamicProxyMaster.h"
#include "core/Binders.h"
#include "core/thread/ScopedLock.h"
#include "fcallcpp/ListenerPort.h"
#include "fcallcpp/LiveTokens.h"
#include "log/Context.h"
#include "log/Limiter.h"

namespace ze::iface::adaptor::fcallcpp {

template <class MgrInterface, class SdkInterface, class Port>
class SimpleFacade : public MgrInterface, public SdkInterface::IListener, public core::ResourcesBinder {
public:
    using Mgr = MgrInterface;
    using Sdk = SdkInterface;
    using Listener = typename SdkInterface::IListener;
    static_assert(std::is_base_of_v<ListenerPort<Listener>, Port>, "the host's callbacks come through a port");
    template <class Op>
    using CallOf = typename comm::InterfaceBase::template Call<Op>;

    SimpleFacade(core::memory::Model* model, const core::Agent& agent) : core::ResourcesBinder(model, agent) {}
    SimpleFacade(const SimpleFacade&) = delete;
    SimpleFacade& operator=(const SimpleFacade&) = delete;

    // A derived facade detaches in its own destructor (closeSubscriptions is
    // its); a host still attached here is let go without it.
    virtual ~SimpleFacade() {
        Sdk* host = m_Host.exchange(nullptr);
        if (host != nullptr) {
            (void)host->RemoveListener(m_Port);
            m_Port->unlink();
        }
        cancelPending();
        (void)pthread_mutex_destroy(&m_Mutex);
    }

    // Ends every subscription of the facade's attributes (the host's service
    // went away, or the host is detached).
    virtual void closeSubscriptions() = 0;

    void ServiceAvailable(Sdk* /*object*/) override { m_Master.setAvailable(true); }
    void ServiceUnavailable(Sdk* /*object*/) override {
        closeSubscriptions();
        m_Master.setAvailable(false);
    }

    // Registers the host's object and adds the facade's port as its
    // listener; the facade becomes available when the host says so
    // (typically from inside AddListener). False, and nothing changed, when
    // one is attached already or no port could be had.
    bool attach(Sdk* host) {
        if (host == nullptr) {
            return false;
        }
        core::thread::ScopedLock lock(m_Mutex);
        if (m_Host.load() != nullptr) {
            return false;
        }
        Port* port = takePort<Port>(host, static_cast<Listener*>(this));
        if (port == nullptr) {
            m_Log.error("no memory for the host's listener");
            return false;
        }
        m_Port = port;
        m_Host.store(host);
        (void)host->AddListener(port);
        return true;
    }

    // Lets the attached host go: removes the listener, closes the
    // subscriptions, becomes unavailable, cancels what waits for the host
    // and unlinks the port once no callback of the host runs on the facade.
    // False when none is attached.
    bool detach() {
        core::thread::ScopedLock lock(m_Mutex);
        Sdk* host = m_Host.load();
        if (host == nullptr) {
            return false;
        }
        (void)host->RemoveListener(m_Port);
        closeSubscriptions();
        m_Master.setAvailable(false);
        m_Host.store(nullptr);
        cancelPending();
        m_Port->unlink();
        m_Port = nullptr;
        return true;
    }

    bool isAttached() const { return m_Host.load() != nullptr; }
    bool isAvailable() const { return m_Master.isAvailable(); }
    // The master every published dynamic proxy of the facade is bound to.
    comm::SimpleDynamicProxyMaster& proxyMaster() { return m_Master; }
    // Calls handed to the host and not yet answered.
    std::size_t pendingCalls() const { return m_Tokens.size(); }
    // What the attached host was given as its listener; null when none is.
    Listener* hostListener() const {
        core::thread::ScopedLock lock(m_Mutex);
        return m_Port;
    }

protected:
    // The attached host, or null; for code that may not take the facade's
    // mutex (closeSubscriptions from the host's ServiceUnavailable).
    Sdk* host() const { return m_Host.load(); }

    // Runs use(host) under the facade's mutex when a host is attached and
    // available; false, without running it, otherwise.
    template <class Use>
    bool withHost(Use&& use) {
        core::thread::ScopedLock lock(m_Mutex);
        Sdk* attached = m_Host.load();
        if (attached == nullptr || !m_Master.isAvailable()) {
            return false;
        }
        use(*attached);
        return true;
    }

    // Hands the call to the host: callHost(host, argument, token) with a
    // copy of the call's argument (the call may be completed, and its record
    // freed, while the host still works on the copy). Without an available
    // host the call completes at once with status 0.
    template <class Op, class CallHost>
    void forward(CallOf<Op> call, CallHost&& callHost) {
        const typename Op::ArgType argument = call.argument();  // an empty handle ends the process here
        const bool sent = withHost([&](Sdk& host) {
            void* token = m_Tokens.add({std::any(call), &cancelCall<Op>});
            callHost(host, argument, token);
        });
        if (!sent) {
            call.complete();
        }
    }

    // The host's answers to a token of Op's calls. An unknown, repeated or
    // foreign token is ignored with a limited warning.
    template <class Op>
    void tokenResponded(void* token) {
        tokenResponded<Op>(token, [](typename Op::ResType&) {});
    }
    // fill(result) copies the host's result into the call's record first.
    template <class Op, class Fill>
    void tokenResponded(void* token, Fill&& fill) {
        CallOf<Op> call;
        if (takeCall<Op>(token, call, "response")) {
            fill(call.result());
            call.respond();
        }
    }
    template <class Op>
    void tokenFailed(void* token) {
        CallOf<Op> call;
        if (takeCall<Op>(token, call, "error")) {
            call.fail();
        }
    }
    template <class Op>
    void tokenCancelled(void* token) {
        CallOf<Op> call;
        if (takeCall<Op>(token, call, "cancellation")) {
            call.complete();
        }
    }

    base::log::Context& log() { return m_Log; }

private:
    template <class Op>
    bool takeCall(void* token, CallOf<Op>& call, const char* answer) {
        std::any pending;
        switch (m_Tokens.take(token, typeid(CallOf<Op>), pending)) {
            case LiveTokens::kTaken:
                call = std::any_cast<CallOf<Op>>(pending);
                return true;
            case LiveTokens::kWrongKind:
                m_Log.warningLimited(&m_BadAnswers, "%s of %s with token %p of another operation ignored", answer,
                                     base::basics::getPrettyName(typeid(Op)).c_str(), token);
                return false;
            default:
                m_Log.warningLimited(&m_BadAnswers, "%s of %s with unknown or answered token %p ignored", answer,
                                     base::basics::getPrettyName(typeid(Op)).c_str(), token);
                return false;
        }
    }

    template <class Op>
    static void cancelCall(std::any& pending) {
        std::any_cast<CallOf<Op>&>(pending).complete();
    }
    // Completes, with status 0, every call the host has not answered.
    void cancelPending() {
        for (LiveTokens::Pending& pending : m_Tokens.takeAll()) {
            pending.cancel(pending.call);
        }
    }

    base::log::ContextStandard m_Log{typeid(this)};
    base::log::LimitExponentially m_BadAnswers;
    mutable pthread_mutex_t m_Mutex = PTHREAD_MUTEX_INITIALIZER;
    comm::SimpleDynamicProxyMaster m_Master;
    std::atomic<Sdk*> m_Host{nullptr};
    Port* m_Port = nullptr;  // the attached host's listener; guarded by m_Mutex
    LiveTokens m_Tokens;
};

}  // namespace ze::iface::adaptor::fcallcpp
