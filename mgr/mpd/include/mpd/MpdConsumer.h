#pragma once

// MpdConsumer: what consumers of virtual files call at the virtual-file
// manager (MpdManager.h). In this system the one caller is the IPC server
// stub (MpdConsumerIPCServer.h), which turns the consumer requests of other
// processes into these calls.
//
// Read, Write and Delegate name a file by its exact registered path after
// every "\" became "/" (no case folding); Browse lists what lies directly
// below a directory, comparing paths component by component ("/info",
// "/info/" and "//info" are one directory; "" is "/"). A path nobody
// registered and no proxy serves reads as empty data, writes as false.
// Status 2 once the manager has finished, for a request its provider or
// proxy leaves unanswered past the manager's time-out, and for one still
// pending at finish.
//
// Threads: the framework's (Interface.h).
//
// Example:
//   using ReadRequest = Request<MpdConsumer::ReadOp, Tag>;
//   (void)send<ReadRequest>(m_Consumer, MpdConsumer::ReadArg{"/info/config.json"}, tag);

#include <string>
#include <vector>

#include "comm/Interface.h"
#include "mpd/MpdTypes.h"

namespace ze::iface::mgr::com::vossen::druvel::mpd {

class MpdConsumer : public ze::comm::Interface {
public:
    using Data = MpdTypes::Data;
    using FileDescription = MpdTypes::FileDescription;

    struct ReadArg {
        std::string path;
    };
    struct ReadRes {
        Data data;
    };
    struct WriteArg {
        std::string path;
        Data data;
    };
    struct WriteRes {
        bool success = false;
    };
    struct DelegateArg {
        std::string path;
        Data data;
    };
    struct DelegateRes {
        Data data;
    };
    struct BrowseArg {
        std::string path;
    };
    struct BrowseRes {
        std::vector<FileDescription> files;
    };
    using PathUpdatedStatus = FileDescription;

    struct ReadOp : Operation<ReadArg, ReadRes> {
        static void invoke(MpdConsumer& target, Call<ReadOp> call) { target.Read(call); }
    };
    struct WriteOp : Operation<WriteArg, WriteRes> {
        static void invoke(MpdConsumer& target, Call<WriteOp> call) { target.Write(call); }
    };
    struct DelegateOp : Operation<DelegateArg, DelegateRes> {
        static void invoke(MpdConsumer& target, Call<DelegateOp> call) { target.Delegate(call); }
    };
    struct BrowseOp : Operation<BrowseArg, BrowseRes> {
        static void invoke(MpdConsumer& target, Call<BrowseOp> call) { target.Browse(call); }
    };
    struct PathUpdatedAttr : Attribute<PathUpdatedStatus> {
        static void signIn(MpdConsumer& target, Registration r) { target.PathUpdatedSignIn(r); }
        static void signOut(MpdConsumer& target, Registration r) { target.PathUpdatedSignOut(r); }
    };

    virtual void Read(Call<ReadOp> call) = 0;
    virtual void Write(Call<WriteOp> call) = 0;
    virtual void Delegate(Call<DelegateOp> call) = 0;
    virtual void Browse(Call<BrowseOp> call) = 0;
    virtual void PathUpdatedSignIn(PathUpdatedAttr::Registration registration) = 0;
    virtual void PathUpdatedSignOut(PathUpdatedAttr::Registration registration) = 0;

protected:
    ~MpdConsumer() = default;
};

}  // namespace ze::iface::mgr::com::vossen::druvel::mpd
