/*
 * Routes file requests from consumers to the provider that registered the path, or to the
 * configured proxies when no local provider has it. A request for a registered path is stored
 * under a fresh id and announced through a status attribute, and the provider's response with that
 * id completes the consumer's call. Other requests go to the proxies, whose answers are merged
 * into one. Browse joins the local paths with those of the connected proxies. Waiting calls sit in
 * tables with deadlines that a timer-driven sweep enforces, and close fails whatever is left.
 */
#include "mpd/MpdManager.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#include "ExpiryTimer.h"
#include "application/Conjunction.h"
#include "application/Desire.h"
#include "basics/Fatal.h"
#include "comm/LocalProxy.h"
#include "core/exec/Procedure.h"
#include "mpd/MpdConsumerIPCClient.h"
#include "os/Path.h"
#include "os/SocketClientAdapter.h"
#include "os/SocketServerAdapter.h"
#include "os/SocketStreamClient.h"
#include "os/SocketStreamServer.h"
#include "os/Timer.h"
#include "strings/Hash.h"
#include "version/Tag.h"

namespace ze::mgr::mpd {

namespace {

// Registered before "MpdProviderManager": the object order of the library
// fixes the registry order.
const app::deploy::ManagerFactory s_Registration(boost::make_shared<ManagerFactoryMpdManager>());
const base::version::Tag s_Version(base::version::TagInfo(base::version::KIND_MANAGER, "mpd", "0000000", "dummy-dirty"));

constexpr unsigned kLogMask = 0xd08;
constexpr int kServerQueueLimit = 100;
// The proxies are reached on this host, so the configuration gives just their ports.
constexpr const char* kProxyHost = "127.0.0.1";
// The largest tick value: it loses std::min against any real deadline, and sweep reads it as no
// deadline left.
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

// The ids of requests handed to providers, for every manager of the process.
// 0 is no request (the attributes' initial value).
std::atomic<uint32_t> s_RequestId{1};

uint32_t nextRequestId() {
    // fetch_add keeps the ids distinct between managers on different threads. When the counter
    // wraps, 4294967295 is followed by 0, which the loop skips, so 1 is handed out next.
    uint32_t id = s_RequestId.fetch_add(1);
    while (id == 0) {
        id = s_RequestId.fetch_add(1);
    }
    return id;
}

// An entry of a pending table is held in place, one of a remote table
// through the gathering its parts share.
template <class Entry>
Entry& entryOf(Entry& entry) {
    return entry;
}
template <class Entry>
Entry& entryOf(std::shared_ptr<Entry>& entry) {
    return *entry;
}

template <class Table>
void failAll(Table& table) {
    // The swap empties the table before the first call fails, so whatever fail sets off finds no
    // entry here and cannot disturb the loop.
    Table taken;
    taken.swap(table);
    for (auto& entry : taken) {
        entryOf(entry.second).call.fail();
    }
}

// Ends what waited until now; lowers next to the earliest deadline left.
// (The parts of one gathering share its deadline and go together.)
template <class Table>
void expire(Table& table, uint64_t now, uint64_t& next) {
    for (auto it = table.begin(); it != table.end();) {
        const uint64_t deadline = entryOf(it->second).deadline;
        // A deadline equal to now has passed: with now at 500, an entry for 500 ends, while one
        // for 501 stays and may lower next to 501.
        if (deadline <= now) {
            // The call is copied out and the entry erased before fail, so the request is gone when
            // its caller learns of the failure, and a late answer finds nothing to complete.
            auto call = entryOf(it->second).call;
            it = table.erase(it);
            call.fail();
        } else {
            next = std::min(next, deadline);
            ++it;
        }
    }
}

// The provider's answer to pending request id: completes the consumer's
// call with result; false when no such request is pending.
template <class Table, class Result>
bool answerPending(Table& table, bool finished, uint32_t id, Result&& result) {
    // Once the manager is finished nothing counts as pending, whatever the table holds.
    const auto found = finished ? table.end() : table.find(id);
    if (found == table.end()) {
        return false;
    }
    // Copied because erase destroys the entry. Erasing before respond means that a second answer
    // with the same id is refused.
    auto waiting = found->second.call;
    table.erase(found);
    waiting.respond(std::forward<Result>(result));
    return true;
}

// One proxy's part of a gathered request: merge folds it into the shared
// answer; the last part completes the consumer's call.
template <class Table, class Merge>
void gatherPart(Table& table, uint32_t number, Merge merge) {
    const auto found = table.find(number);
    if (found == table.end()) {
        return;
    }
    // This copy of the shared pointer keeps the gathering alive, since the entry erased next may
    // be the last one that holds it.
    const auto gathering = found->second;
    table.erase(found);
    merge(gathering->answer);
    // With two proxies the first answer takes the count from 2 to 1, and the second takes it to 0
    // and responds. A part removed by expire does not lower the count, so an expired gathering is
    // not completed from here.
    if (--gathering->outstanding == 0) {
        using Result = typename std::decay_t<decltype(*gathering)>::Result;
        gathering->call.respond(Result{gathering->answer});
    }
}

template <class Value, class Registration>
void signIn(comm::detail::SubscriberList<Value>& list, const Value& current, Registration registration,
            bool finished) {
    // A registration that comes after close would miss closeAll, so it is closed at once. Before
    // that, the newcomer is added together with the current value, which can still be the initial
    // one.
    if (finished) {
        registration->close();
        return;
    }
    list.add(registration, current);
}


}  // namespace

app::deploy::ManagerFactory::Factories& mpdManagerFactories() { return app::deploy::ManagerFactory::getFactories(); }

// The IPC server is built over a local Consumer proxy of this manager, so its requests take the
// same methods as those of local consumers. The proxy holds the manager unmanaged, so the manager
// has to outlive it.
MpdManager::MpdManager(const core::ResourcesBinder& resources)
    : Callback(resources),
      m_Log(typeid(MpdManager*), nullptr, kLogMask),
      m_Clock(base::os::Clock::current()),
      m_IPCServer(comm::LocalProxy<Consumer>(getAgent(), core::memory::ControlledPtr<Consumer>::unmanaged(this)),
                  resources) {}

MpdManager::~MpdManager() {
    // close runs here only if finish did not, so that waiting calls fail before their tables are
    // destroyed.
    if (!m_Finished) {
        close();
    }
}

void MpdManager::desires(DesireList& desires) { app::manager::Desire::addPointer<MpdConfiguration>(desires); }

// Offers both faces of the manager, Provider and Consumer, as local proxies bound to its agent.
// Neither proxy owns the manager.
void MpdManager::publish(PublicationList& publications) {
    const comm::LocalProxy<Provider> provider(getAgent(), core::memory::ControlledPtr<Provider>::unmanaged(this));
    app::manager::publishConjunction(
        publications, boost::make_shared<app::manager::ProxyConjunction<Provider>>(provider, std::string()));
    const comm::LocalProxy<Consumer> consumer(getAgent(), core::memory::ControlledPtr<Consumer>::unmanaged(this));
    app::manager::publishConjunction(
        publications, boost::make_shared<app::manager::ProxyConjunction<Consumer>>(consumer, std::string()));
}

// The first entry with the name of the configuration decides. If it holds no pointer the result is
// false; otherwise the manager opens with it before returning true. Without such an entry nothing
// is opened.
bool MpdManager::assign(const AssignmentList& assignments) {
    const std::string name = app::manager::typeName<MpdConfiguration>();
    for (const app::manager::ConjunctionEntry& entry : assignments) {
        if (entry.name != name) {
            continue;
        }
        const auto* pointer = dynamic_cast<const app::manager::PointerConjunction<MpdConfiguration>*>(
            entry.conjunction.get());
        if (pointer == nullptr || pointer->get() == nullptr) {
            return false;
        }
        open(*pointer->get());
        return true;
    }
    return false;
}

// Takes over the timeout, opens the consumer server and connects a client for each proxy port. The
// server is optional: with port 0 m_StreamServer stays empty, which close uses to skip stopping
// it.
void MpdManager::open(const MpdConfiguration& configuration) {
    m_RequestTimeoutMs = configuration.requestTimeoutMs;
    if (configuration.serverPort != 0) {
        const unsigned port = configuration.serverPort;
        m_Log.debug("Open MpdConsumerServer on port %u", port);
        const auto adapter = base::os::SocketServerAdapter::create(typeid(MpdManager*), configuration.serverPort,
                                                                   kServerQueueLimit);
        if (!adapter) {
            m_Log.error("ERROR opening MPD SocketServerAdapter at port %d - ABORT!", static_cast<int>(port));
            m_Clock.sleepForMs(1000);
            // Nothing of the process is taken down in order: its other
            // threads still run, and static destruction under them would
            // only add a crash to the report.
            std::_Exit(EXIT_FAILURE);
        }
        // The two refer to each other: the stream server is created with the IPC server as its
        // receiver, and the IPC server sends through the stream server. The sender can therefore
        // be set only after create.
        m_StreamServer = base::os::SocketStreamServer::create(adapter, &m_IPCServer);
        m_IPCServer.setStreamSender(m_StreamServer);
    }
    for (const uint16_t proxyPort : configuration.proxyPorts) {
        m_Log.debug("Connect MpdProxy on port %u", static_cast<unsigned>(proxyPort));
        ProxyEntry client;
        client.m_IPCClient = std::make_unique<MpdConsumerIPCClient>(this);
        client.m_SocketClientAdapter = base::os::SocketClientAdapter::create(typeid(MpdManager*), kProxyHost, proxyPort);
        ZE_ASSERT_FATAL_AS(client.m_SocketClientAdapter, "client.m_SocketClientAdapter");
        client.m_SocketClient =
            boost::make_shared<base::os::SocketStreamClient>(client.m_SocketClientAdapter, client.m_IPCClient.get());
        ZE_ASSERT_FATAL_AS(client.m_SocketClient, "client.m_SocketClient");
        // The sender is in place before the adapter starts, so the IPC client can send as soon as
        // the connection runs.
        client.m_IPCClient->setStreamSender(client.m_SocketClient);
        client.m_SocketClientAdapter->start();
        // The IPC client is held by pointer, so the address given to the stream client stays valid
        // when the entry moves into the list or the list grows.
        m_Proxies.push_back(std::move(client));
    }
}

void MpdManager::finish() { close(); }

void MpdManager::close() {
    // Set first, so that requests and answers arriving during the teardown are refused instead of
    // entering tables that are about to be emptied.
    m_Finished = true;
    for (ProxyEntry& proxy : m_Proxies) {
        // Stops the adapter through the stream client: no answer comes after.
        proxy.m_IPCClient->stop();
    }
    m_Proxies.clear();
    if (m_StreamServer) {
        m_IPCServer.stop();
    }
    if (m_Expiry) {
        m_Expiry->stop();
    }
    // Consumers whose calls still wait get a failure here instead of no answer. The clients and
    // the server are stopped by now, so the remote tables get no further parts.
    failAll(m_PendingReads);
    failAll(m_PendingWrites);
    failAll(m_PendingDelegates);
    failAll(m_RemoteReads);
    failAll(m_RemoteWrites);
    failAll(m_RemoteDelegates);
    failAll(m_RemoteListings);
    // Nothing is handed to subscribers any more; closing lets their
    // registrations go on their own agents.
    m_PathUpdated.closeAll();
    m_ReadStatus.closeAll();
    m_WriteStatus.closeAll();
    m_DelegateStatus.closeAll();
}

// Counts live connections, so the result can be lower than the number of configured ports, and it
// is 0 after close has cleared the list.
std::size_t MpdManager::connectedProxies() const {
    std::size_t connected = 0;
    for (const ProxyEntry& proxy : m_Proxies) {
        if (proxy.m_IPCClient->isConnected()) {
            ++connected;
        }
    }
    return connected;
}

// Returns the tick at which a request made now expires and arms the timer for it: a timeout of
// 2000 ms gives the current tick plus 2000 times kTicksPerMs. With a timeout of 0, or without an
// available agent, the result is kNever, and the request waits until it is answered or the manager
// closes.
uint64_t MpdManager::deadline() {
    if (m_RequestTimeoutMs == 0 || !getAgent().isAvailable()) {
        return kNever;
    }
    const uint64_t at = m_Clock.nowTicks() + static_cast<uint64_t>(m_RequestTimeoutMs) * base::os::Timer::kTicksPerMs;
    // The timer is created by the first request that needs it and reused by later ones, so a
    // manager without a timeout has none.
    if (!m_Expiry) {
        const core::Agent agent = getAgent();
        m_Expiry = std::make_unique<ExpiryTimer>(
            m_Clock,
            [this, agent] {
                // The timer callback touches no table itself. It hands the sweep to the manager's
                // agent, and a procedure invoked with run false leaves the tables alone.
                core::exec::Procedure sweeping([this](bool run) {
                    if (run) {
                        sweep();
                    }
                });
                (void)agent.schedule(sweeping);
            },
            "MpdExpiry");
    }
    (void)m_Expiry->arm(at);
    return at;
}

void MpdManager::sweep() {
    // One reading of the clock serves all tables, so entries with equal deadlines are treated
    // alike wherever they are.
    const uint64_t now = m_Clock.nowTicks();
    uint64_t next = kNever;
    expire(m_PendingReads, now, next);
    expire(m_PendingWrites, now, next);
    expire(m_PendingDelegates, now, next);
    expire(m_RemoteReads, now, next);
    expire(m_RemoteWrites, now, next);
    expire(m_RemoteDelegates, now, next);
    expire(m_RemoteListings, now, next);
    // Armed again for the earliest deadline left in any table: with 700 and 900 remaining, for
    // 700. When none is left the timer rests until deadline arms it for a new request.
    if (next != kNever && m_Expiry) {
        (void)m_Expiry->arm(next);
    }
}

// Provider side ------------------------------------------------------------

void MpdManager::Register(Provider::Call<RegisterOp> call) {
    const FileDescription description = call.argument().description;
    // A path has one owner at a time; a second registration fails until Unregister has removed the
    // first.
    if (m_Finished || m_Paths.count(description.path) != 0) {
        call.fail();
        return;
    }
    // The handle is the hash of the path, so a path registered again after Unregister gets the
    // same handle.
    const uint32_t handle = base::strings::hashString(description.path, 0);
    // Different paths can share a hash. The later one is refused, because requests and Unregister
    // name a file by its handle alone.
    if (m_Files.count(handle) != 0) {
        call.fail();
        return;
    }
    // Both maps are filled here and cleared together in Unregister. listLocally relies on this
    // when it looks up the handle of a path with at.
    m_Files.emplace(handle, description);
    m_Paths.emplace(description.path, handle);
    call.respond(RegisterRes{handle});
    m_PathUpdated.notifyAll(description, [&] { m_PathUpdatedValue = description; });
}

void MpdManager::Unregister(Provider::Call<UnregisterOp> call) {
    // A handle that is unknown or already unregistered fails the call. Requests already announced
    // for the file stay in their tables until they are answered, expire or are failed by close.
    const auto found = m_Files.find(call.argument().handle);
    if (found == m_Files.end()) {
        call.fail();
        return;
    }
    const FileDescription description = found->second;
    // Subscribers get the same description as at registration, so the value tells which path
    // changed but not whether it came or went.
    m_PathUpdated.notifyAll(description, [&] { m_PathUpdatedValue = description; });
    m_Paths.erase(description.path);
    m_Files.erase(found);
    call.respond();
}

void MpdManager::ResponseRead(Provider::Call<ResponseReadOp> call) {
    const ResponseReadArg& argument = call.argument();
    // The provider's own call fails when the id is unknown, already answered or expired, or the
    // manager is finished. No consumer call is touched then.
    if (answerPending(m_PendingReads, m_Finished, argument.requestId, ReadRes{argument.data})) {
        call.respond();
    } else {
        call.fail();
    }
}

void MpdManager::ResponseWrite(Provider::Call<ResponseWriteOp> call) {
    const ResponseWriteArg& argument = call.argument();
    if (answerPending(m_PendingWrites, m_Finished, argument.requestId, WriteRes{argument.success})) {
        call.respond();
    } else {
        call.fail();
    }
}

void MpdManager::ResponseDelegate(Provider::Call<ResponseDelegateOp> call) {
    const ResponseDelegateArg& argument = call.argument();
    if (answerPending(m_PendingDelegates, m_Finished, argument.requestId, DelegateRes{argument.data})) {
        call.respond();
    } else {
        call.fail();
    }
}

void MpdManager::ReadStatusSignIn(ReadStatusAttr::Registration registration) {
    signIn(m_ReadStatus, m_ReadStatusValue, registration, m_Finished);
}

void MpdManager::ReadStatusSignOut(ReadStatusAttr::Registration registration) {
    (void)m_ReadStatus.remove(registration);
}

void MpdManager::WriteStatusSignIn(WriteStatusAttr::Registration registration) {
    signIn(m_WriteStatus, m_WriteStatusValue, registration, m_Finished);
}

void MpdManager::WriteStatusSignOut(WriteStatusAttr::Registration registration) {
    (void)m_WriteStatus.remove(registration);
}

void MpdManager::DelegateStatusSignIn(DelegateStatusAttr::Registration registration) {
    signIn(m_DelegateStatus, m_DelegateStatusValue, registration, m_Finished);
}

void MpdManager::DelegateStatusSignOut(DelegateStatusAttr::Registration registration) {
    (void)m_DelegateStatus.remove(registration);
}

// Consumer side ------------------------------------------------------------

template <class Op, class Answer>
void MpdManager::forward(RemoteTable<Op, Answer>& table, Consumer::Call<Op> call, const Answer& initial,
                         const std::string& path, const Data* data) {
    // The table holds this one gathering under several numbers, one for each proxy, so the parts
    // share call, answer, count and deadline. m_Proxies must not be empty: with no part
    // outstanding nothing would complete the call, so the callers test for that first.
    auto gathering = std::make_shared<Gathering<Op, Answer>>();
    gathering->call = call;
    // The neutral value of the merge, empty data or false, which a non-empty answer or a success
    // replaces.
    gathering->answer = initial;
    // Proxies without a connection are counted and asked too, unlike in Browse.
    gathering->outstanding = static_cast<uint32_t>(m_Proxies.size());
    gathering->deadline = deadline();
    for (ProxyEntry& proxy : m_Proxies) {
        uint32_t number = 0;
        if constexpr (std::is_same_v<Op, ReadOp>) {
            number = proxy.m_IPCClient->requestRead(path);
        } else if constexpr (std::is_same_v<Op, WriteOp>) {
            // data is null for reads, so it is dereferenced only in this branch and the next.
            number = proxy.m_IPCClient->requestWrite(path, *data);
        } else {
            number = proxy.m_IPCClient->requestDelegate(path, *data);
        }
        // The number alone is the key, and several clients feed the same table, so their numbers
        // have to differ while requests are open.
        table[number] = gathering;
    }
}

void MpdManager::Read(Consumer::Call<ReadOp> call) {
    if (m_Finished) {
        call.fail();
        return;
    }
    const std::string path = call.argument().path;
    // The lookup uses the normalized path, while the proxies get the path as the consumer wrote
    // it. A local registration wins, and the proxies are then not asked.
    const auto found = m_Paths.find(base::os::Path::normalized(path));
    if (found != m_Paths.end()) {
        const uint32_t id = nextRequestId();
        // Stored before the status goes out, since ResponseRead completes only what it finds in
        // the table.
        m_PendingReads[id] = Waiting<ReadOp>{call, deadline()};
        // The status goes to all subscribers. The handle lets the provider that holds the file
        // recognize it, and the id comes back in its response.
        const ReadStatusStatus value{found->second, id};
        m_ReadStatus.notifyAll(value, [&] { m_ReadStatusValue = value; });
    } else if (m_Proxies.empty()) {
        // A path nobody knows is answered with empty data, not with a failure.
        call.respond(ReadRes{});
    } else {
        forward(m_RemoteReads, call, Data(), path, nullptr);
    }
}

void MpdManager::Write(Consumer::Call<WriteOp> call) {
    if (m_Finished) {
        call.fail();
        return;
    }
    const WriteArg argument = call.argument();
    const auto found = m_Paths.find(base::os::Path::normalized(argument.path));
    if (found != m_Paths.end()) {
        const uint32_t id = nextRequestId();
        m_PendingWrites[id] = Waiting<WriteOp>{call, deadline()};
        // The data to write travels inside the status, so the provider needs no further call to
        // fetch it.
        const WriteStatusStatus value{found->second, id, argument.data};
        m_WriteStatus.notifyAll(value, [&] { m_WriteStatusValue = value; });
    } else if (m_Proxies.empty()) {
        // The call itself succeeds and carries false, as when a provider refuses the data.
        call.respond(WriteRes{false});
    } else {
        forward(m_RemoteWrites, call, false, argument.path, &argument.data);
    }
}

void MpdManager::Delegate(Consumer::Call<DelegateOp> call) {
    if (m_Finished) {
        call.fail();
        return;
    }
    const DelegateArg argument = call.argument();
    // The access kind of the file is not checked here or in Read and Write: the request is
    // announced for any registered path, and the provider decides what to answer.
    const auto found = m_Paths.find(base::os::Path::normalized(argument.path));
    if (found != m_Paths.end()) {
        const uint32_t id = nextRequestId();
        m_PendingDelegates[id] = Waiting<DelegateOp>{call, deadline()};
        const DelegateStatusStatus value{found->second, id, argument.data};
        m_DelegateStatus.notifyAll(value, [&] { m_DelegateStatusValue = value; });
    } else if (m_Proxies.empty()) {
        call.respond(DelegateRes{});
    } else {
        forward(m_RemoteDelegates, call, Data(), argument.path, &argument.data);
    }
}

void MpdManager::Browse(Consumer::Call<BrowseOp> call) {
    if (m_Finished) {
        call.fail();
        return;
    }
    const std::string path = call.argument().path;
    auto listing = std::make_shared<Listing>();
    listing->call = call;
    // The 1 stands for the local part and keeps the listing open while the proxies are asked. With
    // two connected proxies the count reaches 3, and each partDone takes one away.
    listing->outstanding = 1;
    listing->deadline = kNever;
    for (ProxyEntry& proxy : m_Proxies) {
        // A proxy without a connection is left out, so the listing does not wait for it until the
        // deadline.
        if (!proxy.m_IPCClient->isConnected()) {
            continue;
        }
        // Taken once, and only if a proxy takes part: all parts share the deadline, and a purely
        // local listing arms no timer.
        if (listing->deadline == kNever) {
            listing->deadline = deadline();
        }
        ++listing->outstanding;
        m_RemoteListings[proxy.m_IPCClient->requestBrowse(path)] = listing;
    }
    listLocally(path, listing->answer);
    // The local part is finished by a separate step on the agent. The procedure holds the listing
    // through its shared pointer until then, and fails the call if it is invoked without being
    // run.
    core::exec::Procedure done([this, listing](bool run) {
        if (run) {
            partDone(listing);
        } else {
            listing->call.fail();
        }
    });
    // Without an agent to run the step, the local part is finished right here; otherwise the count
    // could not reach 0.
    if (!getAgent().isAvailable() || !getAgent().schedule(done)) {
        partDone(listing);
    }
}

// Derives directories from the registered paths, since only files are stored. An empty path is
// read as the root.
void MpdManager::listLocally(const std::string& path, std::vector<FileDescription>& list) const {
    std::vector<std::string> base;
    base::os::Path::split(base::os::Path::normalized(path.empty() ? std::string("/") : path), base);
    std::vector<std::string> components;
    for (const auto& [registered, handle] : m_Paths) {
        base::os::Path::split(registered, components);
        // The length test comes first, so std::equal does not read past the end of components.
        // Comparing whole components keeps /information/a.txt out of a listing of /info.
        if (components.size() <= base.size() || !std::equal(base.begin(), base.end(), components.begin())) {
            continue;
        }
        // One component more than the base is a file directly inside it. For /info, the path
        // /info/config.json is listed as a file, while /info/config/Net/Port.txt goes on and
        // yields the directory config.
        if (components.size() == base.size() + 1) {
            list.push_back(m_Files.at(handle));
            continue;
        }
        const std::string directory = base::os::Path::join(base::os::Path::joinAll(base), components[base.size()]);
        // Many files can lie below the same directory, which is added once, with an empty mime
        // type and access 0.
        const bool listed = std::any_of(list.begin(), list.end(),
                                        [&](const FileDescription& entry) { return entry.path == directory; });
        if (!listed) {
            list.push_back(FileDescription{directory, std::string(), 0});
        }
    }
}

void MpdManager::partDone(const std::shared_ptr<Listing>& listing) {
    // A count of 0 marks a listing that is already completed; the test keeps it from being lowered
    // further and answered twice.
    if (listing->outstanding == 0 || --listing->outstanding != 0) {
        return;
    }
    if (m_Finished) {
        listing->call.fail();
        return;
    }
    // Parts arrive in any order, so the sort waits for the last one. Entries with equal paths are
    // all kept, in the order in which they were added.
    std::stable_sort(listing->answer.begin(), listing->answer.end(),
                     [](const FileDescription& a, const FileDescription& b) { return a.path < b.path; });
    listing->call.respond(BrowseRes{listing->answer});
}

void MpdManager::PathUpdatedSignIn(PathUpdatedAttr::Registration registration) {
    signIn(m_PathUpdated, m_PathUpdatedValue, registration, m_Finished);
}

void MpdManager::PathUpdatedSignOut(PathUpdatedAttr::Registration registration) {
    (void)m_PathUpdated.remove(registration);
}

// Answers of the proxies ---------------------------------------------------

void MpdManager::onRemoteRead(uint32_t number, const Data& data) {
    gatherPart(m_RemoteReads, number, [&](Data& answer) {
        // The first answer with data wins, and later ones only lower the count. If all are empty
        // the consumer gets empty data, as for an unknown path.
        if (answer.empty()) {
            answer = data;
        }
    });
}

void MpdManager::onRemoteWrite(uint32_t number, bool success) {
    // One success is enough: the answers false, true, false give true, but the consumer hears of
    // it only after the last part.
    gatherPart(m_RemoteWrites, number, [&](bool& answer) { answer = answer || success; });
}

void MpdManager::onRemoteDelegate(uint32_t number, const Data& data) {
    gatherPart(m_RemoteDelegates, number, [&](Data& answer) {
        if (answer.empty()) {
            answer = data;
        }
    });
}

void MpdManager::onRemoteBrowse(uint32_t number, const std::vector<FileDescription>& files) {
    const auto found = m_RemoteListings.find(number);
    // The number is gone once the listing has expired or close has emptied the table, and a late
    // answer is dropped.
    if (found == m_RemoteListings.end()) {
        return;
    }
    const auto listing = found->second;
    m_RemoteListings.erase(found);
    if (!m_Finished) {
        listing->answer.insert(listing->answer.end(), files.begin(), files.end());
    }
    partDone(listing);
}

}  // namespace ze::mgr::mpd
