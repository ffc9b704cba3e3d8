#pragma once

// MpdManager: the router of the virtual-file service. Providers of this
// process register files with it (MpdProvider.h); consumers in other
// processes read, write, delegate to and browse them (MpdConsumer.h) through
// its consumer server; paths this process does not serve go to the
// virtual-file services of other processes through its proxies. A full
// manager (factory "MpdManager"): it desires the MpdConfiguration pointer,
// publishes both interfaces as proxies on its own one-thread service agent,
// and at assign opens the consumer server on the configured port (loopback
// unless section "main", key "socket_bind_address" says otherwise) and one
// proxy per configured port, towards 127.0.0.1.
//
// A request for a registered file gets the next request id of the process
// (from 1, shared by reads, writes and delegations) and is handed to every
// subscriber of the request attribute of its kind; it stays pending until
// the provider answers with that id, or until the time-out of the
// configuration (30 s by default, on the clock of construction) or finish
// ends it with status 2. A request for another path goes to every proxy
// and is answered when all have answered (the first non-empty data, or true
// when any write succeeded); a listing merges this process's entries with
// those of the connected proxies, sorted by path. No time-out, no proxy and
// no registration: empty data, false, an empty listing.
//
// Failure path: every refusal is a completion with status 2 and no log line.
// A consumer port that cannot be opened ends the process after the error
// line "ERROR opening MPD SocketServerAdapter at port %d - ABORT!" and one
// second: the service was deployed to be reachable there.
//
// Threads: every operation, proxy answer and time-out runs on the manager's
// agent; the attribute lists have their own locks. The consumer server and
// the proxies receive on their transports' threads and reach the manager
// only by posting to its agent. Publish, desires and assign run on the
// deployment's thread; finish on the agent.
//
// Example (deploy script; "MpdConfig" publishes the configuration):
//   {"Instances": [{"Name": "MpdConfig"}, {"Name": "MpdManager"}, {"Name": "MpdProviderManager"}]}

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "application/ManagerFactory.h"
#include "application/Manager.h"
#include "comm/Callback.h"
#include "comm/detail/SubscriberList.h"
#include "log/Context.h"
#include "mpd/MpdConfiguration.h"
#include "mpd/MpdConsumer.h"
#include "mpd/MpdConsumerIPCServer.h"
#include "mpd/MpdProvider.h"
#include "os/Clock.h"

namespace ze::base::os {
class SocketClientAdapter;
class SocketStreamClient;
class SocketStreamServer;
}  // namespace ze::base::os

