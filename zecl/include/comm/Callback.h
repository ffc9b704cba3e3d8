#pragma once

// The caller side of interface calls. A class that sends requests or signs
// in to attributes derives from Callback<Self, Base> (Base: a manager base or
// core::ResourcesBinder, which give the allocation model and the agent).
// Every outcome is handled on that agent, by overloads of the owner chosen
// by the request or subscription kind:
//
//   class Reader : public ze::comm::Callback<Reader, ze::core::ResourcesBinder> {
//   public:
//       using ReadRequest = Request<Persistence::ReadOp, MyTag>;
//       using StatusSubscription = Subscription<Persistence::StatusAttr>;
//       void read(const Persistence::ReadArg& arg) {
//           if (send<ReadRequest>(m_Proxy, arg, MyTag{...}) == nullptr) { /* not sent: no handler runs */ }
//       }
//   private:
//       friend class ze::comm::Callback<Reader, ze::core::ResourcesBinder>;
//       void onResult(const ReadRequest& request, const Persistence::ReadRes& result);
//       void onFailure(const ReadRequest& request);
//       void onCancel(const ReadRequest& request);
//       void onStatus(const StatusSubscription& subscription, const Persistence::StatusStatus& value);
//       void onCancel(const StatusSubscription& subscription);
//       void onClose(const StatusSubscription& subscription);   // optional
//   };
//
// A call: the call job is allocated in place through the owner's model, the
// trigger goes to the implementation's agent, the completion posts the job
// back to the owner's agent, where the handler of its status runs (1
// onResult, 2 onFailure, 0 onCancel) and the job frees itself. A call to an
// implementation on the caller's own agent still completes after the
// current procedure. A job that cannot be posted back (the owner's agent
// has stopped) is freed without a handler.
//
// A subscription: the registration is allocated the same way and signed in
// on the implementation's agent; every value the implementation notifies
// arrives as a job on the owner's agent (onStatus); unsubscribe sends the
// sign-out, after which no value is delivered and the registration frees
// itself once the implementation has let it go. A sign-in or sign-out that
// the implementation's agent cancels instead of running calls onCancel,
// unless the owner had unsubscribed, and frees the registration.
//
// An implementation may also end a subscription by itself (close it while
// the owner has not unsubscribed: its service went away). An owner that
// declares onClose(const Subscription&) is told so on its agent; the
// registration is freed as the handler returns, so the owner drops its
// pointer there and never unsubscribes through it (a new subscribe is the
// way back). An owner without the handler hears nothing of it, and must not
// keep the pointer past the time its implementation may close it. An end
// that finds the owner's agent stopped frees the registration at once, on
// the implementation's thread, without a handler.
//
// Failure: send and subscribe answer null when nothing could be allocated,
// the proxy is unbound or the implementation's agent refuses the trigger;
// then nothing stays allocated and no handler runs. Otherwise the answer
// only says "sent": the call may complete, and its job be freed, at once.
//
// Threads: send and subscribe from any thread; handlers on the owner's
// agent; unsubscribe on the owner's agent. The owner outlives every call
// and registration it has out.

#include <optional>
#include <type_traits>
#include <utility>

#include "comm/Interface.h"
#include "comm/detail/Launch.h"
#include "core/Agent.h"
#include "core/Binders.h"
#include "core/Job.h"
#include "core/memory/ControlledPtr.h"
#include "core/memory/InPlace.h"

namespace ze::comm {

template <class Impl, class Base>
class Callback;

namespace detail {

template <class Impl, class Base, class Req>
class ActualCall;

template <class Impl, class Base, class Sub, class Proxy>
class ActualRegistration;

// Caller data carried through a call unchanged.
template <class Tag>
class DataHolder {
public:
    explicit DataHolder(const Tag& tag) : m_Tag(tag) {}
    const Tag& data() const { return m_Tag; }
    Tag& data() { return m_Tag; }

private:
    Tag m_Tag;
};

}  // namespace detail

template <class Impl, class Base>
class Callback : public Base {
    static_assert(std::is_base_of_v<core::ResourcesBinder, Base>, "the base must give a model and an agent");

public:
    using Base::Base;

