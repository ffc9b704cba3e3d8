/*
 * Answers map queries over IPC from a MapStore and logs the requests it receives, so that a test
 * can check both what was asked and how the code under test copes with the answers. A packet comes
 * from the socket listener to the nested server, which reads the arguments by request id, queries
 * the store, logs the request and then sends the answer. Tests look at the log from their own
 * threads, through copies made under the server's mutex, and poll when they have to wait. The
 * store is used by reference and has to outlive the service.
 */
#include "test/FakeLocalMapService.h"

#include <boost/make_shared.hpp>

#include <mutex>
#include <string>

#include "LocalMap/LocalMapIPCDescription.h"
#include "ipc/IPCDecoder.h"
#include "ipc/IPCEncoder.h"
#include "ipc/IPCServer.h"
#include "os/SocketServerAdapter.h"
#include "os/SocketStreamServer.h"
#include "test/WaitFor.h"
#include "test/Wgs84At.h"

namespace ze::test {

using ze::base::ipc::IPCDecoder;
using ze::base::ipc::IPCEncoder;
using ze::funit::positioning::LocalMapIPCDescription;

class FakeLocalMapService::Server : public ze::base::ipc::IPCStreamServer {
public:
    explicit Server(MapStore& store)
        : IPCStreamServer(&LocalMapIPCDescription::instance(), typeid(FakeLocalMapService)), m_Store(store) {}
    // Stopped here and not left to the base destructor: by the time that runs, the log and the
    // mutex are destroyed and virtual calls no longer reach this class.
    ~Server() override { stop(); }

    bool onClientAttached(uint32_t, IPCDecoder&) override { return true; }

    // The request is logged before its answer is sent, so a client that has its answer finds the
    // request in requests(). One that cannot be read is logged too, with the fields filled so far,
    // but gets no answer from here.
    bool handleRequest(uint32_t clientId, IPCDecoder& decoder) override {
        Request request;
        request.id = decoder.getPacket().id();
        request.session = decoder.getPacket().session();
        request.itemCount = decoder.getPacket().item_count();
        IPCEncoder answer(decoder);
        const bool answered = fillAnswer(decoder, request, answer);
        {
            // The lock covers the log alone, neither the store query before it nor the send after
            // it.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Requests.push_back(request);
        }
        if (answered) {
            sendTo(clientId, answer);
        }
        return answered;
    }

    std::vector<Request> requests() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Requests;
    }

private:
    // Add() returns a pointer to a new element for number fields and message fields alike, so one
    // template serves both the id lists and the lists of whole messages.
    template <class Field, class Items>
    static void fill(Field* field, const Items& items) {
        for (const auto& item : items) {
            *field->Add() = item;
        }
    }
    // Keeps order and duplicates, so the store sees the ids just as the client sent them.
    template <class Ids>
    static std::vector<typename Ids::value_type> listOf(const Ids& ids) {
        return {ids.begin(), ids.end()};
    }

