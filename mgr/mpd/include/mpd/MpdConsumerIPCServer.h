#pragma once

// The consumer server of the virtual-file service, in two parts:
//
// MpdConsumerIPCServerBase reads the requests of MpdConsumerIPCInterface
// ("Read", "Write", "Delegate", "Browse") and hands each to its handler with
// the reply context (connection, method id, request number); a request of
// another id, or whose text or bytes item cannot be read, is answered by
// the stream server with an empty response. It also builds the responses.
//
// MpdConsumerIPCServer turns each request into the call of the same name
// on the virtual-file manager's MpdConsumer interface and its completion
// into the response: the data (no item when empty), the byte 1 / 0, or the
// listing; a response without items for status 0 or 2. A connection with
// kMaxPendingPerClient calls unanswered gets that response at once for its
// next request, and so does a request the manager's agent refuses, so that
// every request is answered and what one connection ties up stays bounded.
// Clients may attach to "PathUpdated", but no event is ever sent.
//
// Threads: requests arrive on the server transport's thread; calls run and
// complete on the agent of the resources given (the manager's), where the
// responses are sent. The per-connection counts have their own lock.
//
// Example (the manager's own member, wired at assign):
//   MpdConsumerIPCServer m_IPCServer{consumerProxy, resources};
//   auto listener = base::os::SocketStreamServer::create(adapter, &m_IPCServer);
//   m_IPCServer.setStreamSender(listener);

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "basics/NoCopy.h"
#include "comm/Callback.h"
#include "comm/LocalProxy.h"
#include "core/Binders.h"
#include "ipc/IPCServer.h"
#include "mpd/MpdConsumer.h"
#include "mpd/MpdConsumerIPCInterface.h"

namespace ze::mgr::mpd {

class MpdConsumerIPCServerBase : public base::ipc::IPCStreamServer, private base::basics::NoCopy {
public:
    using Data = iface::mgr::com::vossen::druvel::mpd::MpdTypes::Data;

    // Where a response goes: the connection and the request's header.
    struct Tag {
        uint32_t clientId = 0;
        uint32_t packetId = 0;
        uint32_t packetSession = 0;
    };

    MpdConsumerIPCServerBase();
    ~MpdConsumerIPCServerBase() override;

    virtual void onRead(const Tag& tag, const std::string& path) = 0;
    virtual void onWrite(const Tag& tag, const std::string& path, const Data& data) = 0;
    virtual void onDelegate(const Tag& tag, const std::string& path, const Data& data) = 0;
    virtual void onBrowse(const Tag& tag, const std::string& path) = 0;

    bool handleRequest(uint32_t clientId, base::ipc::IPCDecoder& decoder) override;
    // Nothing to send: the server sends no events.
    bool onClientAttached(uint32_t clientId, base::ipc::IPCDecoder& decoder) override;

    const MpdConsumerIPCInterface& interface() const { return m_Interface; }

protected:
    void respondData(const Tag& tag, const Data& data);
    void respondSuccess(const Tag& tag, bool success);
    void respondListing(const Tag& tag, const std::vector<FileDescription>& files);
    // What a failed or cancelled call is answered with.
    void respondWithoutItems(const Tag& tag);

private:
    MpdConsumerIPCInterface m_Interface;
};

class MpdConsumerIPCServer : public MpdConsumerIPCServerBase,
                             public comm::Callback<MpdConsumerIPCServer, core::ResourcesBinder> {
public:
    using Consumer = iface::mgr::com::vossen::druvel::mpd::MpdConsumer;

    static constexpr uint32_t kMaxPendingPerClient = 1000;

    MpdConsumerIPCServer(const comm::LocalProxy<Consumer>& consumer, const core::ResourcesBinder& resources);
    // Stops the transport first: no request reaches a server that is gone.
    ~MpdConsumerIPCServer() override;

    void onRead(const Tag& tag, const std::string& path) override;
    void onWrite(const Tag& tag, const std::string& path, const Data& data) override;
    void onDelegate(const Tag& tag, const std::string& path, const Data& data) override;
    void onBrowse(const Tag& tag, const std::string& path) override;

    // The calls of that connection not answered yet.
    uint32_t pendingOf(uint32_t clientId) const;

private:
    friend class comm::Callback<MpdConsumerIPCServer, core::ResourcesBinder>;
    using ReadRequest = Request<Consumer::ReadOp, Tag>;
    using WriteRequest = Request<Consumer::WriteOp, Tag>;
    using DelegateRequest = Request<Consumer::DelegateOp, Tag>;
    using BrowseRequest = Request<Consumer::BrowseOp, Tag>;

    template <class Req>
    void call(const Tag& tag, const typename Req::ArgType& argument);
    // Counts a call of the connection; false when it has too many.
    bool admit(const Tag& tag);
    void release(const Tag& tag);

    void onResult(const ReadRequest& request, const Consumer::ReadRes& result);
    void onResult(const WriteRequest& request, const Consumer::WriteRes& result);
    void onResult(const DelegateRequest& request, const Consumer::DelegateRes& result);
    void onResult(const BrowseRequest& request, const Consumer::BrowseRes& result);
    template <class Req>
    void onFailure(const Req& request);
    template <class Req>
    void onCancel(const Req& request);

    comm::LocalProxy<Consumer> m_Consumer;
    mutable std::mutex m_PendingMutex;  // guards m_Pending
    std::map<uint32_t, uint32_t> m_Pending;
};

}  // namespace ze::mgr::mpd