    // The kind of one request; what its handlers receive.
    template <class Op, class Tag = taffet::none_type>
    class Request {
    public:
        using Operation = Op;
        using TagType = Tag;
        using ArgType = typename Op::ArgType;
        using ResType = typename Op::ResType;

        const ArgType& argument() const { return m_Call.argument(); }
        const Tag& tag() const { return m_Tag.data(); }
        Tag& tag() { return m_Tag.data(); }
        // 1 result, 2 failed, 0 cancelled.
        int status() const { return m_Call.status(); }

    protected:
        Request(const ArgType& argument, const Tag& tag) : m_Call(argument), m_Tag(tag) {}
        ~Request() = default;

        typename Op::Object m_Call;
        detail::DataHolder<Tag> m_Tag;
    };

    // The kind of one subscription; what its handlers receive.
    template <class Attr, class Tag = taffet::none_type>
    class Subscription {
    public:
        using Attribute = Attr;
        using TagType = Tag;
        using ValueType = typename Attr::ValueType;

        // Sends the sign-out; false, and still subscribed, when it cannot be
        // sent (the implementation's agent has stopped, the proxy is unbound)
        // or was sent before.
        [[nodiscard]] virtual bool unsubscribe() = 0;
        const Tag& tag() const { return m_Tag.data(); }
        // The value of the last notice handled; null before the first.
        const ValueType* value() const { return m_Value ? &*m_Value : nullptr; }

    protected:
        explicit Subscription(const Tag& tag) : m_Tag(tag) {}
        ~Subscription() = default;

        detail::DataHolder<Tag> m_Tag;
        std::optional<ValueType> m_Value;
    };

    // Sends one request through proxy (a LocalProxy or DynamicProxy).
    template <class Req, class Proxy>
    [[nodiscard]] Req* send(const Proxy& proxy, const typename Req::ArgType& argument,
              const typename Req::TagType& tag = typename Req::TagType());

    // Signs in to one attribute through proxy.
    template <class Sub, class Proxy>
    [[nodiscard]] Sub* subscribe(const Proxy& proxy, const typename Sub::TagType& tag = typename Sub::TagType());

private:
    template <class, class, class>
    friend class detail::ActualCall;
    template <class, class, class, class>
    friend class detail::ActualRegistration;

    template <class Req>
    static void deliverResult(Impl& owner, const Req& request, const typename Req::ResType& result) {
        owner.onResult(request, result);
    }
    template <class Req>
    static void deliverFailure(Impl& owner, const Req& request) {
        owner.onFailure(request);
    }
    template <class Req>
    static void deliverCancel(Impl& owner, const Req& request) {
        owner.onCancel(request);
    }
    template <class Sub>
    static void deliverStatus(Impl& owner, const Sub& subscription, const typename Sub::ValueType& value) {
        owner.onStatus(subscription, value);
    }
    template <class Sub>
    static void deliverClose(Impl& owner, const Sub& subscription) {
        closeHandler(owner, subscription, 0);
    }
    // The owner's onClose when it declares one (chosen by overload: int
    // before long), else nothing.
    template <class Sub, class Owner>
    static auto closeHandler(Owner& owner, const Sub& subscription, int) -> decltype(owner.onClose(subscription)) {
        return owner.onClose(subscription);
    }
    template <class Sub, class Owner>
    static void closeHandler(Owner& /*owner*/, const Sub& /*subscription*/, long) {}
};

namespace detail {

// One call in flight: the call object, the caller's data and agent, and the
// owner whose handler its status selects.
template <class Impl, class Base, class Req>
class ActualCall final : public Req, public core::Job {
    using Owner = Callback<Impl, Base>;

public:
    ActualCall(const typename Req::ArgType& argument, const typename Req::TagType& tag, const core::Agent& agent,
               Impl* owner)
        : Req(argument, tag), m_Agent(agent), m_Owner(owner) {
        this->m_Call.setCompletion(&complete, this);
    }

