#pragma once

// Persistence: the internal interface through which a manager stores an
// opaque block of bytes under a text key, fetches it again, clears it, and
// learns whether the store is ready. The deploy script decides which
// implementation runs (the file persistence manager, or the host's store
// behind the SDK facade); a manager that desires the interface is wired to
// the proxy the deployed implementation publishes.
//
// Every operation completes with the framework's call status: 1 success, 2
// failure, 0 cancelled. A failed Read carries no data, and a caller cannot
// tell a missing key from a damaged record. Status is an attribute: a
// subscriber is handed the current value at sign-in and every later change.
// 1 and 2 mean the store is ready (what sets them apart is the host's
// matter), 3 asks for a save of every state, other values mean nothing.
//
// Threads: the operations run on the implementation's agent, the outcomes
// come back on the caller's (comm/Callback.h).
//
// Example:
//   using ReadRequest = Request<Persistence::ReadOp>;
//   if (send<ReadRequest>(m_Persistence, Persistence::ReadArg{"PosMapMatchState"}) == nullptr) {
//       // not sent: no handler runs
//   }
//   void onResult(const ReadRequest&, const Persistence::ReadRes& result) { parse(result.data); }

#include <cstdint>
#include <string>
#include <vector>

#include "comm/Interface.h"

namespace ze::iface::mgr::com::vossen::druvel::common {

class Persistence : public ze::comm::Interface {
public:
    using Data = std::vector<uint8_t>;

    struct ReadArg {
        std::string key;
    };
    struct ReadRes {
        Data data;  // the stored bytes
    };
    struct WriteArg {
        std::string key;
        Data data;  // the bytes to store
    };
    struct WriteRes {};
    struct ClearArg {
        std::string key;
        // true: the key's file goes; false: it stays, holding an empty record.
        bool remove = false;
    };
    struct ClearRes {};
    using StatusStatus = int32_t;

    // What the file persistence manager reports, always.
    static constexpr StatusStatus kStatusReady = 2;
    static constexpr StatusStatus kStatusWriteBack = 3;
    static bool isReady(StatusStatus status) { return status == 1 || status == 2; }

    struct ReadOp : Operation<ReadArg, ReadRes> {
        static void invoke(Persistence& target, Call<ReadOp> call) { target.Read(call); }
    };
    struct WriteOp : Operation<WriteArg, WriteRes> {
        static void invoke(Persistence& target, Call<WriteOp> call) { target.Write(call); }
    };
    struct ClearOp : Operation<ClearArg, ClearRes> {
        static void invoke(Persistence& target, Call<ClearOp> call) { target.Clear(call); }
    };
    struct StatusAttr : Attribute<StatusStatus> {
        static void signIn(Persistence& target, Registration registration) { target.StatusSignIn(registration); }
        static void signOut(Persistence& target, Registration registration) { target.StatusSignOut(registration); }
    };

    virtual void Read(Call<ReadOp> call) = 0;
    virtual void Write(Call<WriteOp> call) = 0;
    virtual void Clear(Call<ClearOp> call) = 0;
    virtual void StatusSignIn(StatusAttr::Registration registration) = 0;
    virtual void StatusSignOut(StatusAttr::Registration registration) = 0;

protected:
    ~Persistence() = default;
};

}  // namespace ze::iface::mgr::com::vossen::druvel::common
