/*
 * Turns each call into one file operation: a FilePersistence is built from the call's key, runs
 * once, and its bool picks between respond and fail. The log line is written before the call
 * completes, so a caller that has its answer finds the line there. Status needs no file: a
 * subscriber gets a constant as it is added to the list.
 */
#include "persistence/FilePersistenceManager.h"

#include <boost/make_shared.hpp>

#include "application/Conjunction.h"
#include "comm/LocalProxy.h"
#include "persistence/FilePersistence.h"

namespace ze::mgr::system::persistence {

namespace {

const app::deploy::ManagerFactory s_Registration(boost::make_shared<ManagerFactoryFilePersistenceManager>());

}  // namespace

// A call to this function refers to this object file, so a linker that takes it from a static
// library keeps s_Registration too.
app::deploy::ManagerFactory::Factories& filePersistenceManagerFactories() {
    return app::deploy::ManagerFactory::getFactories();
}

FilePersistenceManager::FilePersistenceManager(const core::ResourcesBinder& resources)
    : Callback(resources), m_Log(typeid(FilePersistenceManager)) {}

FilePersistenceManager::~FilePersistenceManager() = default;

void FilePersistenceManager::publish(PublicationList& publications) {
    // The proxy does not own the manager, which must therefore outlive the use of it.
    const comm::LocalProxy<Persistence> proxy(getAgent(), core::memory::ControlledPtr<Persistence>::unmanaged(this));
    app::manager::publishConjunction(
        publications, boost::make_shared<app::manager::ProxyConjunction<Persistence>>(proxy, std::string()));
}

void FilePersistenceManager::Read(Call<ReadOp> call) {
    const std::string key = call.argument().key;
    FilePersistence record(key);
    ReadRes result;
    if (record.read(result.data)) {
        // The length is logged before result is moved from, since the move may leave it empty.
        m_Log.debug("Read key=%s len=%zu", key.c_str(), result.data.size());
        call.respond(std::move(result));
        return;
    }
    m_Log.debug("Read failed key=%s", key.c_str());
    call.fail();
}

void FilePersistenceManager::Write(Call<WriteOp> call) {
    const WriteArg& argument = call.argument();
    FilePersistence record(argument.key);
    if (record.write(argument.data)) {
        m_Log.debug("Write key=%s len=%zu", argument.key.c_str(), argument.data.size());
        call.respond();
        return;
    }
    m_Log.debug("Write failed key=%s", argument.key.c_str());
    call.fail();
}

void FilePersistenceManager::Clear(Call<ClearOp> call) {
    const ClearArg& argument = call.argument();
    FilePersistence record(argument.key);
    // Without remove, a key that was never stored gains an empty file; with it, a missing file
    // counts as done.
    const bool done = argument.remove ? record.remove() : record.clear();
    if (done) {
        m_Log.debug("Clear key=%s", argument.key.c_str());
        call.respond();
        return;
    }
    m_Log.debug("Clear failed key=%s", argument.key.c_str());
    call.fail();
}

void FilePersistenceManager::StatusSignIn(StatusAttr::Registration registration) {
    m_Status.add(registration, m_StatusValue);
}

void FilePersistenceManager::StatusSignOut(StatusAttr::Registration registration) {
    (void)m_Status.remove(registration);
}

}  // namespace ze::mgr::system::persistence
