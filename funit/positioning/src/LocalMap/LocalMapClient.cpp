/*
 * Sends requests to the local-map service over a stream socket and passes the decoded answers to
 * the sink given to setResponse. Each request gets a fresh session number, and its pair of request
 * id and session is put in m_Outstanding before the bytes leave. onResponse accepts an answer only
 * if its pair is still there, then decodes it by request id. Requests and answers may run on
 * different threads, so the session counter and the sink are atomic and the list has a mutex.
 */
#include "LocalMap/LocalMapClient.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <string_view>

#include "LocalMap/LocalMapArea.h"
#include "LocalMap/LocalMapIPCDescription.h"
#include "LocalMap/LocalMapLink.h"
#include "LocalMap/LocalMapPoi.h"
#include "basics/Fatal.h"
#include "common/BaseConverter.h"
#include "ipc/IPCDecoder.h"
#include "ipc/IPCEncoder.h"
#include "os/BoostSocketClientAdapter.h"
#include "os/SocketStreamClient.h"
#include "positioning/Base.pb.h"

namespace ze::funit::positioning {

using ze::base::ipc::IPCDecoder;
using ze::base::ipc::IPCEncoder;
using ze::base::ipc::RequestDescription;

namespace {

const LocalMapIPCDescription& service() { return LocalMapIPCDescription::instance(); }

Base::Position toMessage(const ze::nav::geo::LLA& position) {
    Base::Position message;
    BaseConverter::toPosition(position, message, true);
    return message;
}

}  // namespace

LocalMapClient::LocalMapClient()
    : IPCStreamClient(typeid(LocalMapClient)), m_ClientLog("ze::funit::positioning::LocalMapClient") {}

// Stopped here because, once this destructor is done, the members that onResponse and the other
// callbacks use are gone.
LocalMapClient::~LocalMapClient() { stop(); }

// True means that the transport was created and started, not that the service is reached;
// onConnected tells that. False means no transport could be made.
bool LocalMapClient::connect(const std::string& host, uint16_t port, ze::base::os::Clock& clock) {
    const boost::shared_ptr<ze::base::os::SocketClientAdapter> adapter =
        ze::base::os::BoostSocketClientAdapter::create(typeid(LocalMapClient), host.c_str(), port,
                                                       ze::base::os::BoostSocketClientAdapter::kDefaultMaxPendingWrites,
                                                       clock);
    if (!adapter) {
        m_ClientLog.error("no transport to the local-map service at %s:%u", host.c_str(), static_cast<unsigned>(port));
        return false;
    }
    // The sender is set before the start, so that it is in place when the first callback arrives.
    setStreamSender(boost::make_shared<ze::base::os::SocketStreamClient>(adapter, this));
    adapter->start();
    return true;
}

// The sink can be set once and must not be null; a second call fails the first assertion. Only the
// pointer is kept, so the sink has to outlive the answers.
void LocalMapClient::setResponse(ILocalMapDataResponse* response) {
    ZE_ASSERT_FATAL_AS(m_Response.load() == nullptr, "m_Response == 0");
    m_Response.store(response);
    ZE_ASSERT_FATAL_AS(m_Response.load() != nullptr, "m_Response != 0");
}

// The service takes whole, unsigned radii. Converting a double outside the range of uint32_t is
// undefined, so both ends are caught first: -1 gives 0, 12.9 gives 12 and 5e9 gives UINT32_MAX.
uint32_t LocalMapClient::toRadius(double radius) {
    if (!(radius > 0.0)) {
        return 0;  // negative, zero and not-a-number
    }
    if (radius >= 4294967296.0) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(radius);
}

uint32_t LocalMapClient::nextSession() {
    // 0 is what the database sources answer under, kAdviceSession the advice
    // database: an answer of the service must never pass for theirs.
    for (;;) {
        // fetch_add returns the old value, so adding 1 gives each thread its own number. Relaxed
        // order is enough, since no other data depends on the counter. After it wraps, the loop
        // steps over the reserved numbers.
        const uint32_t session = m_Session.fetch_add(1, std::memory_order_relaxed) + 1;
        if (session != 0 && session != static_cast<uint32_t>(kAdviceSession)) {
            return session;
        }
    }
}

// A failure is not reported to the caller: the request functions still return their session, and
// no answer follows for it.
void LocalMapClient::sendRequest(const IPCEncoder& encoder, const Pair& pair) {
    std::string_view frame;
    if (!encoder.encodeInPlace(frame)) {
        return;  // the encoder said why
    }
    // Remembered before the bytes go out: the answer may arrive on the
    // transport's thread before sendRaw returns here.
    {
        std::lock_guard<std::mutex> lock(m_OutstandingMutex);
        // A full list forgets its oldest request. If that answer still comes, onResponse drops it
        // as not asked for.
        if (m_Outstanding.size() >= kMaxOutstanding) {
            m_Outstanding.pop_front();
        }
        m_Outstanding.push_back(pair);
    }
    // The lock is released by now, so the transport's thread can take the pair while the send is
    // running. A request that could not be sent is withdrawn, or it would hold a place until
    // pushed out.
    if (!sendRaw(frame.data(), frame.size())) {
        takeOutstanding(pair);
    }
}

// Finding and removing happen under one lock, so a pair is taken once: a second answer to the same
// request is refused.
bool LocalMapClient::takeOutstanding(const Pair& pair) {
    std::lock_guard<std::mutex> lock(m_OutstandingMutex);
    const auto found = std::find(m_Outstanding.begin(), m_Outstanding.end(), pair);
    if (found == m_Outstanding.end()) {
        return false;
    }
    m_Outstanding.erase(found);
    return true;
}

// ------------------------------------------------------------------ requests

int LocalMapClient::requestInArea(const RequestDescription& request, const ze::nav::geo::LLA& centre, double radius) {
    const uint32_t session = nextSession();
    const uint32_t sent = toRadius(radius);
    // Checked first to save building the text of the centre when nothing would be logged.
    if (m_ClientLog.isVerboseEnabled()) {
        m_ClientLog.verbose("%s session:%u center:%s radius:%u", request.getName().c_str(), session,
                            centre.toString().c_str(), sent);
    }
    IPCEncoder encoder(request, session);
    encoder.addMessage(toMessage(centre));
    encoder.addUInt32(sent);
    // The id is remembered along with the session because onResponse uses it to tell which kind of
    // answer to decode.
    sendRequest(encoder, {request.getId(), session});
    // A session above INT_MAX turns negative here. onResponse converts in the same way, so the
    // caller can still compare the two.
    return static_cast<int>(session);
}

// Common path of the three requests by id. The count serves the log line only; the ids travel
// inside the message.
int LocalMapClient::requestElements(const RequestDescription& request, const google::protobuf::MessageLite& ids,
                                    size_t count) {
    const uint32_t session = nextSession();
    m_ClientLog.verbose("%s session:%u ids:%d", request.getName().c_str(), session, static_cast<int>(count));
    IPCEncoder encoder(request, session);
    encoder.addMessage(ids);
    sendRequest(encoder, {request.getId(), session});
    return static_cast<int>(session);
}

int LocalMapClient::requestLinkIdsInArea(const ze::nav::geo::LLA& centre, double radius) {
    return requestInArea(service().m_RequestLinkIdsInArea, centre, radius);
}

int LocalMapClient::requestAreaIdsInArea(const ze::nav::geo::LLA& centre, double radius) {
    return requestInArea(service().m_RequestAreaIdsInArea, centre, radius);
}

int LocalMapClient::requestPoiIdsInArea(const ze::nav::geo::LLA& centre, double radius) {
    return requestInArea(service().m_RequestPoiIdsInArea, centre, radius);
}

// The ids are sent in the given order. An empty list is sent as well and takes up a session like
// any other.
int LocalMapClient::requestLinks(const std::vector<LocalMap::LinkId>& ids) {
    LocalMap::LinkIdVector message;
    message.mutable_link_ids()->Reserve(static_cast<int>(ids.size()));
    for (const auto& id : ids) {
        *message.add_link_ids() = id;
    }
    return requestElements(service().m_RequestLinks, message, ids.size());
}

int LocalMapClient::requestAreas(const std::vector<LocalMap::AreaId>& ids) {
    LocalMap::AreaIdVector message;
    message.mutable_area_ids()->Reserve(static_cast<int>(ids.size()));
    for (const auto& id : ids) {
        *message.add_area_ids() = id;
    }
    return requestElements(service().m_RequestAreas, message, ids.size());
}

int LocalMapClient::requestPois(const std::vector<LocalMap::PoiId>& ids) {
    LocalMap::PoiIdVector message;
    message.mutable_poi_ids()->Reserve(static_cast<int>(ids.size()));
    for (const auto& id : ids) {
        *message.add_poi_ids() = id;
    }
    return requestElements(service().m_RequestPois, message, ids.size());
}

// Sends the centre alone, without a radius, and so does not go through requestInArea.
int LocalMapClient::requestTestOffMap(const ze::nav::geo::LLA& centre) {
    const uint32_t session = nextSession();
    if (m_ClientLog.isVerboseEnabled()) {
        m_ClientLog.verbose("requestTestOffMap session:%u center:%s", session, centre.toString().c_str());
    }
    IPCEncoder encoder(service().m_RequestTestOffMap, session);
    encoder.addMessage(toMessage(centre));
    sendRequest(encoder, {service().m_RequestTestOffMap.getId(), session});
    return static_cast<int>(session);
}

int LocalMapClient::requestDbFingerprint() {
    const uint32_t session = nextSession();
    m_ClientLog.verbose("requestDbFingerprint session:%u", session);
    // This request has no arguments; the encoder carries just the request and its session.
    const IPCEncoder encoder(service().m_RequestDbFingerprint, session);
    sendRequest(encoder, {service().m_RequestDbFingerprint.getId(), session});
    return static_cast<int>(session);
}

// ------------------------------------------------------------------ transport

void LocalMapClient::onConnected() {
    IPCStreamClient::onConnected();
    m_ClientLog.debug("LocalMapClient connected, request Db fingerprint");
    // Asked anew on each connection, as the service may have another database by then. The session
    // is not kept here; the answer reaches the sink through responseDbFingerprint.
    requestDbFingerprint();
}

void LocalMapClient::onDisconnected() {
    IPCStreamClient::onDisconnected();
    // What was asked on the lost connection is never answered on the next.
    std::lock_guard<std::mutex> lock(m_OutstandingMutex);
    m_Outstanding.clear();
}

// Nothing in this client depends on events or attachments, so these three callbacks do nothing.
void LocalMapClient::onEvent(IPCDecoder&) {}
void LocalMapClient::onAttached(IPCDecoder&) {}
void LocalMapClient::onAttachError(IPCDecoder&) {}

// The sink is not told, so a caller gets no response at all for this session.
void LocalMapClient::onEmptyResponse(IPCDecoder& decoder) {
    // The service had no answer; none will come.
    takeOutstanding({decoder.getPacket().id(), decoder.getPacket().session()});
}

// The item count is checked before reading. On failure the pair has already been taken from the
// list, so the request ends with a logged warning and no response.
bool LocalMapClient::readAnswer(IPCDecoder& decoder, google::protobuf::MessageLite& message) {
    if (decoder.getPacket().item_count() >= 1 && decoder.readMessage(message)) {
        return true;
    }
    m_ClientLog.warningLimited(&m_DropLimiter, "answer %u session %u dropped: its %s does not decode",
                               decoder.getPacket().id(), decoder.getPacket().session(),
                               message.GetTypeName().c_str());
    return false;
}

// The cap itself is still accepted. A larger answer is dropped whole, not cut short, so the sink
// never takes a partial list for a complete one; the callers check before they build any objects
// from it.
bool LocalMapClient::withinCap(int elements, const Pair& pair) {
    if (elements <= kMaxAnswerElements) {
        return true;
    }
    m_ClientLog.warningLimited(&m_CapLimiter, "answer %u session %u dropped: %d elements, at most %d taken", pair.first,
                               pair.second, elements, kMaxAnswerElements);
    return false;
}

void LocalMapClient::onResponse(IPCDecoder& decoder) {
    const Pair pair{decoder.getPacket().id(), decoder.getPacket().session()};
    // Taken before the sink is looked at, so an answered request leaves the list even when nobody
    // listens.
    if (!takeOutstanding(pair)) {
        m_ClientLog.warningLimited(&m_DropLimiter, "answer %u session %u dropped: not asked for", pair.first,
                                   pair.second);
        return;
    }
    // Read once into a local, so that the null test and the calls below use the same pointer.
    ILocalMapDataResponse* const sink = m_Response.load();
    if (sink == nullptr) {
        return;
    }
    const int session = static_cast<int>(pair.second);
    // The case numbers are the ids that getId gave when the request was sent, so they must agree
    // with LocalMapIPCDescription.
    switch (pair.first) {
        case 0: {
            LocalMap::LinkIdVector message;
            // The order matters: the size means something only after the message has been decoded.
            if (readAnswer(decoder, message) && withinCap(message.link_ids_size(), pair)) {
                sink->responseLinkIdsInArea(
                    session, std::vector<LocalMap::LinkId>(message.link_ids().begin(), message.link_ids().end()));
            }
            return;
        }
        case 1: {
            LocalMap::LinkVector message;
            if (readAnswer(decoder, message) && withinCap(message.links_size(), pair)) {
                std::vector<boost::shared_ptr<ILink>> links;
                links.reserve(static_cast<size_t>(message.links_size()));
                for (const LocalMap::Link& link : message.links()) {
                    // The new object is owned by the shared pointer from here on, and the sink can
                    // keep it after this call.
                    links.emplace_back(LocalMapLink::create(link));
                }
                sink->responseLinks(session, links);
            }
            return;
        }
        case 2: {
            LocalMap::AreaIdVector message;
            if (readAnswer(decoder, message) && withinCap(message.area_ids_size(), pair)) {
                sink->responseAreaIdsInArea(
                    session, std::vector<LocalMap::AreaId>(message.area_ids().begin(), message.area_ids().end()));
            }
            return;
        }
        case 3: {
            LocalMap::AreaVector message;
            if (readAnswer(decoder, message) && withinCap(message.areas_size(), pair)) {
                std::vector<boost::shared_ptr<IArea>> areas;
                areas.reserve(static_cast<size_t>(message.areas_size()));
                for (const LocalMap::Area& area : message.areas()) {
                    // LocalMapArea copies the message, so the areas stay valid when the decoded
                    // vector ends with this case.
                    areas.emplace_back(LocalMapArea::create(area));
                }
                sink->responseAreas(session, areas);
            }
            return;
        }
        case 4: {
            bool offMap = false;
            // The value is passed on only if it was read; otherwise the initial false would pass
            // for a real answer.
            if (decoder.getPacket().item_count() >= 1 && decoder.readBool(offMap)) {
                sink->responseTestOffMap(session, offMap);
            } else {
                m_ClientLog.warningLimited(&m_DropLimiter, "answer %u session %u dropped: no off-map byte",
                                           pair.first, pair.second);
            }
            return;
        }
        case 5: {
            // A missing text must not pass for an empty fingerprint: the
            // local map would take it for a changed database.
            std::string fingerprint;
            if (decoder.getPacket().item_count() >= 1 && decoder.readString(fingerprint)) {
                sink->responseDbFingerprint(session, fingerprint);
            } else {
                m_ClientLog.warningLimited(&m_DropLimiter, "answer %u session %u dropped: no fingerprint text",
                                           pair.first, pair.second);
            }
            return;
        }
        case 6: {
            LocalMap::PoiIdVector message;
            if (readAnswer(decoder, message) && withinCap(message.poi_ids_size(), pair)) {
                sink->responsePoiIdsInArea(
                    session, std::vector<LocalMap::PoiId>(message.poi_ids().begin(), message.poi_ids().end()));
            }
            return;
        }
        case 7: {
            LocalMap::PoiVector message;
            // As with links and areas, the sink gets either the full list or no call.
            if (readAnswer(decoder, message) && withinCap(message.pois_size(), pair)) {
                std::vector<boost::shared_ptr<IPoi>> pois;
                pois.reserve(static_cast<size_t>(message.pois_size()));
                for (const LocalMap::Poi& poi : message.pois()) {
                    pois.emplace_back(LocalMapPoi::create(poi));
                }
                sink->responsePois(session, pois);
            }
            return;
        }
        default:
            return;  // never asked: takeOutstanding has refused it
    }
}

}  // namespace ze::funit::positioning
