#pragma once

// PosPhysicalMgr: the manager that owns the positioning pipeline of the
// process (factory "PosPhysicalMgr", full; version tag "PosPhysicalMgr").
// At boot it offers its files through the virtual-file provider API (the
// information pages under "/ve_duz", two test files and two JSON command
// files, mgr/pos/PosPhysicalCommands.h), waits until its Persistence
// reports 1 or 2, reads the three stored states once ("PosDeadReckoningState",
// "PosMapMatchState", "PosLocalMapState"), and after the third read has
// completed, whatever it brought, creates the positioning worker and the
// sensor client and posts itself as the periodic job to its one-thread
// agent "PosPhysicalTracking", which steps the worker and sleeps (on the
// process's clock) for as long as the step answers, until the manager is
// finished. A Persistence proxy bound to nothing at boot starts positioning
// at once with empty states ("persistence not available!").
//
// It desires the system information, a Persistence proxy, the provider API
// and the agent; assign fails ("assign incomplete") without either of the
// last three. It publishes SensorData (the host's samples, converted by
// mgr/pos/IfSensors.h and handed to the worker; status 2 while no worker
// exists) and DeadReckoning (the flat record of every result to its
// subscribers, the stored position by GetData; status 2 and nothing
// delivered once finishing; a sign-in then ends at once). It saves the three states on the deploy
// step's save, on status 3, and whenever the worker or its engine
// recommends it; each save logs "Persistency saved" once its three writes
// have come back, however they came back.
//
// The Status subscription: a value 1 or 2 reads the states the first time,
// 3 saves, others are only logged. When the persistence service ends the
// subscription by itself (the host's store went away), the manager drops it
// and signs in again at the next availability; finish signs out of a
// subscription it still holds, since the file persistence manager frees its
// subscribers without closing them.
//
// Failure: a worker that cannot be created (no map source) is logged and
// positioning stays off: samples answer 2, commands "positioning not
// initialized". A stored state that does not parse is logged and taken as
// empty.
//
// Threads: boot, finish, the persistence callbacks and completions, the
// SensorData and DeadReckoning operations on the manager's service agent;
// the step on "PosPhysicalTracking"; the file handlers on the provider
// manager's agent; saves and results on whatever thread the worker runs
// them (the step, IPC requests, commands, the service agent). The worker's
// mutex comes first: the subscriber list's mutex and the small mutex of the
// three stored states are taken under it, never the other way round.
//
// Example (deploy script):
//   {"Instances": [{"Name": "SystemInformationServer"}, {"Name": "FilePersistenceManager"},
//                  {"Name": "MpdManager"}, {"Name": "MpdProviderManager"}, {"Name": "PosPhysicalMgr"}]}

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "application/ManagerFactory.h"
#include "application/Manager.h"
#include "application/SystemInformation.h"
#include "comm/Callback.h"
#include "comm/DynamicProxy.h"
#include "comm/LocalProxy.h"
#include "comm/detail/SubscriberList.h"
#include "core/Agent.h"
#include "core/Job.h"
#include "core/memory/ControlledPtr.h"
#include "iface/mgr/com/vossen/druvel/pos/DeadReckoning.h"
#include "iface/mgr/com/vossen/druvel/pos/SensorData.h"
#include "log/Context.h"
#include "mpd/MpdInformation.h"
#include "mpd/MpdProviderApi.h"
#include "persistence/Persistence.h"
#include "positioning/LocalMap.pb.h"
#include "positioning/Positioning.pb.h"

namespace ze::funit::positioning {
class PositioningWorker;
class SensorClient;
}  // namespace ze::funit::positioning

