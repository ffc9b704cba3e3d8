#pragma once

// Internal interfaces between managers. An interface is an abstract class
// whose operations each take a Call (the implementation's handle on one
// pending call) and whose attributes each have a sign-in and a sign-out
// slot taking the subscriber's registration. Callers never call these slots
// themselves: a proxy (LocalProxy.h) carries every call to the agent of the
// implementation as a procedure, and the completion travels back to the
// caller's agent as a job (Callback.h).
//
// Each operation has a descriptor type, derived from Operation<Arg, Res>,
// that names the slot; each attribute a descriptor derived from
// Attribute<Value> that names its two slots:
//
//   class Persistence : public ze::comm::Interface {
//   public:
//       struct ReadArg { std::string key; };
//       struct ReadRes { std::vector<uint8_t> data; };
//       struct ReadOp : Operation<ReadArg, ReadRes> {
//           static void invoke(Persistence& target, Call<ReadOp> call) { target.Read(call); }
//       };
//       using StatusStatus = int32_t;
//       struct StatusAttr : Attribute<StatusStatus> {
//           static void signIn(Persistence& target, Registration r) { target.StatusSignIn(r); }
//           static void signOut(Persistence& target, Registration r) { target.StatusSignOut(r); }
//       };
//       virtual void Read(Call<ReadOp> call) = 0;
//       virtual void StatusSignIn(StatusAttr::Registration registration) = 0;
//       virtual void StatusSignOut(StatusAttr::Registration registration) = 0;
//   protected:
//       ~Persistence() = default;
//   };
//
// An implementation completes each call once, at once or later and from
// any thread: call.respond(result) (status 1), call.fail() (status 2), or
// call.complete() (no status: the caller sees 0, cancelled). Copies of a
// Call share the call; after one copy completed it, no other copy may.
// A Call whose handle is empty (default, or already completed through it)
// ignores respond, fail and complete; its argument and result are a fatal
// framework assertion ("m_CallPtr != 0").
//
// Threads: one call object is touched by one thread at a time (the queues
// hand it on); no lock guards it.

#include <utility>

#include "core/Assertion.h"

namespace taffet {

// The tag of requests and subscriptions that carry no caller data.
struct none_type {};

namespace rilk {

namespace detail {

// The way back to the caller: a function and its context, taken once.
struct completion {
    void (*function)(void* context) = nullptr;
    void* context = nullptr;
    explicit operator bool() const { return function != nullptr; }
};

class call_facilities_base {
public:
    enum Status { kCancelled = 0, kDone = 1, kFailed = 2 };

    void setCompletion(void (*function)(void*), void* context) { m_Completion = {function, context}; }
    // Still pending: nobody has taken the completion yet.
    bool hasCompletion() const { return static_cast<bool>(m_Completion); }
    completion takeCompletion() {
        const completion taken = m_Completion;
        m_Completion = completion();
        return taken;
    }
    int status() const { return m_Status; }
    void setStatus(int status) { m_Status = status; }

private:
    completion m_Completion;
    int m_Status = kCancelled;
};

template <class Res>
class call_facilities : public call_facilities_base {
public:
    Res& result() { return m_Result; }
    const Res& result() const { return m_Result; }

private:
    Res m_Result{};
};

class registration_facilities {
public:
    bool isCancelled() const { return m_Cancel; }
    bool isClosed() const { return m_Close; }

protected:
    bool m_Cancel = false;
    bool m_Close = false;
    // A close or cancel has gone out; nothing more will.
    bool m_Ended = false;
};

}  // namespace detail

// One call: completion, status (0 until completed otherwise), result and the
// caller's argument.
template <class Arg, class Res, class = void>
class operation : public detail::call_facilities<Res> {
public:
    explicit operation(const Arg& argument) : m_Argument(argument) {}
    const Arg& argument() const { return m_Argument; }

private:
    Arg m_Argument;
};

// A subscriber's registration as the implementation holds it. notify posts
// the value to the subscriber; close (the implementation drops the
// subscriber) and cancel (a sign-out that was not carried out) end the
// subscription on the subscriber's agent. After close or cancel the
// registration may be gone: the implementation must not touch it again.
template <class Value, class = void>
class attribute : public detail::registration_facilities {
public:
    // value is null for a close or a cancel (see the flags).
    using NotifyFunction = void (*)(void* context, const Value* value);

    attribute(NotifyFunction deliverTo, void* context) : m_Notify(deliverTo), m_Context(context) {}
    attribute(const attribute&) = delete;
    attribute& operator=(const attribute&) = delete;

    void notify(const Value& value) { deliver(&value); }
    void close() {
        m_Close = true;
        deliver(nullptr);
    }
    void cancel() {
        m_Cancel = true;
        deliver(nullptr);
    }

private:
    void deliver(const Value* value) {
        if (m_Ended) {
            return;
        }
        if (m_Close || m_Cancel) {
            m_Ended = true;
            value = nullptr;
        }
        m_Notify(m_Context, value);
    }

    NotifyFunction m_Notify;
    void* m_Context;
};

}  // namespace rilk

}  // namespace taffet

namespace ze::comm {

class InterfaceBase {
public:
    template <class Arg, class Res, class = void>
    struct Operation {
        using ArgType = Arg;
        using ResType = Res;
        using Object = taffet::rilk::operation<Arg, Res>;
    };

    template <class Value, class = void>
    struct Attribute {
        using ValueType = Value;
        using Object = taffet::rilk::attribute<Value>;
        using Registration = Object*;
    };

    template <class Op>
    class Call {
    public:
        using Object = typename Op::Object;

        Call() = default;
        explicit Call(Object* call) : m_CallPtr(call) {}

        const typename Op::ArgType& argument() const {
            ZE_REQUIRE(m_CallPtr != 0);
            return m_CallPtr->argument();
        }
        // The result to be sent with respond().
        typename Op::ResType& result() {
            ZE_REQUIRE(m_CallPtr != 0);
            return m_CallPtr->result();
        }

        void respond(const typename Op::ResType& result) {
            if (m_CallPtr != nullptr) {
                m_CallPtr->result() = result;
                finish(Object::kDone);
            }
        }
        void respond(typename Op::ResType&& result) {
            if (m_CallPtr != nullptr) {
                m_CallPtr->result() = std::move(result);
                finish(Object::kDone);
            }
        }
        // Status 1 with the result as filled through result().
        void respond() { finish(Object::kDone); }
        void fail() { finish(Object::kFailed); }
        // Completes without a status: the caller sees 0 (cancelled).
        void complete() { finish(kKeepStatus); }

        bool isPending() const { return m_CallPtr != nullptr; }

    private:
        static constexpr int kKeepStatus = -1;

        void finish(int status) {
            Object* call = m_CallPtr;
            if (call == nullptr) {
                return;
            }
            m_CallPtr = nullptr;
            if (status != kKeepStatus) {
                call->setStatus(status);
            }
            // The completion may hand the call to another thread, which
            // frees it: nothing of it is touched afterwards.
            const taffet::rilk::detail::completion done = call->takeCompletion();
            if (done) {
                done.function(done.context);
            }
        }

        Object* m_CallPtr = nullptr;
    };

protected:
    InterfaceBase() = default;
    ~InterfaceBase() = default;
};

// The base of every internal interface. Interfaces have no destructor slots:
// implementations are destroyed through their own type.
class Interface : public virtual InterfaceBase {
protected:
    Interface() = default;
    ~Interface() = default;
};

}  // namespace ze::comm
