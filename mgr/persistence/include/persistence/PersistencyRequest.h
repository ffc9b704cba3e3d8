#pragma once

// PersistencyRequest<T>: one protobuf message of type T read from, or
// written to, one key of the Persistence interface, for managers that keep
// their states there. The stored bytes are exactly the message's
// serialisation. Each read or write is an object of its own that lives
// until its completion has run, on the agent of the resources given.
//
// read: the completion gets the parsed message, or null when the call
// failed, was cancelled, could not be sent, or brought no bytes or bytes
// that do not parse (the last is logged as a warning on the context
// "ze::mgr::system::persistence::PersistencyRequest", with the key).
// write: the completion gets true when the store took the bytes; false when
// the message is not initialised or does not serialise (at once, on the
// calling thread), or the call failed, was cancelled or could not be sent.
// A call that cannot be sent completes through a job on the resources'
// agent, so completions always run there; when that agent has stopped
// too, nothing runs.
//
// With a log context, a message read or written is mirrored into it after
// a DEBUG line naming the key.
//
// Threads: read and write from any thread (the message is serialised
// before write returns); completions on the resources' agent.
//
// Example:
//   PersistencyRequest<Positioning::MapMatchState>::read(resources(), m_Persistence, "PosMapMatchState",
//       [this](const Positioning::MapMatchState* state) { if (state) m_MapMatch = *state; });

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "comm/Callback.h"
#include "core/Binders.h"
#include "core/Job.h"
#include "log/Context.h"
#include "persistence/Persistence.h"

namespace ze::mgr::system::persistence {

namespace detail {

inline base::log::Context& persistencyRequestLog() {
    static base::log::ContextStandard s_Log("ze::mgr::system::persistence::PersistencyRequest");
    return s_Log;
}

// The handler object of one call: the interface call's result, failure and
// cancel handlers, or, for a call not sent, a job that completes it. It
// deletes itself once the completion has run.
template <class Self, class Outcome>
class RequestFtor : public comm::Callback<Self, core::ResourcesBinder>, public core::Job {
public:
    using Completion = std::function<void(Outcome)>;

    RequestFtor(const core::ResourcesBinder& resources, std::string key, Completion completion,
                base::log::Context* log)
        : comm::Callback<Self, core::ResourcesBinder>(resources.getModel(), resources.getAgent()),
          m_Key(std::move(key)),
          m_Completion(std::move(completion)),
          m_Log(log) {}

    // The call was not sent: the outcome of nothing, on the agent.
    void completeLater() {
        const core::Agent& agent = this->getAgent();
        if (!agent.isAvailable() || !agent.post(*this)) {
            delete this;
        }
    }
    void run() override { finish(Outcome()); }
    void cancel() override { delete this; }

protected:
    void finish(Outcome outcome) {
        if (m_Completion) {
            m_Completion(std::move(outcome));
        }
        delete this;
    }

    std::string m_Key;
    Completion m_Completion;
    base::log::Context* m_Log;
};

}  // namespace detail

template <class T>
class PersistencyRequest {
public:
    using Persistence = iface::mgr::com::vossen::druvel::common::Persistence;
    using ReadCompletion = std::function<void(const T*)>;
    using WriteCompletion = std::function<void(bool)>;

    template <class Proxy>
    static void read(const core::ResourcesBinder& resources, const Proxy& proxy, const std::string& key,
                     ReadCompletion completion, base::log::Context* log = nullptr) {
        auto* ftor = new ReadFtor(resources, key, std::move(completion), log);
        if (ftor->template send<typename ReadFtor::ReadRequest>(proxy, Persistence::ReadArg{key}) == nullptr) {
            ftor->completeLater();
        }
    }

    template <class Proxy>
    static void write(const core::ResourcesBinder& resources, const Proxy& proxy, const std::string& key,
                      const T& message, WriteCompletion completion, base::log::Context* log = nullptr) {
        Persistence::WriteArg argument;
        argument.key = key;
        std::string bytes;
        if (!message.IsInitialized() || !message.SerializeToString(&bytes)) {
            if (completion) {
                completion(false);
            }
            return;
        }
        argument.data.assign(bytes.begin(), bytes.end());
        if (log != nullptr) {
            log->debug("write %s", key.c_str());
            log->debugMessage(message);
        }
        auto* ftor = new WriteFtor(resources, key, std::move(completion), log);
        if (ftor->template send<typename WriteFtor::WriteRequest>(proxy, argument) == nullptr) {
            ftor->completeLater();
        }
    }

private:
    // The outcome of a read: the parsed message, or none.
    using ReadOutcome = std::shared_ptr<const T>;

    class ReadFtor final : public detail::RequestFtor<ReadFtor, ReadOutcome> {
    public:
        using Base = detail::RequestFtor<ReadFtor, ReadOutcome>;
        using ReadRequest = typename comm::Callback<ReadFtor, core::ResourcesBinder>::template Request<
            Persistence::ReadOp>;

        ReadFtor(const core::ResourcesBinder& resources, const std::string& key, ReadCompletion completion,
                 base::log::Context* log)
            : Base(resources, key, adapt(std::move(completion)), log) {}

        void onResult(const ReadRequest&, const Persistence::ReadRes& result) {
            auto message = std::make_shared<T>();
            const bool parsed = !result.data.empty() &&
                                message->ParseFromArray(result.data.data(), static_cast<int>(result.data.size()));
            if (!parsed) {
                if (!result.data.empty()) {
                    detail::persistencyRequestLog().warning("%s: %zu stored bytes do not parse, taken as none",
                                                            this->m_Key.c_str(), result.data.size());
                }
                this->finish(ReadOutcome());
                return;
            }
            if (this->m_Log != nullptr) {
                this->m_Log->debug("read %s", this->m_Key.c_str());
                this->m_Log->debugMessage(*message);
            }
            this->finish(std::move(message));
        }
        void onFailure(const ReadRequest&) { this->finish(ReadOutcome()); }
        void onCancel(const ReadRequest&) { this->finish(ReadOutcome()); }

    private:
        static typename Base::Completion adapt(ReadCompletion completion) {
            return [completion = std::move(completion)](ReadOutcome outcome) {
                if (completion) {
                    completion(outcome.get());
                }
            };
        }
    };

    class WriteFtor final : public detail::RequestFtor<WriteFtor, bool> {
    public:
        using Base = detail::RequestFtor<WriteFtor, bool>;
        using WriteRequest = typename comm::Callback<WriteFtor, core::ResourcesBinder>::template Request<
            Persistence::WriteOp>;
        using Base::Base;

        void onResult(const WriteRequest&, const Persistence::WriteRes&) { this->finish(true); }
        void onFailure(const WriteRequest&) { this->finish(false); }
        void onCancel(const WriteRequest&) { this->finish(false); }
    };
};

}  // namespace ze::mgr::system::persistence
