// A host of the positioning service as a navigation system is one: it loads
// libve_duz_sh.so with dlopen, takes the positioning object from the one
// exported function, configures it (a command line, a configuration file,
// a configuration of its own), offers its persistence object (an in-memory
// store on a thread of its own that answers the dead-reckoning state twice,
// on purpose), starts the deployment of the script the configuration
// names, feeds the first part of the town drive through an SDK
// sensor-data object and takes the results as a navigation client does
// ("eventPosResult"), stops and releases the object; then it does it all
// again, from the states it stored, with the rest of the drive.
//
//   ze_demo_host LIBRARY WORKDIR [--seconds S]
//
// S seconds of sensor time per run (60 by default). Prints what each run
// received and how close it came; exits 0 when both runs went as a host
// expects, 1 with the reason otherwise, 2 on bad arguments.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/BaseConverter.h"
#include "config/ConfigurationImpl.h"
#include "sdk/Positioning.h"
#include "sdk/com/vossen/druvel/pos/SensorData.h"
#include "test/DemoDrive.h"
#include "test/FakeHostPersistence.h"
#include "test/GridDrive.h"
#include "test/PosResultClient.h"
#include "test/SdkSamples.h"
#include "test/WaitFor.h"
#include "test/WorkerHarness.h"

namespace {

namespace sdk = ze::sdk::com::vossen::druvel::pos;

const char* const kStates[] = {"PosDeadReckoningState", "PosMapMatchState", "PosLocalMapState"};

// Counts the answers to the host's samples; the SDK's own delivery.
class SampleListener final : public sdk::SensorData::IListener {
public:
    void SetGpsResponse(void*) override { ++m_Accepted; }
    void SetOdometerResponse(void*) override { ++m_Accepted; }
    void SetAccelerationResponse(void*) override { ++m_Accepted; }
    void SetAngularVelocityResponse(void*) override { ++m_Accepted; }
    void SetGpsError(void*) override { ++m_Refused; }
    void SetOdometerError(void*) override { ++m_Refused; }
    void SetAccelerationError(void*) override { ++m_Refused; }
    void SetAngularVelocityError(void*) override { ++m_Refused; }
    void SetGpsCancelled(void*) override { ++m_Refused; }
    void SetOdometerCancelled(void*) override { ++m_Refused; }
    void SetAccelerationCancelled(void*) override { ++m_Refused; }
    void SetAngularVelocityCancelled(void*) override { ++m_Refused; }

    int answered() const { return m_Accepted.load() + m_Refused.load(); }

    std::atomic<int> m_Accepted{0};
    std::atomic<int> m_Refused{0};
};

using Clock = std::chrono::steady_clock;


constexpr std::chrono::milliseconds kPatience{120000};
// How many times faster than driven the samples are fed.
constexpr double kPace = 5.0;
// A result is made at least every 500 ms of sensor time.
constexpr uint32_t kResultLagMs = 600;
// How far from the vehicle a run that went on from its stored state begins.
constexpr double kContinuedMetres = 50.0;


bool fail(const std::string& why) {
    std::fprintf(stderr, "demo host: %s\n", why.c_str());
    return false;
}


class Host {
public:
    Host(ze::sdk::CreatePositioning create, std::string workdir, uint16_t resultPort)
        : m_Create(create), m_Workdir(std::move(workdir)), m_ResultPort(resultPort) {
        m_Store.answer(kStates[0], ze::test::FakeHostPersistence::kTwice);
        // Ready: the service reads its states at once.
        m_Store.setStatus(1);
        m_Hosted = boost::make_shared<ze::base::config::ConfigurationImpl>();
    }

