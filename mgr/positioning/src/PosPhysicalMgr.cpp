/*
 * Runs the positioning worker inside the manager framework and connects it to stored state,
 * incoming samples, subscribers and command files. Boot registers the files first and then waits
 * for persistence; a ready status triggers three reads, and the last one to complete creates the
 * worker and posts the periodic job. From then on samples and commands reach the worker through an
 * atomic pointer that stays null until creation has succeeded, while results and save requests
 * come back through callbacks given to the worker. A stop flag set in finish silences late
 * callbacks, and the job ends by no longer posting itself.
 */
#include "mgr/pos/PosPhysicalMgr.h"

#include <boost/make_shared.hpp>

#include <utility>

#include "Positioning/PositioningWorker.h"
#include "Sensors/SensorClient.h"
#include "application/Conjunction.h"
#include "application/Desire.h"
#include "config/Configuration.h"
#include "core/Assertion.h"
#include "mgr/pos/IfSensors.h"
#include "mgr/pos/PosPhysicalCommands.h"
#include "os/Clock.h"
#include "persistence/PersistencyRequest.h"
#include "version/Tag.h"

namespace ze::mgr::pos {

namespace {

using ze::funit::positioning::PositioningWorker;
using ze::mgr::system::persistence::PersistencyRequest;
using Data = mpd::MpdProviderApi::Data;

const base::version::Tag s_Version(
    base::version::TagInfo(base::version::KIND_MANAGER, "PosPhysicalMgr", "0000000", "dummy-dirty"));
// Constructed during static initialisation, so the factory is registered before main without an
// explicit call.
const app::deploy::ManagerFactory s_Registration(boost::make_shared<ManagerFactoryPosPhysicalMgr>());

// Must equal the number of reads in readStates and of writes in savePersistency, since both count
// their completions down from it. A larger value would keep positioning from ever starting; a
// smaller one would start it before all states are in.
constexpr unsigned kStateCount = 3;

}  // namespace

const std::string PosPhysicalMgr::kTestReadText =
    "hello world\n"
    "PosPhysicalMgr supports MPD and can deliver now directly any needed MPD support\n"
    "-implementation pending-\n";

// Lives beside s_Registration on purpose of linking: a program that calls it pulls in this object
// file, and with it the static registration, even from a static library.
app::deploy::ManagerFactory::Factories& posPhysicalMgrFactories() {
    return app::deploy::ManagerFactory::getFactories();
}

PosPhysicalMgr::PosPhysicalMgr(const core::ResourcesBinder& resources)
    : Callback(resources), m_Log(typeid(PosPhysicalMgr)) {}

PosPhysicalMgr::~PosPhysicalMgr() {
    // A registration still listed belongs to its subscriber, who frees it
    // once told that it ended (at once, when its agent has stopped).
    m_Subscribers.closeAll();
    m_Pages.reset();
    // The client holds the worker's raw pointer, so it has to go while the worker still exists.
    m_SensorClient.reset();
    // Cleared before the owning pointer is released, so that a later load finds null and not a
    // released worker.
    m_Worker.store(nullptr);
    m_PositioningWorker.reset();
}

// --- framework ------------------------------------------------------------

void PosPhysicalMgr::publish(PublicationList& publications) {
    using app::manager::ProxyConjunction;
    // Both proxies refer to this object without owning it; its lifetime remains the framework's
    // affair.
    const comm::LocalProxy<DeadReckoning> results(getAgent(),
                                                  core::memory::ControlledPtr<DeadReckoning>::unmanaged(this));
    const comm::LocalProxy<SensorData> samples(getAgent(), core::memory::ControlledPtr<SensorData>::unmanaged(this));
    app::manager::publishConjunction(publications,
                                     boost::make_shared<ProxyConjunction<DeadReckoning>>(results, std::string()));
    app::manager::publishConjunction(publications,
                                     boost::make_shared<ProxyConjunction<SensorData>>(samples, std::string()));
}

void PosPhysicalMgr::desires(DesireList& desires) {
    namespace Desire = app::manager::Desire;
    Desire::addProxy<app::manager::SystemInformationInterface>(desires);
    Desire::addProxy<Persistence>(desires);
    Desire::addPointer<mpd::MpdProviderApi>(desires);
    Desire::addAgent(desires, kTrackingAgent, 0);
}

// Collects what desires asked for. A persistence proxy that is present but bound to nothing passes
// here, and boot deals with that case; the system information is optional and does not affect the
// result.
bool PosPhysicalMgr::assign(const AssignmentList& assignments) {
    const auto persistence = app::manager::findProxy<Persistence>(assignments);
    if (persistence) {
        // A purely local proxy is wrapped into a dynamic one, so the rest of the class handles a
        // single kind.
        m_Persistence = persistence->isDynamic() ? persistence->dynamicProxy()
                                                 : comm::DynamicProxy<Persistence>(nullptr, persistence->localProxy());
    }
    const bool tracking = app::manager::findConjunction(assignments, kTrackingAgent, m_Tracking);
    for (const app::manager::ConjunctionEntry& entry : assignments) {
        if (const auto* api =
                dynamic_cast<const app::manager::PointerConjunction<mpd::MpdProviderApi>*>(entry.conjunction.get())) {
            // An entry without a controlled pointer is passed over; if no other entry has one,
            // m_ProviderApi stays empty and the assignment fails.
            if (api->controlled()) {
                m_ProviderApi = api->controlled();
                break;
            }
        }
    }
    if (const auto system = app::manager::findProxy<app::manager::SystemInformationInterface>(assignments)) {
        m_SystemInformation = system->isDynamic() ? system->dynamicProxy().local() : system->localProxy();
    }
    return persistence && tracking && m_ProviderApi;
}

void PosPhysicalMgr::boot() {
    if (m_ProviderApi) {
        m_Pages = std::make_unique<mpd::MpdInformation>(core::ResourcesBinder(getModel(), getAgent()), m_ProviderApi,
                                                        m_SystemInformation, "/ve_duz");
        // Done before positioning starts, so a command arriving while the states are still being
        // read gets an error reply instead of finding no file.
        registerFiles();
    }
    // True means the callback will drive the start later. False means there is nothing to watch,
    // so no status would ever trigger the reads and positioning starts right away with default
    // states.
    if (m_Persistence.watchAvailability([this](bool available) { onPersistenceAvailable(available); }, getAgent())) {
        m_Log.debug("waiting for persistence!");
        return;
    }
    m_Log.error("persistence not available!");
    startPositioning();
}

void PosPhysicalMgr::finish() {
    // Set before signing out, so that an availability report arriving afterwards does not
    // subscribe again.
    m_Stopping.store(true);
    if (m_StatusRegistration != nullptr) {
        // Not sent only when the store's agent has already stopped; the
        // registration is then the store's to end.
        (void)m_StatusRegistration->unsubscribe();
        m_StatusRegistration = nullptr;
    }
}

void PosPhysicalMgr::run() {
    if (PositioningWorker* worker = m_Worker.load()) {
        // The step answers with the milliseconds to wait; 0 means the next step is due at once.
        // The sleep comes after the step has returned, so samples and commands can reach the
        // worker meanwhile.
        const uint32_t waitMs = worker->oneStep();
        if (waitMs != 0) {
            base::os::Clock::current().sleepForMs(waitMs);
        }
    }
    // Each run queues at most one successor, so there is one chain of jobs. This check is what
    // ends it: once finished, nothing is posted again.
    if (!isFinished() && m_Tracking.isAvailable()) {
        (void)m_Tracking.post(*this);
    }
}

// --- persistence ----------------------------------------------------------

void PosPhysicalMgr::onPersistenceAvailable(bool available) {
    // An existing subscription is kept, so repeated reports of availability never lead to two at a
    // time.
    if (!available || m_StatusRegistration != nullptr || m_Stopping.load()) {
        return;
    }
    m_StatusRegistration = subscribe<StatusSubscription>(m_Persistence);
}

void PosPhysicalMgr::onStatus(const StatusSubscription& /*subscription*/, const Persistence::StatusStatus& value) {
    m_Log.verbose("received Persistencestatus: %d", static_cast<int>(value));
    if (Persistence::isReady(value)) {
        // The flag is never reset, so a new subscription after the store has come back does not
        // read again and cannot overwrite newer states with stored ones.
        if (!m_StatesRequested) {
            m_StatesRequested = true;
            readStates();
        }
    } else if (value == Persistence::kStatusWriteBack) {
        m_Log.debug("persistence write back requested");
        // Does nothing before the worker exists, so states not yet restored are not written back
        // as empty ones.
        savePersistency();
    }
}

void PosPhysicalMgr::onCancel(const StatusSubscription& subscription) {
    m_Log.error("onCancel(Subscription<Persistence::Status>)");
    // Only the subscription currently held is forgotten; a late report about an earlier one leaves
    // the new pointer alone. Clearing it lets the next availability subscribe again.
    if (&subscription == m_StatusRegistration) {
        m_StatusRegistration = nullptr;
    }
}

void PosPhysicalMgr::onClose(const StatusSubscription& subscription) {
    // The store ended it (its service went away); the registration is freed
    // as this returns, and the next availability signs in anew.
    m_Log.debug("Persistence ended the Status subscription");
    if (&subscription == m_StatusRegistration) {
        m_StatusRegistration = nullptr;
    }
}

void PosPhysicalMgr::readStates() {
    m_Log.debug("persistence available, read data");
    // One counter shared by the three completions, kept alive by the copies in their lambdas. It
    // is a plain integer without a lock, which relies on the completions all running on the
    // service agent named in the resources below.
    const Counter counter = std::make_shared<unsigned>(kStateCount);
    const core::ResourcesBinder resources(getModel(), getAgent());
    PersistencyRequest<Positioning::DeadReckoningState>::read(
        resources, m_Persistence, kDeadReckoningKey,
        [this, counter](const Positioning::DeadReckoningState* state) { onDeadReckoningStateRead(state, counter); });
    PersistencyRequest<Positioning::MapMatchState>::read(
        resources, m_Persistence, kMapMatchKey,
        [this, counter](const Positioning::MapMatchState* state) { onMapMatchStateRead(state, counter); });
    PersistencyRequest<LocalMap::LocalMapState>::read(
        resources, m_Persistence, kLocalMapKey,
        [this, counter](const LocalMap::LocalMapState* state) { onLocalMapStateRead(state, counter); });
}

void PosPhysicalMgr::onDeadReckoningStateRead(const Positioning::DeadReckoningState* state, const Counter& counter) {
    // Null means nothing usable was read: the member keeps its default, but the read is still
    // counted, since otherwise the start would wait for ever.
    if (state != nullptr) {
        std::lock_guard<std::mutex> lock(m_StateMutex);
        m_DeadReckoningState = *state;
    }
    onStateRead(counter);
}

void PosPhysicalMgr::onMapMatchStateRead(const Positioning::MapMatchState* state, const Counter& counter) {
    if (state != nullptr) {
        std::lock_guard<std::mutex> lock(m_StateMutex);
        m_MapMatchState = *state;
    }
    onStateRead(counter);
}

void PosPhysicalMgr::onLocalMapStateRead(const LocalMap::LocalMapState* state, const Counter& counter) {
    if (state != nullptr) {
        std::lock_guard<std::mutex> lock(m_StateMutex);
        m_LocalMapState = *state;
    }
    onStateRead(counter);
}

void PosPhysicalMgr::onStateRead(const Counter& counter) {
    // Counts 3, 2, 1, 0, so the third completion starts positioning, in whatever order the reads
    // return.
    if (--*counter == 0) {
        startPositioning();
    }
}

// Works in two stages: first the worker fills local copies, then these are swapped into the
// members and written from there. The members thus hold what was last handed to the store, which
// is also what GetData reports.
void PosPhysicalMgr::savePersistency() {
    PositioningWorker* worker = m_Worker.load();
    if (worker == nullptr) {
        return;
    }
    // The worker's mutex alone while its states are taken: a save the
    // engine recommends arrives under it, so the state mutex must never be
    // held while the worker's is taken.
    Positioning::DeadReckoningState deadReckoning;
    Positioning::MapMatchState mapMatch;
    LocalMap::LocalMapState localMap;
    worker->saveStates(deadReckoning, mapMatch, localMap);

    // A new counter for each save, so that overlapping saves count their own three writes and do
    // not disturb each other.
    const Counter counter = std::make_shared<unsigned>(kStateCount);
    const core::ResourcesBinder resources(getModel(), getAgent());
    auto written = [this, counter](bool ok) { onStateWritten(ok, counter); };
    // Held until the last write call has returned, because the writes are given the members
    // themselves and another thread's save could otherwise swap them in between.
    std::lock_guard<std::mutex> lock(m_StateMutex);
    // Swap exchanges the contents without a deep copy; the previous state ends up in the local and
    // is freed on return.
    m_DeadReckoningState.Swap(&deadReckoning);
    m_MapMatchState.Swap(&mapMatch);
    m_LocalMapState.Swap(&localMap);
    PersistencyRequest<Positioning::DeadReckoningState>::write(resources, m_Persistence, kDeadReckoningKey,
                                                               m_DeadReckoningState, written);
    PersistencyRequest<Positioning::MapMatchState>::write(resources, m_Persistence, kMapMatchKey, m_MapMatchState,
                                                          written);
    PersistencyRequest<LocalMap::LocalMapState>::write(resources, m_Persistence, kLocalMapKey, m_LocalMapState,
                                                       written);
}

void PosPhysicalMgr::onStateWritten(bool /*written*/, const Counter& counter) {
    ZE_REQUIRE(counter);
    // A failed write counts like a successful one, so the message marks the end of the save and
    // not its success.
    if (--*counter == 0) {
        m_Log.debug("Persistency saved");
    }
}

void PosPhysicalMgr::startPositioning() {
    if (m_Started) {
        return;
    }
    // Set before any outcome is known, so a start that was refused or failed is not tried again.
    m_Started = true;
    // The manager may have been finished while the reads were still under way.
    if (m_Stopping.load()) {
        m_Log.debug("finishing: positioning not started");
        return;
    }
    using base::config::Configuration;
    const uint16_t port = Configuration::getSection("PositioningServer").getValue("port").getUInt16(0, 0);
    Positioning::DeadReckoningState deadReckoning;
    Positioning::MapMatchState mapMatch;
    LocalMap::LocalMapState localMap;
    {
        // Copied out so that the mutex is free again while the worker is created; holding it there
        // would reverse the lock order if the worker took its own mutex.
        std::lock_guard<std::mutex> lock(m_StateMutex);
        deadReckoning = m_DeadReckoningState;
        mapMatch = m_MapMatchState;
        localMap = m_LocalMapState;
    }
    std::string error;
    // Both callbacks capture this manager, so the worker must not call them once the manager is
    // gone. A save recommended during creation has no effect, because m_Worker is still null at
    // that point.
    m_PositioningWorker = PositioningWorker::create(
        port, [this] { savePersistency(); }, deadReckoning, mapMatch, localMap,
        [this](const Record& record) { publishDeadReckoningData(record); }, error);
    if (!m_PositioningWorker) {
        m_Log.error("positioning worker not created: %s", error.c_str());
    }
    // From here on the other threads see the worker. After a failed creation this stores null, and
    // samples and commands keep being refused.
    m_Worker.store(m_PositioningWorker.get());

    const base::config::Section sensors = Configuration::getSection("SensorClient");
    m_SensorClient = std::make_unique<ze::funit::positioning::SensorClient>(
        sensors.getValue("host").getString(0, ""), sensors.getValue("port").getUInt16(0, 0),
        m_PositioningWorker.get());
    // Without a worker the job would only post itself again, at once and
    // for ever.
    if (m_PositioningWorker && m_Tracking.isAvailable() && !m_Tracking.post(*this)) {
        m_Log.error("the tracking agent refused the periodic job");
    }
}

// --- DeadReckoning --------------------------------------------------------

void PosPhysicalMgr::publishDeadReckoningData(const Record& record) {
    if (m_Stopping.load()) {
        return;
    }
    // The lambda updates m_Latest under the list's mutex, so a sign-in at the same moment cannot
    // read a half-written record.
    m_Subscribers.notifyAll(record, [&] { m_Latest = record; });
}

// Answers from the state last restored or saved, not from the worker's live position, so between
// saves it can lag behind what subscribers receive. With nothing restored or saved the protobuf
// defaults give 0 for all three values.
void PosPhysicalMgr::GetData(Call<GetDataOp> call) {
    if (m_Stopping.load()) {
        call.fail();
        return;
    }
    GetDataRes result;
    {
        std::lock_guard<std::mutex> lock(m_StateMutex);
        result.longitude = m_DeadReckoningState.position().longitude();
        result.latitude = m_DeadReckoningState.position().latitude();
        result.heading = static_cast<double>(m_DeadReckoningState.heading());
    }
    call.respond(result);
}

void PosPhysicalMgr::DeadReckoningDataSignIn(DeadReckoningDataAttr::Registration registration) {
    if (m_Stopping.load()) {
        // Nothing is delivered any more. Ended at once rather than left
        // unanswered, so that the subscriber's registration is freed.
        registration->close();
        return;
    }
    // The list calls the lambda for the record a new subscriber starts with; before the first
    // result that is the default-constructed one.
    m_Subscribers.addWith(registration, [this]() -> const Record& { return m_Latest; });
}

void PosPhysicalMgr::DeadReckoningDataSignOut(DeadReckoningDataAttr::Registration registration) {
    (void)m_Subscribers.remove(registration);
}

// --- SensorData -----------------------------------------------------------

void PosPhysicalMgr::DataProviderVersion(Call<DataProviderVersionOp> call) {
    const DataProviderVersionArg& version = call.argument();
    // Checked first so that the arguments are not gathered for a message nobody logs.
    if (m_Log.isDebugEnabled()) {
        m_Log.debug("SensorData::DataProviderVersion \"%s\" Date:%u/%u/%u Version:%u/%u/%u",
                    version.provider.c_str(), version.year, version.month, version.day, version.major,
                    version.minor, version.patch);
    }
    call.respond();
}

// Common path of the samples: convert both translates the sample and delivers it, and its false is
// answered as a failure, just like a missing worker. The null check stands first because convert
// receives the worker by reference.
template <class Op, class Convert>
void PosPhysicalMgr::takeSample(Call<Op>& call, Convert convert) {
    const auto& sample = call.argument();
    PositioningWorker* worker = m_Worker.load();
    if (worker == nullptr || !convert(*worker, sample)) {
        call.fail();
        return;
    }
    call.respond();
}

namespace {

// Converts into a Positioning.SensorData and hands it to the worker.
template <class Sample, bool (*kConvert)(const Sample&, Positioning::SensorData&)>
bool toWorker(PositioningWorker& worker, const Sample& sample) {
    Positioning::SensorData message;
    if (!kConvert(sample, message)) {
        return false;
    }
    worker.setSensorData(message);
    return true;
}

}  // namespace

void PosPhysicalMgr::SetDeadReckoning(Call<SetDeadReckoningOp> call) {
    // Has its own lambda because it fills a different message type and enters the worker through a
    // different call than the other samples.
    takeSample(call, [](PositioningWorker& worker, const SetDeadReckoningArg& sample) {
        Positioning::DeadReckoning message;
        if (!convertDeadReckoning(sample, message)) {
            return false;
        }
        worker.setExternalDeadReckoning(message);
        return true;
    });
}

void PosPhysicalMgr::SetGps(Call<SetGpsOp> call) { takeSample(call, toWorker<SetGpsArg, &convertGps>); }

void PosPhysicalMgr::SetOdometer(Call<SetOdometerOp> call) {
    takeSample(call, toWorker<SetOdometerArg, &convertOdometer>);
}

void PosPhysicalMgr::SetAcceleration(Call<SetAccelerationOp> call) {
    takeSample(call, toWorker<SetAccelerationArg, &convertAcceleration>);
}

void PosPhysicalMgr::SetAngularVelocity(Call<SetAngularVelocityOp> call) {
    takeSample(call, toWorker<SetAngularVelocityArg, &convertAngularVelocity>);
}

void PosPhysicalMgr::SetCameraBasedLaneInfo(Call<SetCameraBasedLaneInfoOp> call) {
    if (m_Worker.load() == nullptr) {
        call.fail();
        return;
    }
    call.respond();
}

// --- files ----------------------------------------------------------------

void PosPhysicalMgr::registerFiles() {
    std::string path = kTestReadPath;
    // The handler captures nothing, as the text is a static member; the delegates below capture
    // this manager and answer through it.
    m_ProviderApi->registerRead(path, "text/plain",
                                [](Data& out) { out.assign(kTestReadText.begin(), kTestReadText.end()); });
    path = kTestReversePath;
    m_ProviderApi->registerDelegate(path, "text/plain",
                                    [this](uint32_t id, const Data& in) { reverseTestFile(id, in); });
    path = kCommandPath;
    m_ProviderApi->registerDelegate(path, "application/json",
                                    [this](uint32_t id, const Data& in) { onCommand(id, in); });
    // A second path to the same handler, so both files accept the same commands.
    path = kLegacyCommandPath;
    m_ProviderApi->registerDelegate(path, "application/json",
                                    [this](uint32_t id, const Data& in) { onCommand(id, in); });
}

void PosPhysicalMgr::onCommand(uint32_t requestId, const Data& request) {
    if (m_Stopping.load()) {
        return;
    }
    // The worker may still be null here; answerCommand turns that into an error reply, so the
    // request is answered all the same. The id ties the reply to its request.
    const std::string reply = answerCommand(m_Worker.load(), std::string(request.begin(), request.end()));
    m_ProviderApi->responseDelegate(requestId, Data(reply.begin(), reply.end()));
}

void PosPhysicalMgr::reverseTestFile(uint32_t requestId, const Data& request) {
    if (m_Stopping.load()) {
        return;
    }
    // Reversed element by element with the line end included: "abc" followed by a newline comes
    // back as a newline followed by "cba".
    m_ProviderApi->responseDelegate(requestId, Data(request.rbegin(), request.rend()));
}

}  // namespace ze::mgr::pos
