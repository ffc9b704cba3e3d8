#pragma once

// MpdProviderManager: the provider API (MpdProviderApi.h) on the
// virtual-file manager's MpdProvider interface. A full manager (factory
// "MpdProviderManager"): it desires the MpdProvider proxy, publishes a
// pointer to its API (that does not own it), and at boot signs in to the
// three request attributes. Each registration becomes a Register call;
// its handle, once granted, maps to the handlers. A request whose handle is
// its own runs the handler and is answered with the response of its kind:
// a read with what the handler filled (empty without one), a write with
// its answer (false without one), a delegation by the handler later, or at
// once with empty data when the file has no delegate handler. A handler that
// throws is answered as one that is missing, with an error line. Requests
// of other handles are left to other providers. The table only grows.
//
// Threads: the API from any thread; completions, requests and so every
// handler on the manager's own agent, where the table lives.
//
// Example (deploy script):
//   {"Instances": [{"Name": "MpdManager"}, {"Name": "MpdProviderManager"}, {"Name": "PosPhysicalMgr"}]}

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>

#include "application/Conjunction.h"
#include "application/ManagerFactory.h"
#include "application/Manager.h"
#include "comm/Callback.h"
#include "mpd/MpdProvider.h"
#include "mpd/MpdProviderApi.h"

namespace ze::mgr::mpd {

class MpdProviderManager : public comm::Callback<MpdProviderManager, app::manager::Common>, public MpdProviderApi {
public:
    using Provider = iface::mgr::com::vossen::druvel::mpd::MpdProvider;

    // One registration's handlers: exactly one of them is set.
    struct Callbacks {
        ReadHandler read;
        WriteHandler write;
        DelegateHandler delegate;
    };

    explicit MpdProviderManager(const core::ResourcesBinder& resources);
    ~MpdProviderManager() override;

    void boot() override;
    void publish(PublicationList& publications) override;
    // False without the MpdProvider proxy.
    bool assign(const AssignmentList& assignments) override;
    void desires(DesireList& desires) override;

    void responseDelegate(uint32_t requestId, const Data& data) override;
    void registerRead(std::string& path, const std::string& mimeType, const ReadHandler& handler) override;
    void registerWrite(std::string& path, const std::string& mimeType, const WriteHandler& handler) override;
    void registerDelegate(std::string& path, const std::string& mimeType, const DelegateHandler& handler) override;
    void getVersion(Json::Value& out) override;

private:
    friend class comm::Callback<MpdProviderManager, app::manager::Common>;
    using RegisterRequest = Request<Provider::RegisterOp, Callbacks>;
    using ResponseReadRequest = Request<Provider::ResponseReadOp>;
    using ResponseWriteRequest = Request<Provider::ResponseWriteOp>;
    using ResponseDelegateRequest = Request<Provider::ResponseDelegateOp>;
    using ReadStatusSubscription = Subscription<Provider::ReadStatusAttr>;
    using WriteStatusSubscription = Subscription<Provider::WriteStatusAttr>;
    using DelegateStatusSubscription = Subscription<Provider::DelegateStatusAttr>;

    void registerFile(std::string& path, const std::string& mimeType, uint32_t access, const Callbacks& callbacks);
    template <class Req, class Arg>
    void sendToProvider(const Arg& argument);

    void onResult(const RegisterRequest& request, const Provider::RegisterRes& result);
    void onStatus(const ReadStatusSubscription& subscription, const Provider::ReadStatusStatus& value);
    void onStatus(const WriteStatusSubscription& subscription, const Provider::WriteStatusStatus& value);
    void onStatus(const DelegateStatusSubscription& subscription, const Provider::DelegateStatusStatus& value);
    // What else comes back needs nothing: a refused registration leaves
    // no file, and the completions of the responses are of no interest.
    template <class Req>
    void onResult(const Req&, const typename Req::ResType&) {}
    template <class Req>
    void onFailure(const Req&) {}
    template <class Req>
    void onCancel(const Req&) {}

    // The entry of a handle; null when it is not this manager's.
    const Callbacks* find(uint32_t handle) const;

    boost::shared_ptr<app::manager::ProxyConjunction<Provider>> m_Provider;
    std::map<uint32_t, Callbacks> m_Files;
};

class ManagerFactoryMpdProviderManager final : public app::manager::FullManagerFactory<MpdProviderManager> {
public:
    std::string name() const override { return "MpdProviderManager"; }
};

// The registry, as seen from the object that registers this factory.
app::deploy::ManagerFactory::Factories& mpdProviderManagerFactories();

}  // namespace ze::mgr::mpd
