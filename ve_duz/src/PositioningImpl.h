#pragma once

// PositioningImpl: the one implementation of the SDK positioning object
// (sdk/Positioning.h), and the library's process-wide entry. It holds the
// object's log context and the deployment that Start made from the deploy
// script; configuration, logging registry and the host's persistence object
// are the process's (config/Configuration.h, logging/Logger.h,
// FCallCppFacadePersistence), so those operations act on the process
// whether or not the object is live.
//
// The object is made once, at the first instance() call, in storage that
// is never freed: a host that calls Release twice, or once more on an old
// pointer, reaches a live object that answers 1, not freed memory. Being
// "the singleton" is its live flag: set by instance(), cleared by Release.
//
// Failure: Start answers 1 for a missing, empty or directory script path
// (nothing logged), for a script that cannot be opened ("deploy script '%s'
// not loaded", ERROR), for a deployment that does not start (the deploy
// step logs why; the deployment stays held for Stop), and on a released
// object ("Start of a released positioning object", ERROR).
//
// Threads: one host thread at a time, as the SDK says; no lock. Start and
// Stop run the deployment's steps on the calling thread.
//
// Example:
//   ze::sdk::Positioning* positioning = ze::sdk::PositioningImpl::instance();
//   (void)positioning->Init({});
//   if (positioning->Start() == 0) { ... (void)positioning->Stop(); }
//   (void)positioning->Release();   // 0; a second call answers 1

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

#include "log/Context.h"
#include "sdk/Positioning.h"

namespace ze::app::deploy {
class Deploy;
}

namespace ze::sdk {

class PositioningImpl final : public Positioning {
public:
    // AddConfiguration's answer for a configuration registered already.
    static constexpr int kAlreadyAdded = 18;
    static constexpr const char* kVersion = "dummy-dirty";
    // The program name before Init's argument list.
    static constexpr const char* kProgramName = "ve_duz";

    // The object, made live (what ze_sdk_createPositioning answers).
    static PositioningImpl* instance();
    // Whether an instance() has not been released since.
    static bool isLive();

    int Release() override;
    void SetContextLogging(const boost::shared_ptr<ze::base::log::IContextLogging>& registry) override;
    int Init(int argc, char** argv) override;
    int Init(const std::vector<const char*>& args) override;
    int LoadConfiguration(const std::string& path) override;
    int AddConfiguration(const boost::shared_ptr<ze::base::config::IConfiguration>& configuration) override;
    int Start() override;
    int Stop() override;
    std::string Version() override;
    com::vossen::druvel::pos::SensorData* GetSensorData() override;
    int SetPersistence(com::vossen::druvel::common::Persistence* persistence) override;

    // The held deployment (empty before Start and after Stop or Release).
    const boost::shared_ptr<app::deploy::Deploy>& deployment() const { return m_Deploy; }

private:
    PositioningImpl();
    // Never runs: the storage outlives the process's statics.
    ~PositioningImpl() override;

    // The object, made at the first call, live or not.
    static PositioningImpl& object();

    // The script's path, or empty when the configuration names no regular
    // file.
    static std::string scriptPath();

    bool m_Live = false;
    base::log::ContextStandard m_Log;
    boost::shared_ptr<app::deploy::Deploy> m_Deploy;
};

}  // namespace ze::sdk
