#include "test/FakeLocalMapService.h"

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
    ~Server() override { stop(); }

    bool onClientAttached(uint32_t, IPCDecoder&) override { return true; }

    bool handleRequest(uint32_t clientId, IPCDecoder& decoder) override {
        Request request;
        request.id = decoder.getPacket().id();
        request.session = decoder.getPacket().session();
        request.itemCount = decoder.getPacket().item_count();
        IPCEncoder answer(decoder);
        bool answered = true;
        switch (request.id) {
            case 0:
            case 2:
            case 6: {
                Base::Position centre;
                if (!decoder.readMessage(centre) || !decoder.readUInt32(request.radius)) {
                    answered = false;
                    break;
                }
                note(request, centre);
                const ze::nav::geo::Wgs84 at = ze::test::at(centre.longitude(), centre.latitude(), centre.altitude());
                if (request.id == 0) {
                    LocalMap::LinkIdVector ids;
                    for (const LocalMap::LinkId& id : m_Store.linkIdsIn(at, request.radius)) {
                        *ids.add_link_ids() = id;
                    }
                    answer.addMessage(ids);
                } else if (request.id == 2) {
                    LocalMap::AreaIdVector ids;
                    for (const LocalMap::AreaId& id : m_Store.areaIdsIn(at, request.radius)) {
                        *ids.add_area_ids() = id;
                    }
                    answer.addMessage(ids);
                } else {
                    LocalMap::PoiIdVector ids;
                    for (const LocalMap::PoiId& id : m_Store.poiIdsIn(at, request.radius)) {
                        *ids.add_poi_ids() = id;
                    }
                    answer.addMessage(ids);
                }
                break;
            }
            case 1: {
                LocalMap::LinkIdVector ids;
                if (!decoder.readMessage(ids)) {
                    answered = false;
                    break;
                }
                request.ids = static_cast<size_t>(ids.link_ids_size());
                LocalMap::LinkVector links;
                for (const LocalMap::Link& link : m_Store.linkMessages({ids.link_ids().begin(), ids.link_ids().end()})) {
                    *links.add_links() = link;
                }
                answer.addMessage(links);
                break;
            }
            case 3: {
                LocalMap::AreaIdVector ids;
                if (!decoder.readMessage(ids)) {
                    answered = false;
                    break;
                }
                request.ids = static_cast<size_t>(ids.area_ids_size());
                LocalMap::AreaVector areas;
                for (const LocalMap::Area& area : m_Store.areaMessages({ids.area_ids().begin(), ids.area_ids().end()})) {
                    *areas.add_areas() = area;
                }
                answer.addMessage(areas);
                break;
            }
            case 7: {
                LocalMap::PoiIdVector ids;
                if (!decoder.readMessage(ids)) {
                    answered = false;
                    break;
                }
                request.ids = static_cast<size_t>(ids.poi_ids_size());
                LocalMap::PoiVector pois;
                for (const LocalMap::Poi& poi : m_Store.poiMessages({ids.poi_ids().begin(), ids.poi_ids().end()})) {
                    *pois.add_pois() = poi;
                }
                answer.addMessage(pois);
                break;
            }
            case 4: {
                Base::Position centre;
                if (!decoder.readMessage(centre)) {
                    answered = false;
                    break;
                }
                note(request, centre);
                answer.addByte(m_Store.offMap() ? 1 : 0);
                break;
            }
            case 5:
                answer.addString(m_Store.fingerprint());
                break;
            default:
                answered = false;
                break;
        }
        {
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
    static void note(Request& request, const Base::Position& centre) {
        request.longitude = centre.longitude();
        request.latitude = centre.latitude();
        request.altitude = centre.altitude();
    }

    MapStore& m_Store;
    mutable std::mutex m_Mutex;
    std::vector<Request> m_Requests;
};

FakeLocalMapService::FakeLocalMapService(MapStore& store, uint16_t port)
    : m_Server(std::make_unique<Server>(store)) {
    const auto adapter = ze::base::os::SocketServerAdapter::create(typeid(FakeLocalMapService), port, 100);
    if (!adapter) {
        return;
    }
    m_Port = adapter->getLocalPort();
    m_Listener = ze::base::os::SocketStreamServer::create(adapter, m_Server.get());
    m_Server->setStreamSender(m_Listener);
}

FakeLocalMapService::~FakeLocalMapService() { m_Server->stop(); }

std::vector<FakeLocalMapService::Request> FakeLocalMapService::requests() const { return m_Server->requests(); }

std::vector<FakeLocalMapService::Request> FakeLocalMapService::requestsOf(uint32_t id) const {
    std::vector<Request> out;
    for (const Request& r : requests()) {
        if (r.id == id) {
            out.push_back(r);
        }
    }
    return out;
}

bool FakeLocalMapService::waitForRequests(uint32_t id, size_t count) const {
    return waitFor([&] { return requestsOf(id).size() >= count; });
}

int FakeLocalMapService::clientCount() const { return m_Server->getClientCount(); }

bool FakeLocalMapService::clientsAt(int count) const {
    return waitFor([&] { return m_Server->getClientCount() == count; });
}

}  // namespace ze::test