    // The answer's item from the store; false when the request does not
    // read as its kind.
    bool fillAnswer(IPCDecoder& decoder, Request& request, IPCEncoder& answer) {
        Base::Position centre;
        switch (request.id) {
            // These three share their arguments, a position and then a radius, and differ in the
            // kind of id they return. Requests 1, 3 and 7 are their counterparts, which turn such
            // ids into full messages.
            case 0:
            case 2:
            case 6: {
                // The reads must follow the order on the wire. The position is noted after both
                // succeed, so a request that breaks off before its radius is logged without
                // coordinates.
                if (!decoder.readMessage(centre) || !decoder.readUInt32(request.radius)) {
                    return false;
                }
                note(request, centre);
                const ze::nav::geo::Wgs84 at = ze::test::at(centre.longitude(), centre.latitude(), centre.altitude());
                if (request.id == 0) {
                    // When nothing lies within the radius, the answer is still sent, with an empty
                    // list.
                    LocalMap::LinkIdVector ids;
                    fill(ids.mutable_link_ids(), m_Store.linkIdsIn(at, request.radius));
                    answer.addMessage(ids);
                } else if (request.id == 2) {
                    LocalMap::AreaIdVector ids;
                    fill(ids.mutable_area_ids(), m_Store.areaIdsIn(at, request.radius));
                    answer.addMessage(ids);
                } else {
                    LocalMap::PoiIdVector ids;
                    fill(ids.mutable_poi_ids(), m_Store.poiIdsIn(at, request.radius));
                    answer.addMessage(ids);
                }
                return true;
            }
            case 1: {
                LocalMap::LinkIdVector ids;
                LocalMap::LinkVector links;
                if (!decoder.readMessage(ids)) {
                    return false;
                }
                // Counts the ids asked for, duplicates included, not the links the store returned
                // for them.
                request.ids = static_cast<size_t>(ids.link_ids_size());
                fill(links.mutable_links(), m_Store.linkMessages(listOf(ids.link_ids())));
                answer.addMessage(links);
                return true;
            }
            case 3: {
                LocalMap::AreaIdVector ids;
                LocalMap::AreaVector areas;
                if (!decoder.readMessage(ids)) {
                    return false;
                }
                request.ids = static_cast<size_t>(ids.area_ids_size());
                fill(areas.mutable_areas(), m_Store.areaMessages(listOf(ids.area_ids())));
                answer.addMessage(areas);
                return true;
            }
            case 7: {
                LocalMap::PoiIdVector ids;
                LocalMap::PoiVector pois;
                if (!decoder.readMessage(ids)) {
                    return false;
                }
                request.ids = static_cast<size_t>(ids.poi_ids_size());
                fill(pois.mutable_pois(), m_Store.poiMessages(listOf(ids.poi_ids())));
                answer.addMessage(pois);
                return true;
            }
            // The position is read and logged but does not affect the answer, which depends on the
            // store's offMap() alone.
            case 4:
                if (!decoder.readMessage(centre)) {
                    return false;
                }
                note(request, centre);
                answer.addByte(m_Store.offMap() ? 1 : 0);
                return true;
            case 5:
                answer.addString(m_Store.fingerprint());
                return true;
            // An unknown id gets no answer, yet handleRequest still logs it.
            default:
                return false;
        }
    }

    // Copies the values in the units of the message, so a test can compare them with what it sent.
    static void note(Request& request, const Base::Position& centre) {
        request.longitude = centre.longitude();
        request.latitude = centre.latitude();
        request.altitude = centre.altitude();
    }

    MapStore& m_Store;
    // Mutable so that the const requests() can lock it.
    mutable std::mutex m_Mutex;
    std::vector<Request> m_Requests;
};

// If no adapter can be created, the constructor returns early and leaves m_Port and m_Listener as
// they were; the server object exists all the same, so the query methods can still be called.
FakeLocalMapService::FakeLocalMapService(MapStore& store, uint16_t port)
    : m_Server(std::make_unique<Server>(store)) {
    const auto adapter = ze::base::os::SocketServerAdapter::create(typeid(FakeLocalMapService), port, 100);
    if (!adapter) {
        return;
    }
    m_Port = adapter->getLocalPort();
    // The sender first: what the server answers before it would be lost.
    m_Listener = boost::make_shared<ze::base::os::SocketStreamServer>(adapter, m_Server.get());
    m_Server->setStreamSender(m_Listener);
    // Started last, once the server can send. The adapter gets a plain pointer to the listener,
    // which m_Listener keeps alive.
    adapter->start(m_Listener.get(), true);
}

// Stops the server while the listener and the server both still exist, whichever member is
// destroyed first. The server's own destructor then calls stop() a second time.
FakeLocalMapService::~FakeLocalMapService() { m_Server->stop(); }

std::vector<FakeLocalMapService::Request> FakeLocalMapService::requests() const { return m_Server->requests(); }

// Filters one snapshot of the log and keeps its order; requests that arrive meanwhile are not in
// the result.
std::vector<FakeLocalMapService::Request> FakeLocalMapService::requestsOf(uint32_t id) const {
    std::vector<Request> out;
    for (const Request& r : requests()) {
        if (r.id == id) {
            out.push_back(r);
        }
    }
    return out;
}

// The count runs from the start of the service, not from this call: after two requests of this id,
// waiting for one more takes a count of 3. "At least" is enough because the log only grows.
bool FakeLocalMapService::waitForRequests(uint32_t id, size_t count) const {
    return waitFor([&] { return requestsOf(id).size() >= count; });
}

int FakeLocalMapService::clientCount() const { return m_Server->getClientCount(); }

// Needs the exact number, as clients come and go. Waiting for 0 succeeds at once if nobody has
// attached yet.
bool FakeLocalMapService::clientsAt(int count) const {
    return waitFor([&] { return m_Server->getClientCount() == count; });
}

}  // namespace ze::test
