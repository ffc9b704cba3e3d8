/*
 * Connects to a positioning server on the local machine and collects its position results for a
 * test. A connection triggers the attach request, the confirmation sets m_Attached, and each event
 * that decodes is stored under m_Mutex. Tests call waitAttached() and waitForResults() to wait for
 * these steps.
 */
#include "test/PosResultClient.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "Positioning/PositioningIPCDescription.h"
#include "ipc/IPCDecoder.h"
#include "os/SocketClientAdapter.h"
#include "os/SocketStreamClient.h"
#include "test/WaitFor.h"

namespace ze::test {

using ze::funit::positioning::PositioningIPCDescription;

PosResultClient::PosResultClient(uint16_t port) : IPCStreamClient(typeid(PosResultClient)) {
    const auto adapter = ze::base::os::SocketClientAdapter::create(typeid(PosResultClient), "127.0.0.1", port);
    if (!adapter) {
        ADD_FAILURE() << "no client adapter for port " << port;
        return;
    }
    // Set before start(), because onConnected() may run soon after it and needs the sender for its
    // attach request.
    setStreamSender(boost::make_shared<ze::base::os::SocketStreamClient>(adapter, this));
    adapter->start();
}

// Stops while the members still exist, since callbacks use them.
PosResultClient::~PosResultClient() { stop(); }

bool PosResultClient::waitAttached() const {
    return waitFor([this] { return m_Attached.load(); });
}

bool PosResultClient::waitForResults(size_t count) const {
    // The parameter hides the method of the same name, hence this->count().
    return waitForCount([this] { return static_cast<int64_t>(this->count()); }, static_cast<int64_t>(count));
}

std::vector<Positioning::PosResult> PosResultClient::results() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Results;
}

size_t PosResultClient::count() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Results.size();
}

void PosResultClient::onConnected() {
    IPCStreamClient::onConnected();
    if (!attach(PositioningIPCDescription::instance().m_EventPosResult)) {
        ADD_FAILURE() << "attach to eventPosResult not sent";
    }
}

void PosResultClient::onEvent(ze::base::ipc::IPCDecoder& decoder) {
    Positioning::PosResult result;
    // The message is decoded only if the event id matches. Either failure is counted in
    // m_BadEvents and stores nothing.
    if (!decoder.isEvent(PositioningIPCDescription::instance().m_EventPosResult) || !decoder.readMessage(result)) {
        m_BadEvents.fetch_add(1);
        return;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Results.push_back(std::move(result));
}

void PosResultClient::onAttached(ze::base::ipc::IPCDecoder&) { m_Attached.store(true); }

// m_Attached stays false, so waitAttached() cannot succeed after a refusal.
void PosResultClient::onAttachError(ze::base::ipc::IPCDecoder&) { ADD_FAILURE() << "eventPosResult refused"; }

void PosResultClient::onEmptyResponse(ze::base::ipc::IPCDecoder&) {}

void PosResultClient::onResponse(ze::base::ipc::IPCDecoder&) {}

}  // namespace ze::test
