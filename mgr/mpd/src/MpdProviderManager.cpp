/*
 * Keeps the handlers of registered files and runs them when the Provider interface announces a
 * request. Registering sends the path to the provider with the handlers as tag, and the result
 * brings the handle under which m_Files keeps them. boot subscribes to the read, write and
 * delegate status; each onStatus finds the file by its handle, runs the fitting handler and sees
 * to a response under the id of the request. The provider is reached through a dynamic or a local
 * proxy, chosen by isDynamic at every send and subscription.
 */
#include "mpd/MpdProviderManager.h"

#include <boost/make_shared.hpp>
#include <json/value.h>

#include <exception>

#include "application/Desire.h"
#include "core/memory/ControlledPtr.h"
#include "os/Path.h"

namespace ze::mgr::mpd {

namespace {

const app::deploy::ManagerFactory s_Registration(boost::make_shared<ManagerFactoryMpdProviderManager>());

using iface::mgr::com::vossen::druvel::mpd::MpdTypes::kAccessDelegate;
using iface::mgr::com::vossen::druvel::mpd::MpdTypes::kAccessRead;
using iface::mgr::com::vossen::druvel::mpd::MpdTypes::kAccessWrite;

// Runs a handler; false, with the reason logged, when it throws.
template <class F>
bool runHandler(base::log::Context& log, uint32_t handle, F&& handler) {
    // An exception ends here, so the caller can still respond and the request does not stay open.
    // The second catch takes thrown types that do not derive from std::exception and so carry no
    // text to log.
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        log.error("handler of file %u threw: %s", handle, e.what());
    } catch (...) {
        log.error("handler of file %u threw", handle);
    }
    return false;
}

}  // namespace

app::deploy::ManagerFactory::Factories& mpdProviderManagerFactories() {
    return app::deploy::ManagerFactory::getFactories();
}

MpdProviderManager::MpdProviderManager(const core::ResourcesBinder& resources) : Callback(resources) {}

MpdProviderManager::~MpdProviderManager() = default;

void MpdProviderManager::desires(DesireList& desires) { app::manager::Desire::addProxy<Provider>(desires); }

// Hands out this object itself as an MpdProviderApi. The pointer is unmanaged, so holding it does
// not keep the manager alive.
void MpdProviderManager::publish(PublicationList& publications) {
    app::manager::publishConjunction(
        publications, boost::make_shared<app::manager::PointerConjunction<MpdProviderApi>>(
                          core::memory::ControlledPtr<MpdProviderApi>::unmanaged(this), std::string()));
}

// The provider is required: without a proxy for it among the assignments the result is false, and
// the methods that use m_Provider return without sending.
bool MpdProviderManager::assign(const AssignmentList& assignments) {
    m_Provider = app::manager::findProxy<Provider>(assignments);
    return m_Provider != nullptr;
}

void MpdProviderManager::boot() {
    if (!m_Provider) {
        return;
    }
    // The two kinds of proxy are reached through different accessors, so the subscriptions are
    // written out for both. Requests are announced only through these three attributes; without
    // them no handler would run.
    if (m_Provider->isDynamic()) {
        (void)subscribe<ReadStatusSubscription>(m_Provider->dynamicProxy());
        (void)subscribe<WriteStatusSubscription>(m_Provider->dynamicProxy());
        (void)subscribe<DelegateStatusSubscription>(m_Provider->dynamicProxy());
    } else {
        (void)subscribe<ReadStatusSubscription>(m_Provider->localProxy());
        (void)subscribe<WriteStatusSubscription>(m_Provider->localProxy());
        (void)subscribe<DelegateStatusSubscription>(m_Provider->localProxy());
    }
}

template <class Req, class Arg>
void MpdProviderManager::sendToProvider(const Arg& argument) {
    // Without a provider the response is dropped silently.
    if (!m_Provider) {
        return;
    }
    if (m_Provider->isDynamic()) {
        (void)send<Req>(m_Provider->dynamicProxy(), argument);
    } else {
        (void)send<Req>(m_Provider->localProxy(), argument);
    }
}

void MpdProviderManager::registerFile(std::string& path, const std::string& mimeType, uint32_t access,
                                      const Callbacks& callbacks) {
    // Rewrites the caller's own string, and does so before the provider is tested, so the caller
    // sees the changed separators even when nothing gets registered.
    base::os::Path::normalizeSeparators(path);
    if (!m_Provider) {
        return;
    }
    const Provider::RegisterArg argument{Provider::FileDescription{path, mimeType, access}};
    // The handlers travel as the tag of the request, because the handle they are stored under is
    // known only when the result arrives. Until onResult has run, a status for this file finds no
    // entry.
    if (m_Provider->isDynamic()) {
        (void)send<RegisterRequest>(m_Provider->dynamicProxy(), argument, callbacks);
    } else {
        (void)send<RegisterRequest>(m_Provider->localProxy(), argument, callbacks);
    }
}

