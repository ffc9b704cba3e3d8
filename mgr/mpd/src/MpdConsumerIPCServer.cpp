/*
 * Decodes consumer requests arriving over IPC, passes them to the local consumer interface and
 * sends each outcome back to the client that asked. handleRequest makes a Tag of client id, packet
 * id and session; it goes with the request through call and send and comes back in the completion,
 * where it addresses the response. m_Pending counts the open requests of each client under its own
 * mutex: admit takes a place before the call, and the completion or a failed send gives it back.
 */
#include "mpd/MpdConsumerIPCServer.h"

#include "ipc/IPC.pb.h"
#include "ipc/IPCDecoder.h"
#include "ipc/IPCEncoder.h"

namespace ze::mgr::mpd {

namespace {

using Data = MpdConsumerIPCServerBase::Data;

Data toData(const std::vector<char>& bytes) { return Data(bytes.begin(), bytes.end()); }

}  // namespace

MpdConsumerIPCServerBase::MpdConsumerIPCServerBase()
    : IPCStreamServer(&m_Interface, typeid(MpdConsumerIPCServerBase*)) {}

MpdConsumerIPCServerBase::~MpdConsumerIPCServerBase() { stop(); }

// False means that no handler ran and nothing was answered here: the method is unknown or a
// parameter could not be read. The path is read first, as the client adds it first.
bool MpdConsumerIPCServerBase::handleRequest(uint32_t clientId, base::ipc::IPCDecoder& decoder) {
    const IPC::Packet& packet = decoder.getPacket();
    const Tag tag{clientId, packet.id(), packet.session()};
    std::string path;
    std::vector<char> bytes;
    if (decoder.isRequest(m_Interface.m_Read)) {
        if (!decoder.readString(path)) {
            return false;
        }
        onRead(tag, path);
        return true;
    }
    if (decoder.isRequest(m_Interface.m_Write)) {
        if (!decoder.readString(path) || !decoder.readBytes(bytes)) {
            return false;
        }
        onWrite(tag, path, toData(bytes));
        return true;
    }
    if (decoder.isRequest(m_Interface.m_Delegate)) {
        if (!decoder.readString(path) || !decoder.readBytes(bytes)) {
            return false;
        }
        onDelegate(tag, path, toData(bytes));
        return true;
    }
    if (decoder.isRequest(m_Interface.m_Browse)) {
        if (!decoder.readString(path)) {
            return false;
        }
        onBrowse(tag, path);
        return true;
    }
    return false;
}

bool MpdConsumerIPCServerBase::onClientAttached(uint32_t, base::ipc::IPCDecoder&) { return true; }

// Empty data goes out as a response without items, just as from respondWithoutItems, so the client
// cannot tell an empty file from a failed request.
void MpdConsumerIPCServerBase::respondData(const Tag& tag, const Data& data) {
    base::ipc::IPCEncoder response(tag.packetId, tag.packetSession);
    if (!data.empty()) {
        response.addBytes(reinterpret_cast<const char*>(data.data()), data.size());
    }
    sendTo(tag.clientId, response);
}

void MpdConsumerIPCServerBase::respondSuccess(const Tag& tag, bool success) {
    base::ipc::IPCEncoder response(tag.packetId, tag.packetSession);
    response.addByte(success ? 1 : 0);
    sendTo(tag.clientId, response);
}

// An empty listing still carries its message item, which sets it apart from a failed browse.
void MpdConsumerIPCServerBase::respondListing(const Tag& tag, const std::vector<FileDescription>& files) {
    MpdIPCTypes::FileDescriptions listing;
    toMessage(files, listing);
    base::ipc::IPCEncoder response(tag.packetId, tag.packetSession);
    response.addMessage(listing);
    sendTo(tag.clientId, response);
}

void MpdConsumerIPCServerBase::respondWithoutItems(const Tag& tag) {
    const base::ipc::IPCEncoder response(tag.packetId, tag.packetSession);
    sendTo(tag.clientId, response);
}

MpdConsumerIPCServer::MpdConsumerIPCServer(const comm::LocalProxy<Consumer>& consumer,
                                           const core::ResourcesBinder& resources)
    : Callback(resources.getModel(), resources.getAgent()), m_Consumer(consumer) {}

MpdConsumerIPCServer::~MpdConsumerIPCServer() { stop(); }

void MpdConsumerIPCServer::onRead(const Tag& tag, const std::string& path) {
    call<ReadRequest>(tag, Consumer::ReadArg{path});
}

void MpdConsumerIPCServer::onWrite(const Tag& tag, const std::string& path, const Data& data) {
    call<WriteRequest>(tag, Consumer::WriteArg{path, data});
}

void MpdConsumerIPCServer::onDelegate(const Tag& tag, const std::string& path, const Data& data) {
    call<DelegateRequest>(tag, Consumer::DelegateArg{path, data});
}

void MpdConsumerIPCServer::onBrowse(const Tag& tag, const std::string& path) {
    call<BrowseRequest>(tag, Consumer::BrowseArg{path});
}

template <class Req>
void MpdConsumerIPCServer::call(const Tag& tag, const typename Req::ArgType& argument) {
    // Counted before sending, because the completion may run on the agent before send returns and
    // must find the place it releases.
    if (!admit(tag)) {
        respondWithoutItems(tag);
        return;
    }
    if (send<Req>(m_Consumer, argument, tag) == nullptr) {
        release(tag);
        respondWithoutItems(tag);
    }
}

bool MpdConsumerIPCServer::admit(const Tag& tag) {
    std::lock_guard<std::mutex> lock(m_PendingMutex);
    // operator[] starts a client without an entry at 0. With kMaxPendingPerClient requests open,
    // the next is refused and the count stays.
    uint32_t& pending = m_Pending[tag.clientId];
    if (pending >= kMaxPendingPerClient) {
        return false;
    }
    ++pending;
    return true;
}

void MpdConsumerIPCServer::release(const Tag& tag) {
    std::lock_guard<std::mutex> lock(m_PendingMutex);
    const auto found = m_Pending.find(tag.clientId);
    // From 2 the count goes to 1 and the entry stays; from 1 it goes to 0 and the entry is erased,
    // so clients with nothing open take no room.
    if (found != m_Pending.end() && --found->second == 0) {
        m_Pending.erase(found);
    }
}

uint32_t MpdConsumerIPCServer::pendingOf(uint32_t clientId) const {
    std::lock_guard<std::mutex> lock(m_PendingMutex);
    const auto found = m_Pending.find(clientId);
    return found != m_Pending.end() ? found->second : 0;
}

void MpdConsumerIPCServer::onResult(const ReadRequest& request, const Consumer::ReadRes& result) {
    // Released before responding: a client at its limit may send its next request as soon as it
    // has the answer, and would be refused if its place were still taken.
    release(request.tag());
    respondData(request.tag(), result.data);
}

void MpdConsumerIPCServer::onResult(const WriteRequest& request, const Consumer::WriteRes& result) {
    release(request.tag());
    respondSuccess(request.tag(), result.success);
}

void MpdConsumerIPCServer::onResult(const DelegateRequest& request, const Consumer::DelegateRes& result) {
    release(request.tag());
    respondData(request.tag(), result.data);
}

void MpdConsumerIPCServer::onResult(const BrowseRequest& request, const Consumer::BrowseRes& result) {
    release(request.tag());
    respondListing(request.tag(), result.files);
}

template <class Req>
void MpdConsumerIPCServer::onFailure(const Req& request) {
    release(request.tag());
    respondWithoutItems(request.tag());
}

// A cancelled request is still answered, so the client does not wait for it in vain.
template <class Req>
void MpdConsumerIPCServer::onCancel(const Req& request) {
    onFailure(request);
}

}  // namespace ze::mgr::mpd