    bool prepare(double seconds) {
        m_Drive = ze::test::makeDemoDrive(ze::test::DemoDriveSettings());
        m_SplitMs = m_Drive.m_Truth.front().m_Ms + static_cast<uint32_t>(seconds * 1000.0);
        m_EndMs = m_SplitMs + static_cast<uint32_t>(seconds * 1000.0);
        const std::string script = m_Workdir + "/deploy.json";
        std::ofstream(script) << R"({"Instances": [{"Name": "SystemInformationServer"}, {"Name": "MpdConfig"},
    {"Name": "FCallCppFacadePersistence"}, {"Name": "FCallCppProviderSensorData"}, {"Name": "MpdManager"},
    {"Name": "MpdProviderManager"}, {"Name": "PosPhysicalMgr"}]})";
        const std::string ini = m_Workdir + "/host.ini";
        std::ofstream(ini) << "[Positioning]\ndeploy=" << script << "\nlocalmap_database="
                           << ze::test::WorkerHarness::localMapDatabase()
                           << "\n[DR]\ncalibration_section=Calibration\n";
        m_Ini = ini;
        // The host's own configuration: the sensors it knows.
        return m_Hosted->loadString("[Calibration]\nprescale_gyro=-0.001\nprescale_odometer=0.04\n") ||
               fail("the host's configuration did not load");
    }

    // One run from create to Release, feeding the samples in [fromMs,
    // untilMs). A run that fails on the way releases the object (which
    // stops a deployment still running) before it says so.
    bool run(int number, uint32_t fromMs, uint32_t untilMs) {
        ze::sdk::Positioning* positioning = m_Create();
        if (positioning == nullptr) {
            return fail("no positioning object");
        }
        if (!runOn(*positioning, number, fromMs, untilMs)) {
            (void)positioning->Release();
            return false;
        }
        return true;
    }

    uint32_t startMs() const { return m_Drive.m_Truth.front().m_Ms; }
    uint32_t splitMs() const { return m_SplitMs; }
    uint32_t endMs() const { return m_EndMs; }

    std::vector<std::string> storeCalls() const { return m_Store.calls(); }

private:
    bool runOn(ze::sdk::Positioning& object, int number, uint32_t fromMs, uint32_t untilMs) {
        ze::sdk::Positioning* positioning = &object;
        const std::string port = "--PositioningServer.port=" + std::to_string(m_ResultPort);
        (void)positioning->Init({port.c_str()});
        (void)positioning->LoadConfiguration(m_Ini);
        const int added = positioning->AddConfiguration(m_Hosted);
        if (added != (number == 1 ? 0 : 18)) {
            return fail("AddConfiguration answered " + std::to_string(added));
        }
        (void)positioning->SetPersistence(&m_Store);
        if (positioning->Start() != 0) {
            return fail("Start failed");
        }
        ze::test::PosResultClient results(m_ResultPort);
        if (!results.waitAttached()) {
            return fail("no positioning service on port " + std::to_string(m_ResultPort));
        }
        // The result the attach asks for comes before any sample: where
        // positioning stands from what it restored.
        if (!ze::test::waitFor([&] { return results.count() > 0; }, kPatience)) {
            return fail("no result after the attach");
        }
        const ze::test::TruthPoint& truth = m_Drive.truthAt(fromMs);
        ze::nav::geo::Wgs84 there;
        there.m_Longitude = truth.m_Longitude;
        there.m_Latitude = truth.m_Latitude;
        m_InitialOff = ze::funit::positioning::BaseConverter::fromPosition(
                           results.results().front().map_matched().position())
                           .distance(there);
        std::printf("run %d began %.1f m from the vehicle\n", number, m_InitialOff);

        sdk::SensorData* sensors = positioning->GetSensorData();
        if (sensors == nullptr) {
            return fail("no sensor-data object");
        }
        SampleListener listener;
        (void)sensors->AddListener(&listener);

        int sent = 0;
        const Clock::time_point paced = Clock::now();
        for (const Positioning::SensorData& sample : m_Drive.m_Samples) {
            const uint32_t ms = ze::test::sampleTime(sample);
            if (ms < fromMs || ms >= untilMs) {
                continue;
            }
            // The service steps on its own clock, a step per 100 ms: the
            // samples come faster than driven, but not all at once.
            std::this_thread::sleep_until(paced + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double, std::milli>((ms - fromMs) / kPace)));
            if (!ze::test::sendToSdk(sample, *sensors, reinterpret_cast<void*>(static_cast<uintptr_t>(++sent)))) {
                --sent;
                continue;
            }
            // A host's sensors do not run ahead of the service by more than
            // a few seconds of samples.
            if (sent - listener.answered() > 200 &&
                !ze::test::waitFor([&] { return sent - listener.answered() <= 100; }, kPatience)) {
                return fail("the samples are not answered");
            }
        }
        if (!ze::test::waitFor([&] { return listener.answered() == sent; }, kPatience)) {
            return fail("not every sample was answered");
        }
        // Until the results have caught up with the last sample; the
        // service goes on publishing its position after that.
        uint32_t lastMs = fromMs;
        for (const Positioning::SensorData& sample : m_Drive.m_Samples) {
            const uint32_t ms = ze::test::sampleTime(sample);
            if (ms >= fromMs && ms < untilMs) {
                lastMs = std::max(lastMs, ms);
            }
        }
        const auto caughtUp = [&] {
            const std::vector<Positioning::PosResult> all = results.results();
            return !all.empty() && all.back().dead_reckoning().header().timestamp() + kResultLagMs >= lastMs;
        };
        if (!ze::test::waitFor(caughtUp, kPatience)) {
            return fail("the results did not reach the end of the samples");
        }
        std::vector<Positioning::PosResult> received;
        for (Positioning::PosResult& result : results.results()) {
            if (result.dead_reckoning().header().timestamp() <= lastMs) {
                received.push_back(std::move(result));
            }
        }
        (void)sensors->RemoveListener(&listener);
        sensors->Release();

        if (positioning->Stop() != 0) {
            return fail("Stop failed");
        }
        const int released = positioning->Release();
        const int again = positioning->Release();
        if (released != 0 || again != 1) {
            return fail("Release answered " + std::to_string(released) + ", then " + std::to_string(again));
        }
        if (!m_Store.waitIdle()) {
            return fail("the host's store did not settle");
        }

        const ze::test::DemoScore score = ze::test::scoreDemo(m_Drive, received);
        std::printf("run %d: %d samples (%d refused), %zu results, on the link driven %.1f %%, error p50 %.1f m, "
                    "p95 %.1f m\n",
                    number, sent, listener.m_Refused.load(), received.size(), score.m_MatchedShare, score.m_ErrorP50,
                    score.m_ErrorP95);
        if (received.empty() || listener.m_Accepted.load() == 0) {
            return fail("nothing came back");
        }
        for (const char* key : kStates) {
            if (!m_Store.stored(key)) {
                return fail(std::string("no ") + key + " stored");
            }
        }
        if (number == 2 && m_InitialOff > kContinuedMetres) {
            return fail("the second run did not go on from the stored state");
        }
        return true;
    }

    ze::sdk::CreatePositioning m_Create;
    std::string m_Workdir;
    uint16_t m_ResultPort;
    std::string m_Ini;
    ze::test::FakeHostPersistence m_Store;
    boost::shared_ptr<ze::base::config::ConfigurationImpl> m_Hosted;
    ze::test::DemoDrive m_Drive;
    uint32_t m_SplitMs = 0;
    // How far the first result of the last run lay from the vehicle.
    double m_InitialOff = 0.0;
    uint32_t m_EndMs = 0;
};

