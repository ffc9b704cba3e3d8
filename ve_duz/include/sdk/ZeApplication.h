#pragma once

// ZeApplication: what every application object of the SDK offers its host,
// in this slot order: the two destructors, Release, SetContextLogging, the
// two Init, LoadConfiguration, AddConfiguration, Start, Stop, Version. The
// host configures the process (command line, files, its own
// configurations), may share its logging registry, then starts and stops
// the deployment its configuration names.
//
// The object belongs to the library: the host ends it with Release, never
// with delete (the destructor is protected).
//
// Threads: one host thread at a time (the operations take no lock).
//
// Example:
//   ze::sdk::ZeApplication* app = ze_sdk_createPositioning();
//   app->Init({"--Positioning.deploy=/etc/ve_duz/deploy.json"});
//   if (app->Start() == 0) { ...; (void)app->Stop(); }
//   (void)app->Release();

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace ze::base::config {
class IConfiguration;
}
namespace ze::base::log {
class IContextLogging;
}

namespace ze::sdk {

class ZeApplication {
protected:
    // First, so that the destructors take the first two slots.
    virtual ~ZeApplication() = default;

public:
    // Ends the library's object (whichever one it is called on): 0; 1 when
    // there is none.
    virtual int Release() = 0;
    // The registry every record of the library's contexts goes through from
    // now on; an empty pointer clears it.
    virtual void SetContextLogging(const boost::shared_ptr<ze::base::log::IContextLogging>& registry) = 0;
    // Loads the command line into the configuration (argv[0] skipped); 0.
    virtual int Init(int argc, char** argv) = 0;
    // The same with the program name "ve_duz" before args; 0.
    virtual int Init(const std::vector<const char*>& args) = 0;
    // Loads a configuration file (what it cannot read it logs); 0.
    virtual int LoadConfiguration(const std::string& path) = 0;
    // Registers the host's configuration behind the loaded one: 0, or 18
    // when it is registered already.
    virtual int AddConfiguration(const boost::shared_ptr<ze::base::config::IConfiguration>& configuration) = 0;
    // Starts the deployment of the deploy script that section
    // "Positioning", key "deploy" names: 0, or 1 when it did not start.
    virtual int Start() = 0;
    // Saves, stops and drops the deployment: 0; 1 when none is held.
    virtual int Stop() = 0;
    virtual std::string Version() = 0;
};

}  // namespace ze::sdk
