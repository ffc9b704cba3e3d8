/*
 * Serves the positioning interface over a stream socket: results go out as an event, and requests
 * come in to be decoded, checked and passed to an IPositioningService. listen opens the port and
 * starts the adapter; from then on attaches and requests arrive through the two callbacks. A
 * request reaches the service only after all its items have been read. The service may be null, in
 * which case valid requests are still accepted but have no effect.
 */
#include "Positioning/PositioningServer.h"

#include <boost/make_shared.hpp>

#include <cfloat>
#include <cmath>

#include "Positioning/PositioningIPCDescription.h"
#include "ipc/IPCDecoder.h"
#include "ipc/IPCEncoder.h"
#include "os/SocketServerAdapter.h"
#include "os/SocketStreamServer.h"

namespace ze::funit::positioning {

using ze::base::ipc::IPCDecoder;
using ze::base::ipc::IPCEncoder;

namespace {

const PositioningIPCDescription& service() { return PositioningIPCDescription::instance(); }

// The next item as a message; an item that is not there at all is no empty
// message (the decoder would answer true for a packet without payload).
bool readItem(IPCDecoder& decoder, uint32_t index, google::protobuf::MessageLite& message) {
    return decoder.getPacket().item_count() > index && decoder.readMessage(message);
}

// A heading as the worker takes it: finite and within float range.
bool toHeading(double value, float& heading) {
    // NaN and infinity fail the first test. The second refuses values such as 1e39, which are
    // finite as double but cannot be converted to float with a defined result.
    if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) {
        return false;
    }
    heading = static_cast<float>(value);
    return true;
}

}  // namespace

PositioningServer::PositioningServer(IPositioningService* service)
    : IPCStreamServer(&PositioningIPCDescription::instance(), typeid(PositioningServer)),
      m_ServerLog("ze::funit::positioning::PositioningServer"),
      m_Service(service) {}

// Stopped here, while m_Service and the log still exist, because the callbacks use both.
PositioningServer::~PositioningServer() { stop(); }

bool PositioningServer::listen(uint16_t port) {
    const boost::shared_ptr<ze::base::os::SocketServerAdapter> adapter =
        ze::base::os::SocketServerAdapter::create(typeid(PositioningServer), port, kQueueLimit);
    if (!adapter) {
        return false;
    }
    // The sender is set before the adapter runs: an attach answered before
    // it would be lost.
    const auto listener = boost::make_shared<ze::base::os::SocketStreamServer>(adapter, this);
    setStreamSender(listener);
    // The port is taken from the adapter, not from the argument, and stored before start, so it is
    // known by the time a client can connect.
    m_Port.store(adapter->getLocalPort());
    adapter->start(listener.get(), true);
    return true;
}

void PositioningServer::sendPosResult(const Positioning::PosResult& result) {
    IPCEncoder event(service().m_EventPosResult);
    event.addMessage(result);
    broadcast(event);
}

// A client new to the result event would otherwise wait for the next regular result, so a
// publication is requested for it. Attaching to any other event is accepted without further
// action.
bool PositioningServer::onClientAttached(uint32_t, IPCDecoder& decoder) {
    if (decoder.isEvent(service().m_EventPosResult)) {
        m_ServerLog.debug("attachedPosResult");
        if (m_Service != nullptr) {
            m_Service->requestPublish();
        }
    }
    return true;
}

// False covers both an unknown request and one whose items are missing or out of range. The
// limiter keeps a client that repeats such requests from flooding the log.
bool PositioningServer::handleRequest(uint32_t clientId, IPCDecoder& decoder) {
    if (dispatch(decoder)) {
        return true;
    }
    m_ServerLog.debugLimited(&m_RefusedLimiter, "request %u of client %x not handled", decoder.getPacket().id(),
                             clientId);
    return false;
}

// The operation's parameter type selects the message to decode. True means that the message was
// readable, not that the service succeeded with it.
template <class Message>
bool PositioningServer::forward(IPCDecoder& decoder, void (IPositioningService::*operation)(const Message&)) {
    Message message;
    if (!readItem(decoder, 0, message)) {
        return false;
    }
    if (m_Service != nullptr) {
        (m_Service->*operation)(message);
    }
    return true;
}

bool PositioningServer::dispatch(IPCDecoder& decoder) {
    const PositioningIPCDescription& d = service();
    if (decoder.isRequest(d.m_RequestSetDefaultPosition)) {
        double longitude = 0.0;
        double latitude = 0.0;
        double value = 0.0;
        float heading = 0.0f;
        // The short-circuit keeps the reads in payload order, and the checks come before the
        // service call, so a refused request changes nothing.
        if (!decoder.readDouble(longitude) || !decoder.readDouble(latitude) || !decoder.readDouble(value) ||
            !std::isfinite(longitude) || !std::isfinite(latitude) || !toHeading(value, heading)) {
            return false;
        }
        // The request carries no altitude, so the position keeps the one it is constructed with.
        ze::nav::geo::Wgs84 position;
        position.m_Longitude = longitude;
        position.m_Latitude = latitude;
        if (m_Service != nullptr) {
            m_Service->setDefaultPosition(position, heading);
        }
        return true;
    }
    if (decoder.isRequest(d.m_SetPosition)) {
        Base::Position position;
        double value = 0.0;
        float heading = 0.0f;
        // Altitude is checked too, because the worker copies the whole message into the
        // dead-reckoning state.
        if (!readItem(decoder, 0, position) || !decoder.readDouble(value) || !std::isfinite(position.longitude()) ||
            !std::isfinite(position.latitude()) || !std::isfinite(position.altitude()) || !toHeading(value, heading)) {
            return false;
        }
        if (m_Service != nullptr) {
            m_Service->setPosition(position, heading);
        }
        return true;
    }
    if (decoder.isRequest(d.m_SetSensorsInstPos)) {
        return forward(decoder, &IPositioningService::setInstallationPosition);
    }
    if (decoder.isRequest(d.m_SetLinkPosition)) {
        return forward(decoder, &IPositioningService::setLinkPosition);
    }
    if (decoder.isRequest(d.m_SetLaneChange)) {
        return forward(decoder, &IPositioningService::setLaneChange);
    }
    if (decoder.isRequest(d.m_SetEtcData)) {
        return forward(decoder, &IPositioningService::setEtcData);
    }
    return false;
}

}  // namespace ze::funit::positioning
