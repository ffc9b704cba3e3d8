#pragma once

// A proxy to an interface implemented in this process: the implementation's
// interface pointer with its reference control, and the agent it runs on
// (or a resolver that names the agent when a call is made). Each call,
// sign-in and sign-out becomes a trigger procedure on that agent, which
// calls the interface's slot there; a trigger that the agent cancels instead
// completes the call without a status (the caller sees 0, cancelled). A
// proxy without an interface pointer is unbound and refuses everything.
//
// Failure: call, signIn and signOut answer false, and send nothing, when
// the proxy is unbound, no agent can be found or the agent refuses the
// procedure (its queue is closed).
//
// Threads: a proxy may be used from several threads at once once it is set
// up; copying and assigning it are not synchronised.
//
// Example:
//   LocalProxy<Persistence> proxy(managerAgent, ControlledPtr<Persistence>::unmanaged(&manager));
//   // callers send through it (Callback.h); the trigger's type names the
//   // call in statistics and watchdog lines.

#include <utility>

#include "comm/Interface.h"
#include "core/Agent.h"
#include "core/Assertion.h"
#include "core/exec/Procedure.h"
#include "core/memory/ControlledPtr.h"

namespace ze::comm {

template <class I>
class LocalProxy {
public:
    using Target = core::memory::ControlledPtr<I>;
    using Resolver = core::Agent (*)(void* context);

    LocalProxy() = default;
    LocalProxy(const core::Agent& agent, const Target& target) : m_Agent(agent), m_Target(target) {}
    LocalProxy(Resolver resolver, void* context, const Target& target)
        : m_Target(target), m_Resolver(resolver), m_ResolverContext(context) {}

    bool isBound() const { return m_Target.get() != nullptr; }
    I* get() const { return m_Target.get(); }
    const Target& target() const { return m_Target; }
    // The agent calls go to: the stored one, else the resolver's answer.
    core::Agent agent() const {
        if (m_Agent.isAvailable() || m_Resolver == nullptr) {
            return m_Agent;
        }
        return m_Resolver(m_ResolverContext);
    }

    void swap(LocalProxy& other) noexcept {
        std::swap(m_Agent, other.m_Agent);
        m_Target.swap(other.m_Target);
        std::swap(m_Resolver, other.m_Resolver);
        std::swap(m_ResolverContext, other.m_ResolverContext);
    }

    // Runs the operation's slot on the target agent; cancelled, completes
    // the call with the status left at 0.
    template <class Op>
    struct TriggerCall {
        void operator()(bool run) const {
            if (run) {
                ZE_REQUIRE(m_CallPtr != 0);
                Op::invoke(*m_Target, typename InterfaceBase::template Call<Op>(m_CallPtr));
                return;
            }
            if (m_CallPtr != nullptr) {
                const taffet::rilk::detail::completion done = m_CallPtr->takeCompletion();
                if (done) {
                    done.function(done.context);
                }
            }
        }
        Target m_Target;
        typename Op::Object* m_CallPtr;
    };

    // Runs the sign-in or sign-out slot; cancelled, cancels the
    // registration, so that the subscriber learns the slot never ran.
    template <class Attr, bool kSignIn>
    struct TriggerRegistration {
        void operator()(bool run) const {
            if (run) {
                ZE_REQUIRE(m_RegistrationPtr != 0);
                if constexpr (kSignIn) {
                    Attr::signIn(*m_Target, m_RegistrationPtr);
                } else {
                    Attr::signOut(*m_Target, m_RegistrationPtr);
                }
            } else if (m_RegistrationPtr != nullptr) {
                m_RegistrationPtr->cancel();
            }
        }
        Target m_Target;
        typename Attr::Object* m_RegistrationPtr;
    };
    template <class Attr>
    using TriggerSignIn = TriggerRegistration<Attr, true>;
    template <class Attr>
    using TriggerSignOut = TriggerRegistration<Attr, false>;

    template <class Op>
    [[nodiscard]] bool call(typename Op::Object* call) const {
        return trigger(TriggerCall<Op>{m_Target, call});
    }
    template <class Attr>
    [[nodiscard]] bool signIn(typename Attr::Object* registration) const {
        return trigger(TriggerSignIn<Attr>{m_Target, registration});
    }
    template <class Attr>
    [[nodiscard]] bool signOut(typename Attr::Object* registration) const {
        return trigger(TriggerSignOut<Attr>{m_Target, registration});
    }

private:
    template <class F>
    bool trigger(F&& trigger) const {
        if (!isBound()) {
            return false;
        }
        core::exec::Procedure procedure(std::forward<F>(trigger));
        if (m_Agent.isAvailable()) {
            return m_Agent.schedule(procedure);
        }
        const core::Agent resolved = agent();
        return resolved.isAvailable() && resolved.schedule(procedure);
    }

    core::Agent m_Agent;
    Target m_Target;
    Resolver m_Resolver = nullptr;
    void* m_ResolverContext = nullptr;
};

}  // namespace ze::comm
