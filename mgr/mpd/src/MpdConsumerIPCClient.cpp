/*
 * Sends read, write, delegate and browse requests to a virtual-file server over IPC and hands each
 * outcome to an overridable handler. request gives every request a number and returns it; the
 * number travels as the packet's session, and onResponse or onEmptyResponse reads it back from
 * there and picks the handler by method. The base class's handlers do nothing.
 * MpdConsumerIPCClient overrides them to post the outcome to its manager's agent, and there an
 * unanswered request looks like one with an empty or false result.
 */
#include "mpd/MpdConsumerIPCClient.h"

#include <atomic>
#include <utility>
#include <vector>

#include "core/exec/Procedure.h"
#include "ipc/IPC.pb.h"
#include "ipc/IPCDecoder.h"
#include "ipc/IPCEncoder.h"
#include "mpd/MpdManager.h"

namespace ze::mgr::mpd {

namespace {

// The request numbers of every client of the process.
std::atomic<uint32_t> s_RequestNumber{0};

constexpr unsigned kClientLogMask = 0xd08;

}  // namespace

MpdConsumerIPCClientBase::MpdConsumerIPCClientBase()
    : IPCStreamClient(typeid(MpdConsumerIPCClientBase*)),
      m_ClientLog(typeid(MpdConsumerIPCClientBase*), nullptr, kClientLogMask) {}

MpdConsumerIPCClientBase::~MpdConsumerIPCClientBase() { stop(); }

void MpdConsumerIPCClientBase::onReadResponse(uint32_t, const Data&) {}
void MpdConsumerIPCClientBase::onReadUnanswered(uint32_t) {}
void MpdConsumerIPCClientBase::onWriteResponse(uint32_t, bool) {}
void MpdConsumerIPCClientBase::onWriteUnanswered(uint32_t) {}
void MpdConsumerIPCClientBase::onDelegateResponse(uint32_t, const Data&) {}
void MpdConsumerIPCClientBase::onDelegateUnanswered(uint32_t) {}
void MpdConsumerIPCClientBase::onBrowseResponse(uint32_t, const MpdIPCTypes::FileDescriptions&) {}
void MpdConsumerIPCClientBase::onBrowseUnanswered(uint32_t) {}

void MpdConsumerIPCClientBase::onEvent(base::ipc::IPCDecoder&) {}
void MpdConsumerIPCClientBase::onAttached(base::ipc::IPCDecoder&) {}
void MpdConsumerIPCClientBase::onAttachError(base::ipc::IPCDecoder&) {}

// A result that cannot be decoded still reaches its handler, as empty data, false or an empty
// list, so that whoever waits for the number is told. A method that none of the branches knows is
// dropped.
void MpdConsumerIPCClientBase::onResponse(base::ipc::IPCDecoder& decoder) {
    const MpdConsumerIPCInterface& methods = MpdConsumerIPCInterface::shared();
    const uint32_t number = decoder.getPacket().session();
    if (decoder.isRequest(methods.m_Read) || decoder.isRequest(methods.m_Delegate)) {
        std::vector<char> bytes;
        if (!decoder.readBytes(bytes)) {
            bytes.clear();
        }
        const Data data(bytes.begin(), bytes.end());
        if (decoder.isRequest(methods.m_Read)) {
            onReadResponse(number, data);
        } else {
            onDelegateResponse(number, data);
        }
    } else if (decoder.isRequest(methods.m_Write)) {
        // The server writes a byte item; a peer may send it as bytes.
        char value = 0;
        if (!decoder.readChar(value)) {
            value = 0;
        }
        onWriteResponse(number, value != 0);
    } else if (decoder.isRequest(methods.m_Browse)) {
        MpdIPCTypes::FileDescriptions files;
        if (!decoder.readMessage(files)) {
            files.Clear();
        }
        onBrowseResponse(number, files);
    }
}

void MpdConsumerIPCClientBase::onEmptyResponse(base::ipc::IPCDecoder& decoder) {
    const MpdConsumerIPCInterface& methods = MpdConsumerIPCInterface::shared();
    const uint32_t number = decoder.getPacket().session();
    if (decoder.isRequest(methods.m_Read)) {
        onReadUnanswered(number);
    } else if (decoder.isRequest(methods.m_Write)) {
        onWriteUnanswered(number);
    } else if (decoder.isRequest(methods.m_Delegate)) {
        onDelegateUnanswered(number);
    } else if (decoder.isRequest(methods.m_Browse)) {
        onBrowseUnanswered(number);
    }
}

// data is null for the methods that take only a path. Empty data is different: its bytes item is
// still added, with size 0, because the interface declares one for Write and Delegate.
uint32_t MpdConsumerIPCClientBase::request(const base::ipc::RequestDescription& method, const std::string& path,
                                           const Data* data) {
    // One counter serves all clients, so the manager can tell requests of different clients apart
    // by the number alone. The first is 1; after 4294967295 the count goes on at 0.
    const uint32_t number = ++s_RequestNumber;
    base::ipc::IPCEncoder encoder(method, number);
    encoder.addString(path);
    if (data != nullptr) {
        encoder.addBytes(reinterpret_cast<const char*>(data->data()), data->size());
    }
    send(encoder);
    return number;
}

uint32_t MpdConsumerIPCClientBase::requestRead(const std::string& path) {
    return request(MpdConsumerIPCInterface::shared().m_Read, path, nullptr);
}

uint32_t MpdConsumerIPCClientBase::requestWrite(const std::string& path, const Data& data) {
    return request(MpdConsumerIPCInterface::shared().m_Write, path, &data);
}

uint32_t MpdConsumerIPCClientBase::requestDelegate(const std::string& path, const Data& data) {
    return request(MpdConsumerIPCInterface::shared().m_Delegate, path, &data);
}

uint32_t MpdConsumerIPCClientBase::requestBrowse(const std::string& path) {
    return request(MpdConsumerIPCInterface::shared().m_Browse, path, nullptr);
}

MpdConsumerIPCClient::MpdConsumerIPCClient(MpdManager* manager) : m_Manager(manager) {}

// Stopped here and not only in the base: once this body has ended, a virtual call would reach the
// base's empty handlers and the outcome would be lost.
MpdConsumerIPCClient::~MpdConsumerIPCClient() { stop(); }

// Runs function on the manager's agent. The outcome is dropped without a word when the agent is
// unavailable, or when the procedure is run with go false.
template <class F>
void MpdConsumerIPCClient::toManager(F&& function) {
    const core::Agent& agent = m_Manager->getAgent();
    if (!agent.isAvailable()) {
        return;
    }
    core::exec::Procedure procedure([run = std::forward<F>(function)](bool go) mutable {
        if (go) {
            run();
        }
    });
    (void)agent.schedule(procedure);
}

void MpdConsumerIPCClient::onReadResponse(uint32_t number, const Data& data) {
    // Captures copies and the manager's pointer, not this: data refers to a local of onResponse
    // that may be gone when the agent gets to run the procedure.
    toManager([manager = m_Manager, number, data] { manager->onRemoteRead(number, data); });
}

void MpdConsumerIPCClient::onReadUnanswered(uint32_t number) { onReadResponse(number, Data()); }

void MpdConsumerIPCClient::onWriteResponse(uint32_t number, bool success) {
    toManager([manager = m_Manager, number, success] { manager->onRemoteWrite(number, success); });
}

void MpdConsumerIPCClient::onWriteUnanswered(uint32_t number) { onWriteResponse(number, false); }

void MpdConsumerIPCClient::onDelegateResponse(uint32_t number, const Data& data) {
    toManager([manager = m_Manager, number, data] { manager->onRemoteDelegate(number, data); });
}

void MpdConsumerIPCClient::onDelegateUnanswered(uint32_t number) { onDelegateResponse(number, Data()); }

void MpdConsumerIPCClient::onBrowseResponse(uint32_t number, const MpdIPCTypes::FileDescriptions& files) {
    // The message is converted before posting, so the procedure owns plain entries and needs
    // nothing of the decoded message.
    toManager([manager = m_Manager, number, entries = fromMessage(files)] { manager->onRemoteBrowse(number, entries); });
}

void MpdConsumerIPCClient::onBrowseUnanswered(uint32_t number) {
    onBrowseResponse(number, MpdIPCTypes::FileDescriptions());
}

}  // namespace ze::mgr::mpd