// Each of the three register methods fills one handler and leaves the other two empty, matching
// the access kind it announces. The onStatus methods test for an empty handler before calling it.
void MpdProviderManager::registerRead(std::string& path, const std::string& mimeType, const ReadHandler& handler) {
    registerFile(path, mimeType, kAccessRead, Callbacks{handler, WriteHandler(), DelegateHandler()});
}

void MpdProviderManager::registerWrite(std::string& path, const std::string& mimeType, const WriteHandler& handler) {
    registerFile(path, mimeType, kAccessWrite, Callbacks{ReadHandler(), handler, DelegateHandler()});
}

void MpdProviderManager::registerDelegate(std::string& path, const std::string& mimeType,
                                          const DelegateHandler& handler) {
    registerFile(path, mimeType, kAccessDelegate, Callbacks{ReadHandler(), WriteHandler(), handler});
}

// Completes a request that a delegate handler took on, either while the handler runs or later. The
// id has to be the one the handler was given, as it alone identifies the waiting consumer.
void MpdProviderManager::responseDelegate(uint32_t requestId, const Data& data) {
    sendToProvider<ResponseDelegateRequest>(Provider::ResponseDelegateArg{requestId, data});
}

void MpdProviderManager::getVersion(Json::Value& out) {
    // Members can be set only on an object, so a value of another kind, such as an array, is
    // replaced. An object keeps its other members, which lets a caller fill the page first and add
    // the version last.
    if (!out.isObject()) {
        out = Json::Value(Json::objectValue);
    }
    Json::Value version(Json::objectValue);
    version["Major"] = 1;
    version["Minor"] = 0;
    version["Patch"] = 0;
    out["Version"] = version;
}

void MpdProviderManager::onResult(const RegisterRequest& request, const Provider::RegisterRes& result) {
    // A handle already held keeps its handlers.
    m_Files.emplace(result.handle, request.tag());
}

// The result is null for a handle without an entry, which the onStatus methods take as a file that
// is not theirs.
const MpdProviderManager::Callbacks* MpdProviderManager::find(uint32_t handle) const {
    const auto found = m_Files.find(handle);
    return found != m_Files.end() ? &found->second : nullptr;
}

void MpdProviderManager::onStatus(const ReadStatusSubscription&, const Provider::ReadStatusStatus& value) {
    // Request id 0 is the initial value of the attribute and no request, so it is dropped before
    // the lookup. A handle not held here stays unanswered, because the status reaches all
    // subscribers and another one may hold the file.
    const Callbacks* file = value.requestId != 0 ? find(value.handle) : nullptr;
    if (file == nullptr) {
        return;
    }
    Data page;
    if (file->read && !runHandler(log(), value.handle, [&] { file->read(page); })) {
        // Whatever the handler wrote before it threw is discarded, so the consumer gets an empty
        // page and not part of one.
        page.clear();
    }
    // Sent for every request on a file held here, even one without a read handler, so that the
    // consumer does not wait for its deadline.
    sendToProvider<ResponseReadRequest>(Provider::ResponseReadArg{value.requestId, page});
}

void MpdProviderManager::onStatus(const WriteStatusSubscription&, const Provider::WriteStatusStatus& value) {
    const Callbacks* file = value.requestId != 0 ? find(value.handle) : nullptr;
    if (file == nullptr) {
        return;
    }
    // Stays false without a write handler and when the handler throws, so the consumer sees
    // success only if the handler returned true.
    bool success = false;
    if (file->write && !runHandler(log(), value.handle, [&] { success = file->write(value.data); })) {
        success = false;
    }
    sendToProvider<ResponseWriteRequest>(Provider::ResponseWriteArg{value.requestId, success});
}

void MpdProviderManager::onStatus(const DelegateStatusSubscription&, const Provider::DelegateStatusStatus& value) {
    const Callbacks* file = value.requestId != 0 ? find(value.handle) : nullptr;
    if (file == nullptr) {
        return;
    }
    // A file without a delegate handler is answered as a read of a file
    // without a read handler is: nothing else would ever answer it.
    if (!file->delegate || !runHandler(log(), value.handle, [&] { file->delegate(value.requestId, value.data); })) {
        // Reached without a handler or after one that threw. When the handler returns normally
        // nothing is sent here, since it has taken the id and answers through responseDelegate. If
        // it had already answered before throwing, this second response finds no pending request
        // and leaves the first in force.
        responseDelegate(value.requestId, Data());
    }
}

}  // namespace ze::mgr::mpd
