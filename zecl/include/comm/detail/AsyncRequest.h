#pragma once

// Asynchronous requests: one interface call whose outcome goes to three
// function objects instead of an owner's handlers. The request is allocated
// in place through the caller's model; its completion schedules a procedure
// on the caller's agent that calls the result (status 1), failure (status
// 2) or cancel (status 0) function with the request, and then frees it.
// Cancelled by that agent, the procedure calls none of them and frees it.
//
// Failure: send answers false, and nothing stays allocated, when the request
// cannot be allocated, the proxy is unbound or the implementation's agent
// refuses the trigger. A completion the caller's agent refuses (stopped)
// frees the request without a call.
//
// Threads: send from any thread; the function objects run on the caller's
// agent. A request handle's accessors require a request ("m_RequestPtr != 0").
//
// Example:
//   const bool sent = ze::comm::async::send<Persistence::ReadOp>(
//       proxy, resources, Persistence::ReadArg{"PosMapMatchState"},
//       [](const auto& request) { use(request.result().data); },
//       [](const auto&) { useNothing(); }, [](const auto&) { useNothing(); });

#include <utility>

#include "comm/Interface.h"
#include "comm/detail/Launch.h"
#include "core/Agent.h"
#include "core/Assertion.h"
#include "core/Binders.h"
#include "core/exec/Procedure.h"
#include "core/memory/InPlace.h"

namespace ze::comm::async {

namespace detail {

template <class Op, class Tag>
class RequestData {
public:
    typename Op::Object m_Call;
    Tag m_Tag;

protected:
    RequestData(const typename Op::ArgType& argument, const Tag& tag) : m_Call(argument), m_Tag(tag) {}
    ~RequestData() = default;
};

}  // namespace detail

// What the function objects receive.
template <class Op, class Tag = taffet::none_type>
class Request {
public:
    explicit Request(detail::RequestData<Op, Tag>* request) : m_RequestPtr(request) {}

    const typename Op::ArgType& argument() const {
        ZE_REQUIRE(m_RequestPtr != 0);
        return m_RequestPtr->m_Call.argument();
    }
    const typename Op::ResType& result() const {
        ZE_REQUIRE(m_RequestPtr != 0);
        return m_RequestPtr->m_Call.result();
    }
    const Tag& tag() const {
        ZE_REQUIRE(m_RequestPtr != 0);
        return m_RequestPtr->m_Tag;
    }
    int status() const {
        ZE_REQUIRE(m_RequestPtr != 0);
        return m_RequestPtr->m_Call.status();
    }

private:
    detail::RequestData<Op, Tag>* m_RequestPtr;
};

namespace detail {

template <class Op, class Proxy, class ResultFn, class FailureFn, class CancelFn, class Tag>
class InternalRequest final : public RequestData<Op, Tag> {
public:
    InternalRequest(const typename Op::ArgType& argument, const Tag& tag, ResultFn result, FailureFn failure,
                    CancelFn cancel, const core::Agent& agent)
        : RequestData<Op, Tag>(argument, tag),
          m_Result(std::move(result)),
          m_Failure(std::move(failure)),
          m_Cancel(std::move(cancel)),
          m_Agent(agent) {
        this->m_Call.setCompletion(&complete, this);
    }

    // Takes the only pointer to itself, so that none outlives destroy().
    void adopt(core::memory::ControlledPtr<InternalRequest> self) { m_Self = std::move(self); }
    void destroy() { m_Self.reset(); }

    // The procedure on the caller's agent.
    void handle(bool run) {
        if (run && !this->m_Call.hasCompletion()) {
            const Request<Op, Tag> request(this);
            switch (this->m_Call.status()) {
                case Op::Object::kDone: m_Result(request); break;
                case Op::Object::kFailed: m_Failure(request); break;
                case Op::Object::kCancelled: m_Cancel(request); break;
                default: break;
            }
        }
        destroy();
    }

private:
    static void complete(void* context) {
        auto* self = static_cast<InternalRequest*>(context);
        if (self->m_Agent.isAvailable()) {
            core::exec::Procedure back(core::exec::ProcedureReference<InternalRequest*>{self});
            if (self->m_Agent.schedule(back)) {
                return;
            }
        }
        self->destroy();
    }

    ResultFn m_Result;
    FailureFn m_Failure;
    CancelFn m_Cancel;
    core::Agent m_Agent;
    core::memory::ControlledPtr<InternalRequest> m_Self;
};

}  // namespace detail

// Sends one call of Op through proxy; the outcome comes back on the
// caller's agent. False when it was not sent.
template <class Op, class Proxy, class ResultFn, class FailureFn, class CancelFn, class Tag = taffet::none_type>
[[nodiscard]] bool send(const Proxy& proxy, const core::ResourcesBinder& caller, const typename Op::ArgType& argument,
                        ResultFn onResult, FailureFn onFailure, CancelFn onCancel, const Tag& tag = Tag()) {
    using Internal = detail::InternalRequest<Op, Proxy, ResultFn, FailureFn, CancelFn, Tag>;
    auto made = core::memory::makeExplicit<Internal>(caller.getModel(), argument, tag, std::move(onResult),
                                                     std::move(onFailure), std::move(onCancel), caller.getAgent());
    return comm::detail::launch(std::move(made), [&](Internal* request) {
               return proxy.template call<Op>(&request->m_Call);
           }) != nullptr;
}

}  // namespace ze::comm::async
