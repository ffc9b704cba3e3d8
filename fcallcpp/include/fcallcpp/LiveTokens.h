#pragma once

// The request tokens a facade has handed to a host and not yet seen
// answered. Each token stands for one pending call (kept as a std::any of
// its Call handle, with the function that cancels it) and is a plain
// number dressed as the host's void*: the
// host's answers are looked up here, never dereferenced, so an answer with
// a token that is unknown, already answered, or of another operation is
// recognised and refused instead of reaching freed or foreign memory. The
// numbers are drawn from one counter of the process, so a late answer meant
// for a table that is gone never matches a call of a newer one.
//
// Threads: every operation under the table's own mutex, from any thread.
//
// Example:
//   void* token = tokens.add({std::any(call), &cancelRead});
//   host.Read(key, token);
//   ...                                  // the host's answer, any thread:
//   std::any pending;
//   if (tokens.take(token, typeid(ReadCall), pending) == LiveTokens::kTaken) {
//       std::any_cast<ReadCall>(pending).respond(result);
//   }

#include <pthread.h>

#include <any>
#include <cstdint>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace ze::iface::adaptor::fcallcpp {

class LiveTokens {
public:
    struct Pending {
        std::any call;
        // Completes the call with status 0.
        void (*cancel)(std::any& call) = nullptr;
    };

    enum Outcome {
        kTaken = 0,     // the call is the caller's now; the token is gone
        kUnknown = 1,   // never handed out, answered before, or dropped
        kWrongKind = 2  // a token of another operation: left as it was
    };

    LiveTokens() = default;
    ~LiveTokens();
    LiveTokens(const LiveTokens&) = delete;
    LiveTokens& operator=(const LiveTokens&) = delete;

    // A fresh token for the pending call; never null, never one in use.
    void* add(Pending pending);
    // Takes the call of a token whose call is of the kind given.
    [[nodiscard]] Outcome take(void* token, const std::type_info& kind, std::any& pending);
    // Every call still pending, in no particular order; the table is empty
    // afterwards, and later answers to those tokens are unknown.
    std::vector<Pending> takeAll();
    std::size_t size() const;

private:
    mutable pthread_mutex_t m_Mutex = PTHREAD_MUTEX_INITIALIZER;
    std::unordered_map<std::uintptr_t, Pending> m_Pending;
};

}  // namespace ze::iface::adaptor::fcallcpp
