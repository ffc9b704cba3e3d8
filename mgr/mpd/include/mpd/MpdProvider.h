#pragma once

// MpdProvider: what providers of virtual files call and observe at the
// virtual-file manager (MpdManager.h). A provider registers a file (its
// handle is the hash of the path), watches the three request attributes,
// keeps the requests whose handle it owns and answers each exactly once
// with the response operation of the same kind and request id. In this
// system the one provider is the provider manager (MpdProviderManager.h).
//
// Operations: Register (status 2 for a path already registered, a handle
// another path has, or a finished manager), Unregister (2 for an unknown
// handle), ResponseRead / ResponseWrite / ResponseDelegate (2 when no request
// of that kind and id is pending). Attributes: ReadStatus {handle, id},
// WriteStatus and DelegateStatus {handle, id, data}, each set and handed to
// every subscriber for every request of its kind; {0, 0} before the first
// (request ids start at 1).
//
// Threads: the framework's (Interface.h): operations and sign-ins run on the
// manager's agent, outcomes and values arrive on the caller's.
//
// Example:
//   using RegisterRequest = Request<MpdProvider::RegisterOp, Callbacks>;
//   (void)send<RegisterRequest>(m_Provider, MpdProvider::RegisterArg{file}, callbacks);

#include <cstdint>

#include "comm/Interface.h"
#include "mpd/MpdTypes.h"

namespace ze::iface::mgr::com::vossen::druvel::mpd {

class MpdProvider : public ze::comm::Interface {
public:
    using Data = MpdTypes::Data;
    using FileDescription = MpdTypes::FileDescription;

    struct RegisterArg {
        FileDescription description;
    };
    struct RegisterRes {
        uint32_t handle = 0;
    };
    struct UnregisterArg {
        uint32_t handle = 0;
    };
    struct UnregisterRes {};
    struct ResponseReadArg {
        uint32_t requestId = 0;
        Data data;
    };
    struct ResponseReadRes {};
    struct ResponseWriteArg {
        uint32_t requestId = 0;
        bool success = false;
    };
    struct ResponseWriteRes {};
    struct ResponseDelegateArg {
        uint32_t requestId = 0;
        Data data;
    };
    struct ResponseDelegateRes {};

    struct ReadStatusStatus {
        uint32_t handle = 0;
        uint32_t requestId = 0;
    };
    struct WriteStatusStatus {
        uint32_t handle = 0;
        uint32_t requestId = 0;
        Data data;
    };
    struct DelegateStatusStatus {
        uint32_t handle = 0;
        uint32_t requestId = 0;
        Data data;
    };

    struct RegisterOp : Operation<RegisterArg, RegisterRes> {
        static void invoke(MpdProvider& target, Call<RegisterOp> call) { target.Register(call); }
    };
    struct UnregisterOp : Operation<UnregisterArg, UnregisterRes> {
        static void invoke(MpdProvider& target, Call<UnregisterOp> call) { target.Unregister(call); }
    };
    struct ResponseReadOp : Operation<ResponseReadArg, ResponseReadRes> {
        static void invoke(MpdProvider& target, Call<ResponseReadOp> call) { target.ResponseRead(call); }
    };
    struct ResponseWriteOp : Operation<ResponseWriteArg, ResponseWriteRes> {
        static void invoke(MpdProvider& target, Call<ResponseWriteOp> call) { target.ResponseWrite(call); }
    };
    struct ResponseDelegateOp : Operation<ResponseDelegateArg, ResponseDelegateRes> {
        static void invoke(MpdProvider& target, Call<ResponseDelegateOp> call) { target.ResponseDelegate(call); }
    };
    struct ReadStatusAttr : Attribute<ReadStatusStatus> {
        static void signIn(MpdProvider& target, Registration r) { target.ReadStatusSignIn(r); }
        static void signOut(MpdProvider& target, Registration r) { target.ReadStatusSignOut(r); }
    };
    struct WriteStatusAttr : Attribute<WriteStatusStatus> {
        static void signIn(MpdProvider& target, Registration r) { target.WriteStatusSignIn(r); }
        static void signOut(MpdProvider& target, Registration r) { target.WriteStatusSignOut(r); }
    };
    struct DelegateStatusAttr : Attribute<DelegateStatusStatus> {
        static void signIn(MpdProvider& target, Registration r) { target.DelegateStatusSignIn(r); }
        static void signOut(MpdProvider& target, Registration r) { target.DelegateStatusSignOut(r); }
    };

    virtual void Register(Call<RegisterOp> call) = 0;
    virtual void Unregister(Call<UnregisterOp> call) = 0;
    virtual void ResponseRead(Call<ResponseReadOp> call) = 0;
    virtual void ResponseWrite(Call<ResponseWriteOp> call) = 0;
    virtual void ResponseDelegate(Call<ResponseDelegateOp> call) = 0;
    virtual void ReadStatusSignIn(ReadStatusAttr::Registration registration) = 0;
    virtual void ReadStatusSignOut(ReadStatusAttr::Registration registration) = 0;
    virtual void WriteStatusSignIn(WriteStatusAttr::Registration registration) = 0;
    virtual void WriteStatusSignOut(WriteStatusAttr::Registration registration) = 0;
    virtual void DelegateStatusSignIn(DelegateStatusAttr::Registration registration) = 0;
    virtual void DelegateStatusSignOut(DelegateStatusAttr::Registration registration) = 0;

protected:
    ~MpdProvider() = default;
};

}  // namespace ze::iface::mgr::com::vossen::druvel::mpd
