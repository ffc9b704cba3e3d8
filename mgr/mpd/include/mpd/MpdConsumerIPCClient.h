#pragma once

// The client side of the consumer protocol (MpdConsumerIPCInterface.h), in
// two parts:
//
// MpdConsumerIPCClientBase sends "Read", "Write", "Delegate" and "Browse"
// requests, each under the next request number of the process (from 1,
// shared by every client), and hands each response to the handler of its
// kind with that number: the data (empty without an item), the success
// byte (false without one), the listing (empty without one). An empty
// response goes to the unanswered handler of its kind. Every handler does
// nothing here.
//
// MpdConsumerIPCClient is a proxy of the virtual-file manager: it hands
// every response, and every empty response as an empty answer, to its
// manager's agent (MpdManager::onRemoteRead and the others).
//
// Failure path: a request the transport refuses (not connected, too many
// writes in flight) is dropped silently; its number is returned all the
// same and never answered.
//
// Threads: requests from any thread (the manager sends on its agent);
// responses on the client transport's thread.
//
// Example:
//   class Tool : public MpdConsumerIPCClientBase {
//       void onReadResponse(uint32_t number, const Data& data) override { show(number, data); }
//   };
//   const uint32_t number = tool.requestRead("/info/config.json");

#include <cstdint>
#include <string>

#include "basics/NoCopy.h"
#include "ipc/IPCClient.h"
#include "log/Context.h"
#include "mpd/MpdConsumerIPCInterface.h"
#include "mpd/MpdTypes.h"

namespace ze::mgr::mpd {

class MpdManager;

class MpdConsumerIPCClientBase : public base::ipc::IPCStreamClient, private base::basics::NoCopy {
public:
    using Data = iface::mgr::com::vossen::druvel::mpd::MpdTypes::Data;

    MpdConsumerIPCClientBase();
    ~MpdConsumerIPCClientBase() override;

    virtual void onReadResponse(uint32_t number, const Data& data);
    virtual void onReadUnanswered(uint32_t number);
    virtual void onWriteResponse(uint32_t number, bool success);
    virtual void onWriteUnanswered(uint32_t number);
    virtual void onDelegateResponse(uint32_t number, const Data& data);
    virtual void onDelegateUnanswered(uint32_t number);
    virtual void onBrowseResponse(uint32_t number, const MpdIPCTypes::FileDescriptions& files);
    virtual void onBrowseUnanswered(uint32_t number);

    void onEvent(base::ipc::IPCDecoder& decoder) override;
    void onResponse(base::ipc::IPCDecoder& decoder) override;
    void onAttached(base::ipc::IPCDecoder& decoder) override;
    void onAttachError(base::ipc::IPCDecoder& decoder) override;
    void onEmptyResponse(base::ipc::IPCDecoder& decoder) override;

    // Each answers the request's number.
    uint32_t requestRead(const std::string& path);
    uint32_t requestWrite(const std::string& path, const Data& data);
    uint32_t requestDelegate(const std::string& path, const Data& data);
    uint32_t requestBrowse(const std::string& path);

protected:
    base::log::ContextStandard m_ClientLog;

private:
    uint32_t request(const base::ipc::RequestDescription& method, const std::string& path, const Data* data);
};

class MpdConsumerIPCClient : public MpdConsumerIPCClientBase {
public:
    // The manager outlives the client and stops it before it goes.
    explicit MpdConsumerIPCClient(MpdManager* manager);
    ~MpdConsumerIPCClient() override;

    void onReadResponse(uint32_t number, const Data& data) override;
    void onReadUnanswered(uint32_t number) override;
    void onWriteResponse(uint32_t number, bool success) override;
    void onWriteUnanswered(uint32_t number) override;
    void onDelegateResponse(uint32_t number, const Data& data) override;
    void onDelegateUnanswered(uint32_t number) override;
    void onBrowseResponse(uint32_t number, const MpdIPCTypes::FileDescriptions& files) override;
    void onBrowseUnanswered(uint32_t number) override;

private:
    // Runs the function on the manager's agent; dropped without one.
    template <class F>
    void toManager(F&& function);

    MpdManager* m_Manager;
};

}  // namespace ze::mgr::mpd
