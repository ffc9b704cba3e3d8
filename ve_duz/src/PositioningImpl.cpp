#include "PositioningImpl.h"

#include <boost/make_shared.hpp>

#include <fstream>
#include <iterator>
#include <new>

#include "application/Deploy.h"
#include "application/ManagerFactory.h"
#include "config/Configuration.h"
#include "fcallcpp/com/vossen/druvel/common/FCallCppFacadePersistence.h"
#include "fcallcpp/com/vossen/druvel/pos/FCallCppProviderSensorData.h"
#include "log/Levels.h"
#include "logging/Logger.h"
#include "os/Directory.h"
#include "os/File.h"
#include "pos/MpdConfig.h"
#include "version/Tag.h"

namespace ze::sdk {

namespace {

using PersistenceManager = iface::adaptor::fcallcpp::com::vossen::druvel::common::FCallCppFacadePersistence;
using SensorDataManager = iface::adaptor::fcallcpp::com::vossen::druvel::pos::FCallCppProviderSensorData;

// The library's statics, in this order: its version tag, then the factory
// that follows the SDK adaptors' (their objects are linked before this one).
const base::version::Tag s_Tag(base::version::TagInfo(base::version::KIND_APPLICATION, PositioningImpl::kProgramName,
                                                      "0000000", PositioningImpl::kVersion));
const app::deploy::ManagerFactory s_MpdConfig(boost::make_shared<pos::ManagerFactoryMpdConfig>());

}  // namespace

PositioningImpl::PositioningImpl() : m_Log(typeid(PositioningImpl*), nullptr, base::log::kDefaultMask) {}

PositioningImpl::~PositioningImpl() = default;

PositioningImpl& PositioningImpl::object() {
    alignas(PositioningImpl) static unsigned char s_Storage[sizeof(PositioningImpl)];
    static PositioningImpl* const s_Object = new (s_Storage) PositioningImpl();
    return *s_Object;
}

PositioningImpl* PositioningImpl::instance() {
    PositioningImpl& positioning = object();
    positioning.m_Live = true;
    return &positioning;
}

bool PositioningImpl::isLive() { return object().m_Live; }

int PositioningImpl::Release() {
    if (!m_Live) {
        return 1;
    }
    m_Live = false;
    // A running deployment finishes, drains and stops as it goes, unsaved.
    m_Deploy.reset();
    return 0;
}

void PositioningImpl::SetContextLogging(const boost::shared_ptr<base::log::IContextLogging>& registry) {
    base::log::Logger::setContextLogging(registry);
}

int PositioningImpl::Init(int argc, char** argv) {
    base::config::Configuration::loadArgs(argc, argv, true, true);
    return 0;
}

int PositioningImpl::Init(const std::vector<const char*>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    std::string program(kProgramName);
    argv.push_back(program.data());
    for (const char* arg : args) {
        // The loader only reads its arguments.
        argv.push_back(const_cast<char*>(arg));
    }
    argv.push_back(nullptr);
    return Init(static_cast<int>(args.size() + 1), argv.data());
}

int PositioningImpl::LoadConfiguration(const std::string& path) {
    base::config::Configuration::loadFile(path, false);
    return 0;
}

int PositioningImpl::AddConfiguration(const boost::shared_ptr<base::config::IConfiguration>& configuration) {
    return base::config::Configuration::addExternal(configuration) ? 0 : kAlreadyAdded;
}

std::string PositioningImpl::scriptPath() {
    const std::string path =
        base::config::Configuration::getSection("Positioning").getValue("deploy").getString(0, std::string());
    if (path.empty() || base::os::Directory::exists(path) || !base::os::File::exists(path)) {
        return std::string();
    }
    return path;
}

int PositioningImpl::Start() {
    if (!m_Live) {
        m_Log.error("Start of a released positioning object");
        return 1;
    }
    const std::string path = scriptPath();
    if (path.empty()) {
        return 1;
    }
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) {
        m_Log.error("deploy script '%s' not loaded", path.c_str());
        return 1;
    }
    // A path naming an endless or outsized file (a device, a FIFO) is read
    // only one byte beyond what the deployment takes, which it then refuses.
    std::string text(app::deploy::Deploy::kMaxScriptBytes + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) {
        m_Log.error("deploy script '%s' not loaded", path.c_str());
        return 1;
    }
    boost::shared_ptr<app::deploy::Deploy> deploy = app::deploy::Deploy::create(nullptr, boost::shared_ptr<app::deploy::Deploy>());
    // The running one, if any, finishes, drains and stops before the new one
    // starts, so that the new managers become the current ones.
    m_Deploy = deploy;
    return m_Deploy->start(path, text) ? 0 : 1;
}

int PositioningImpl::Stop() {
    if (!m_Deploy) {
        return 1;
    }
    (void)m_Deploy->savePersistency(false);
    m_Deploy->stop();
    m_Deploy.reset();
    return 0;
}

std::string PositioningImpl::Version() { return kVersion; }

com::vossen::druvel::pos::SensorData* PositioningImpl::GetSensorData() {
    SensorDataManager* manager = SensorDataManager::current();
    if (manager == nullptr || manager->provider() == nullptr) {
        return nullptr;
    }
    // The client holds itself until the host's Release.
    return manager->provider()->createClient().get();
}

int PositioningImpl::SetPersistence(com::vossen::druvel::common::Persistence* persistence) {
    PersistenceManager::setHost(persistence);
    return 1;
}

}  // namespace ze::sdk

extern "C" ze::sdk::Positioning* ze_sdk_createPositioning() { return ze::sdk::PositioningImpl::instance(); }