namespace ze::mgr::mpd {

class ExpiryTimer;
class MpdConsumerIPCClient;

class MpdManager : public comm::Callback<MpdManager, app::manager::Common>,
                   public iface::mgr::com::vossen::druvel::mpd::MpdProvider,
                   public iface::mgr::com::vossen::druvel::mpd::MpdConsumer {
public:
    using Data = iface::mgr::com::vossen::druvel::mpd::MpdTypes::Data;
    using FileDescription = iface::mgr::com::vossen::druvel::mpd::MpdTypes::FileDescription;
    using Provider = iface::mgr::com::vossen::druvel::mpd::MpdProvider;
    using Consumer = iface::mgr::com::vossen::druvel::mpd::MpdConsumer;

    explicit MpdManager(const core::ResourcesBinder& resources);
    // Closes what finish closes, when finish has not run.
    ~MpdManager() override;

    // Finished from then on: proxies and server closed, every pending request
    // completed with status 2, every subscriber closed.
    void finish() override;
    bool isDrained() override { return true; }
    void publish(PublicationList& publications) override;
    // False without a configuration; with one, opens server and proxies.
    bool assign(const AssignmentList& assignments) override;
    void desires(DesireList& desires) override;

    void Register(Provider::Call<RegisterOp> call) override;
    void Unregister(Provider::Call<UnregisterOp> call) override;
    void ResponseRead(Provider::Call<ResponseReadOp> call) override;
    void ResponseWrite(Provider::Call<ResponseWriteOp> call) override;
    void ResponseDelegate(Provider::Call<ResponseDelegateOp> call) override;
    void ReadStatusSignIn(ReadStatusAttr::Registration registration) override;
    void ReadStatusSignOut(ReadStatusAttr::Registration registration) override;
    void WriteStatusSignIn(WriteStatusAttr::Registration registration) override;
    void WriteStatusSignOut(WriteStatusAttr::Registration registration) override;
    void DelegateStatusSignIn(DelegateStatusAttr::Registration registration) override;
    void DelegateStatusSignOut(DelegateStatusAttr::Registration registration) override;

    void Read(Consumer::Call<ReadOp> call) override;
    void Write(Consumer::Call<WriteOp> call) override;
    void Delegate(Consumer::Call<DelegateOp> call) override;
    void Browse(Consumer::Call<BrowseOp> call) override;
    void PathUpdatedSignIn(PathUpdatedAttr::Registration registration) override;
    void PathUpdatedSignOut(PathUpdatedAttr::Registration registration) override;

    // The answers of the proxies to request number (MpdConsumerIPCClient),
    // on the agent; an answer to no pending request is dropped. A proxy that
    // could not answer reports empty data, false or no entries.
    void onRemoteRead(uint32_t number, const Data& data);
    void onRemoteWrite(uint32_t number, bool success);
    void onRemoteDelegate(uint32_t number, const Data& data);
    void onRemoteBrowse(uint32_t number, const std::vector<FileDescription>& files);

    // How many proxies are connected now (not while finish runs).
    std::size_t connectedProxies() const;

private:
    // A request handed to the providers.
    template <class Op>
    struct Waiting {
        Consumer::Call<Op> call;
        uint64_t deadline = 0;
    };
    // A request handed to the proxies (and, for a listing, to this process):
    // its parts share one answer and one count.
    template <class Op, class Answer>
    struct Gathering {
        using Result = typename Op::ResType;
        Consumer::Call<Op> call;
        Answer answer{};
        uint32_t outstanding = 0;
        uint64_t deadline = 0;
    };
    template <class Op>
    using PendingTable = std::map<uint32_t, Waiting<Op>>;
    template <class Op, class Answer>
    using RemoteTable = std::map<uint32_t, std::shared_ptr<Gathering<Op, Answer>>>;
    using Listing = Gathering<BrowseOp, std::vector<FileDescription>>;

    // One proxy: its IPC client on a client transport to 127.0.0.1.
    struct ProxyEntry {
        std::unique_ptr<MpdConsumerIPCClient> m_IPCClient;
        boost::shared_ptr<base::os::SocketClientAdapter> m_SocketClientAdapter;
        boost::shared_ptr<base::os::SocketStreamClient> m_SocketClient;
    };

    void open(const MpdConfiguration& configuration);
    void close();
    // The deadline of a request made now; arms the timer for it.
    uint64_t deadline();
    void sweep();
    void partDone(const std::shared_ptr<Listing>& listing);
    void listLocally(const std::string& path, std::vector<FileDescription>& list) const;
    template <class Op, class Answer>
    void forward(RemoteTable<Op, Answer>& table, Consumer::Call<Op> call, const Answer& initial,
                 const std::string& path, const Data* data);

    base::log::ContextStandard m_Log;
    base::os::Clock& m_Clock;

    std::map<std::string, uint32_t> m_Paths;
    std::map<uint32_t, FileDescription> m_Files;

    comm::detail::SubscriberList<PathUpdatedStatus> m_PathUpdated;
    PathUpdatedStatus m_PathUpdatedValue;
    comm::detail::SubscriberList<ReadStatusStatus> m_ReadStatus;
    ReadStatusStatus m_ReadStatusValue;
    comm::detail::SubscriberList<WriteStatusStatus> m_WriteStatus;
    WriteStatusStatus m_WriteStatusValue;
    comm::detail::SubscriberList<DelegateStatusStatus> m_DelegateStatus;
    DelegateStatusStatus m_DelegateStatusValue;

    PendingTable<ReadOp> m_PendingReads;
    PendingTable<WriteOp> m_PendingWrites;
    PendingTable<DelegateOp> m_PendingDelegates;
    RemoteTable<ReadOp, Data> m_RemoteReads;
    RemoteTable<WriteOp, bool> m_RemoteWrites;
    RemoteTable<DelegateOp, Data> m_RemoteDelegates;
    RemoteTable<BrowseOp, std::vector<FileDescription>> m_RemoteListings;

    uint32_t m_RequestTimeoutMs = MpdConfiguration::kDefaultRequestTimeoutMs;
    std::unique_ptr<ExpiryTimer> m_Expiry;

    MpdConsumerIPCServer m_IPCServer;
    boost::shared_ptr<base::os::SocketStreamServer> m_StreamServer;
    std::vector<ProxyEntry> m_Proxies;
    bool m_Finished = false;
};

class ManagerFactoryMpdManager final : public app::manager::FullManagerFactory<MpdManager> {
public:
    std::string name() const override { return "MpdManager"; }
};

// The registry, as seen from the object that registers this factory.
app::deploy::ManagerFactory::Factories& mpdManagerFactories();

}  // namespace ze::mgr::mpd