    void run() override {
        if (!this->m_Call.hasCompletion()) {
            switch (this->m_Call.status()) {
                case Req::Operation::Object::kDone:
                    Owner::deliverResult(*m_Owner, static_cast<const Req&>(*this), this->m_Call.result());
                    break;
                case Req::Operation::Object::kFailed:
                    Owner::deliverFailure(*m_Owner, static_cast<const Req&>(*this));
                    break;
                case Req::Operation::Object::kCancelled:
                    Owner::deliverCancel(*m_Owner, static_cast<const Req&>(*this));
                    break;
                default:
                    break;
            }
        }
        destroy();
    }
    // Discarded by the owner's agent as its threads end: no handler.
    void cancel() override { destroy(); }

    typename Req::Operation::Object* callObject() { return &this->m_Call; }
    // Takes the only pointer to itself, so that none outlives destroy().
    void adopt(core::memory::ControlledPtr<ActualCall> self) { m_Self = std::move(self); }
    void destroy() { m_Self.reset(); }

private:
    // On the completing thread.
    static void complete(void* context) {
        auto* self = static_cast<ActualCall*>(context);
        if (self->m_Agent.isAvailable() && self->m_Agent.post(*self)) {
            return;
        }
        self->destroy();
    }

    core::Agent m_Agent;
    Impl* m_Owner;
    core::memory::ControlledPtr<ActualCall> m_Self;
};

// One subscription: the registration the implementation holds, the
// subscriber's agent and model, and the proxy its sign-out goes through.
template <class Impl, class Base, class Sub, class Proxy>
class ActualRegistration final : public Sub {
    using Owner = Callback<Impl, Base>;
    using Attr = typename Sub::Attribute;
    using Value = typename Attr::ValueType;
    using Object = typename Attr::Object;

public:
    ActualRegistration(const core::Agent& agent, Impl* owner, core::memory::Model* model, const Proxy& proxy,
                       const typename Sub::TagType& tag)
        : Sub(tag), m_Attribute(&notify, this), m_Agent(agent), m_Owner(owner), m_Model(model), m_Proxy(proxy) {}

    bool unsubscribe() override {
        if (!m_Subscribed) {
            return false;
        }
        Proxy proxy(m_Proxy);
        m_Proxy = Proxy();
        m_Subscribed = false;
        if (!proxy.template signOut<Attr>(&m_Attribute)) {
            m_Proxy = proxy;
            m_Subscribed = true;
            return false;
        }
        return true;
    }

    Object* attributeObject() { return &m_Attribute; }
    // Takes the only pointer to itself, so that none outlives destroy().
    void adopt(core::memory::ControlledPtr<ActualRegistration> self) { m_Self = std::move(self); }
    void destroy() { m_Self.reset(); }

private:
    // A notice for the subscriber's agent; frees itself after it ran.
    template <class Derived>
    class Notice : public core::Job {
    public:
        explicit Notice(ActualRegistration* registration) : m_Registration(registration) {}
        // Takes the only pointer to itself, so that none outlives destroy().
    void adopt(core::memory::ControlledPtr<Derived> self) { m_Self = std::move(self); }
        void destroy() { m_Self.reset(); }

    protected:
        ActualRegistration* m_Registration;

    private:
        core::memory::ControlledPtr<Derived> m_Self;
    };

    class ApplyStatus final : public Notice<ApplyStatus> {
    public:
        ApplyStatus(ActualRegistration* registration, const Value& value)
            : Notice<ApplyStatus>(registration), m_Value(value) {}
        void run() override {
            ActualRegistration* r = this->m_Registration;
            if (r->m_Subscribed) {
                r->m_Value = std::move(m_Value);
                Owner::deliverStatus(*r->m_Owner, static_cast<const Sub&>(*r), *r->m_Value);
            }
            this->destroy();
        }
        void cancel() override { this->destroy(); }