// A port for the service's results below the kernel's ephemeral range
// (32768 on), where no other program's bind to port 0 or outgoing
// connection lands, chosen by the process id so that hosts running at once
// take different ones; checked free.
uint16_t ownPort() {
    constexpr int kFirst = 20000;
    constexpr int kCount = 12000;
    for (int i = 0; i < kCount; ++i) {
        const uint16_t port = static_cast<uint16_t>(kFirst + (static_cast<int>(::getpid()) * 13 + i) % kCount);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        if (free) {
            return port;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: ze_demo_host LIBRARY WORKDIR [--seconds S]\n");
        return 2;
    }
    double seconds = 60.0;
    if (argc == 5) {
        char* end = nullptr;
        seconds = std::strtod(argv[4], &end);
        if (std::string(argv[3]) != "--seconds" || *end != '\0' || !(seconds >= 5.0 && seconds <= 3600.0)) {
            std::fprintf(stderr, "usage: ze_demo_host LIBRARY WORKDIR [--seconds S]\n");
            return 2;
        }
    }
    // As a host loads a plug-in: its symbols stay its own.
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "demo host: %s\n", ::dlerror());
        return 1;
    }
    auto create = reinterpret_cast<ze::sdk::CreatePositioning>(::dlsym(library, "ze_sdk_createPositioning"));
    if (create == nullptr) {
        std::fprintf(stderr, "demo host: %s\n", ::dlerror());
        return 1;
    }
    if (::mkdir(argv[2], 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "demo host: cannot make %s\n", argv[2]);
        return 1;
    }
    const uint16_t port = ownPort();
    Host host(create, argv[2], port);
    if (!host.prepare(seconds) || !host.run(1, host.startMs(), host.splitMs()) ||
        !host.run(2, host.splitMs(), host.endMs())) {
        return 1;
    }
    // Each run read the three states once; the second found them stored.
    int reads = 0;
    for (const std::string& call : host.storeCalls()) {
        reads += call.rfind("Read ", 0) == 0 ? 1 : 0;
    }
    if (reads != 6) {
        std::fprintf(stderr, "demo host: %d reads of the stored states, not 6\n", reads);
        return 1;
    }
    std::printf("demo host: both runs went as expected\n");
    // The library stays loaded: a host unloads it only at its own end.
    return 0;
}