namespace ze::mgr::pos {

class PosPhysicalMgr final : public core::Job,
                             public comm::Callback<PosPhysicalMgr, app::manager::Common>,
                             public iface::mgr::com::vossen::druvel::pos::DeadReckoning,
                             public iface::mgr::com::vossen::druvel::pos::SensorData,
                             public app::manager::ISavePersistency {
public:
    using Persistence = iface::mgr::com::vossen::druvel::common::Persistence;
    using DeadReckoning = iface::mgr::com::vossen::druvel::pos::DeadReckoning;
    using SensorData = iface::mgr::com::vossen::druvel::pos::SensorData;
    using Record = DeadReckoning::DeadReckoningData;

    static constexpr const char* kTrackingAgent = "PosPhysicalTracking";
    static constexpr const char* kDeadReckoningKey = "PosDeadReckoningState";
    static constexpr const char* kMapMatchKey = "PosMapMatchState";
    static constexpr const char* kLocalMapKey = "PosLocalMapState";
    static constexpr const char* kTestReadPath = "/ve_duz/mgr/positioning/test_read.txt";
    static constexpr const char* kTestReversePath = "/ve_duz/mgr/positioning/test_reverse.txt";
    static constexpr const char* kCommandPath = "/ve_duz/mgr/positioning/command.json";
    static constexpr const char* kLegacyCommandPath = "/ze_druvel/mgr/posphysical/command.json";
    // What test_read.txt reads (117 bytes).
    static const std::string kTestReadText;

    explicit PosPhysicalMgr(const core::ResourcesBinder& resources);
    // Ends the subscriptions still listed, deletes the pages, then the
    // sensor client before the worker it feeds.
    ~PosPhysicalMgr() override;
    PosPhysicalMgr(const PosPhysicalMgr&) = delete;
    PosPhysicalMgr& operator=(const PosPhysicalMgr&) = delete;

    // Job: one step, then posted again until finished.
    void run() override;
    void cancel() override {}

    void publish(PublicationList& publications) override;
    void desires(DesireList& desires) override;
    bool assign(const AssignmentList& assignments) override;
    void boot() override;
    void finish() override;
    bool isDrained() override { return true; }

    // ISavePersistency: the worker's three states written; nothing without
    // a worker. Any thread.
    void savePersistency() override;

    // DeadReckoning.
    void GetData(Call<GetDataOp> call) override;
    void DeadReckoningDataSignIn(DeadReckoningDataAttr::Registration registration) override;
    void DeadReckoningDataSignOut(DeadReckoningDataAttr::Registration registration) override;

    // SensorData.
    void DataProviderVersion(Call<DataProviderVersionOp> call) override;
    void SetDeadReckoning(Call<SetDeadReckoningOp> call) override;
    void SetGps(Call<SetGpsOp> call) override;
    void SetOdometer(Call<SetOdometerOp> call) override;
    void SetAcceleration(Call<SetAccelerationOp> call) override;
    void SetAngularVelocity(Call<SetAngularVelocityOp> call) override;
    void SetCameraBasedLaneInfo(Call<SetCameraBasedLaneInfoOp> call) override;

    // The worker once positioning has started; null before (or when it
    // could not be created). For diagnostics and tests.
    ze::funit::positioning::PositioningWorker* worker() const { return m_Worker.load(); }

private:
    friend class comm::Callback<PosPhysicalMgr, app::manager::Common>;
    using StatusSubscription = Subscription<Persistence::StatusAttr>;
    using Counter = std::shared_ptr<unsigned>;

    void onPersistenceAvailable(bool available);
    void onStatus(const StatusSubscription& subscription, const Persistence::StatusStatus& value);
    void onCancel(const StatusSubscription& subscription);
    void onClose(const StatusSubscription& subscription);

    void readStates();
    void onDeadReckoningStateRead(const Positioning::DeadReckoningState* state, const Counter& counter);
    void onMapMatchStateRead(const Positioning::MapMatchState* state, const Counter& counter);
    void onLocalMapStateRead(const LocalMap::LocalMapState* state, const Counter& counter);
    void onStateRead(const Counter& counter);
    void onStateWritten(bool written, const Counter& counter);
    void startPositioning();

    // The worker's result callback.
    void publishDeadReckoningData(const Record& record);

    // The file handlers (provider manager's agent).
    void registerFiles();
    void onCommand(uint32_t requestId, const mpd::MpdProviderApi::Data& request);
    void reverseTestFile(uint32_t requestId, const mpd::MpdProviderApi::Data& request);

    template <class Op, class Convert>
    void takeSample(Call<Op>& call, Convert convert);

    core::Agent m_Tracking;
    base::log::ContextStandard m_Log;
    comm::DynamicProxy<Persistence> m_Persistence;
    comm::LocalProxy<app::manager::SystemInformationInterface> m_SystemInformation;
    // Service agent only.
    StatusSubscription* m_StatusRegistration = nullptr;
    bool m_StatesRequested = false;
    bool m_Started = false;
    core::memory::ControlledPtr<mpd::MpdProviderApi> m_ProviderApi;
    std::unique_ptr<mpd::MpdInformation> m_Pages;
    // Set once on the service agent before the first job is posted; m_Worker
    // is what the other threads read.
    std::shared_ptr<ze::funit::positioning::PositioningWorker> m_PositioningWorker;
    std::atomic<ze::funit::positioning::PositioningWorker*> m_Worker{nullptr};
    std::unique_ptr<ze::funit::positioning::SensorClient> m_SensorClient;
    // The three states as restored or as last saved, with their mutex
    // (taken under the worker's, never the other way round).
    std::mutex m_StateMutex;
    Positioning::DeadReckoningState m_DeadReckoningState;
    Positioning::MapMatchState m_MapMatchState;
    LocalMap::LocalMapState m_LocalMapState;
    // The subscribers; the latest record is read and written under their
    // list's mutex.
    comm::detail::SubscriberList<Record> m_Subscribers;
    Record m_Latest;
    std::atomic<bool> m_Stopping{false};
};

class ManagerFactoryPosPhysicalMgr final : public app::manager::FullManagerFactory<PosPhysicalMgr> {
public:
    std::string name() const override { return "PosPhysicalMgr"; }
};

// The registry, as seen from the object that registers this factory.
app::deploy::ManagerFactory::Factories& posPhysicalMgrFactories();

}  // namespace ze::mgr::pos