    private:
        Value m_Value;
    };

    // The implementation let the registration go: after the owner's sign-out,
    // or by itself, which the owner hears of (onClose) while still
    // subscribed. Discarded as the owner's agent ends, it only frees.
    class ApplyClose final : public Notice<ApplyClose> {
    public:
        using Notice<ApplyClose>::Notice;
        void run() override {
            ActualRegistration* r = this->m_Registration;
            if (r->m_Subscribed) {
                r->m_Subscribed = false;
                r->m_Proxy = Proxy();
                Owner::deliverClose(*r->m_Owner, static_cast<const Sub&>(*r));
            }
            cancel();
        }
        void cancel() override {
            this->m_Registration->destroy();
            this->destroy();
        }
    };

    class ApplyCancel final : public Notice<ApplyCancel> {
    public:
        using Notice<ApplyCancel>::Notice;
        void run() override {
            ActualRegistration* r = this->m_Registration;
            if (r->m_Subscribed) {
                r->m_Subscribed = false;
                Owner::deliverCancel(*r->m_Owner, static_cast<const Sub&>(*r));
            }
            r->destroy();
            this->destroy();
        }
        void cancel() override {
            this->m_Registration->destroy();
            this->destroy();
        }
    };

    template <class J, class... Args>
    bool postNotice(Args&&... args) {
        return launch(core::memory::makeExplicit<J>(m_Model, this, std::forward<Args>(args)...),
                      [this](J* notice) { return m_Agent.isAvailable() && m_Agent.post(*notice); }) != nullptr;
    }

    // On the implementation's thread. An end that cannot reach the owner's
    // agent (it has stopped) frees the registration here, as a call's
    // completion is freed: nothing else would.
    static void notify(void* context, const Value* value) {
        auto* self = static_cast<ActualRegistration*>(context);
        if (self->m_Attribute.isClosed()) {
            if (!self->template postNotice<ApplyClose>()) {
                self->destroy();
            }
        } else if (self->m_Attribute.isCancelled()) {
            if (!self->template postNotice<ApplyCancel>()) {
                self->destroy();
            }
        } else if (value != nullptr) {
            (void)self->template postNotice<ApplyStatus>(*value);
        }
    }

    Object m_Attribute;
    core::Agent m_Agent;
    Impl* m_Owner;
    core::memory::Model* m_Model;
    Proxy m_Proxy;
    // Not yet unsubscribed (the proxy is still the registration's).
    bool m_Subscribed = true;
    core::memory::ControlledPtr<ActualRegistration> m_Self;
};

}  // namespace detail

template <class Impl, class Base>
template <class Req, class Proxy>
Req* Callback<Impl, Base>::send(const Proxy& proxy, const typename Req::ArgType& argument,
                                const typename Req::TagType& tag) {
    using Job = detail::ActualCall<Impl, Base, Req>;
    return detail::launch(
        core::memory::makeExplicit<Job>(this->getModel(), argument, tag, this->getAgent(), static_cast<Impl*>(this)),
        [&](Job* job) { return proxy.template call<typename Req::Operation>(job->callObject()); });
}

template <class Impl, class Base>
template <class Sub, class Proxy>
Sub* Callback<Impl, Base>::subscribe(const Proxy& proxy, const typename Sub::TagType& tag) {
    using Registration = detail::ActualRegistration<Impl, Base, Sub, Proxy>;
    return detail::launch(core::memory::makeExplicit<Registration>(this->getModel(), this->getAgent(),
                                                                   static_cast<Impl*>(this), this->getModel(), proxy,
                                                                   tag),
                          [&](Registration* registration) {
                              return proxy.template signIn<typename Sub::Attribute>(registration->attributeObject());
                          });
}

}  // namespace ze::comm
