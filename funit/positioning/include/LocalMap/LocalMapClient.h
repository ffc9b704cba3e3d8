#pragma once

// LocalMapClient: the local map's data source on a local-map service, a
// separate process reached over IPC (LocalMapIPCDescription). Every request
// goes out at once as one request packet under a fresh session number and
// returns that number; the answer comes later on the transport's thread and
// reaches the sink (the local map) under the same number. On every
// connection the client asks for the database fingerprint, whose answer
// makes the local map ask again for what lies around the vehicle, so a
// service that comes up late, or comes back, fills the map at the next
// update.
//
// What the service sends is outside input. An answer is delivered only when
// its (request id, session) was asked for on the present connection and not
// answered yet (at most kMaxOutstanding pairs are remembered, the oldest
// forgotten first; a lost connection forgets them all), when its item
// decodes completely, and when its list holds at most kMaxAnswerElements
// elements; anything else is dropped with a log line (limited). An empty
// response (the service could not answer) only forgets its pair.
//
// Sessions run 1, 2, 3, ... from one atomic counter shared by every thread
// that asks, skipping 0 and kAdviceSession (the advice database's); they wrap
// after 4294967295 and are handed out as int.
//
// Threads: requests from any thread (the local map's update, under its
// lock; the fingerprint request at connection time on the transport's
// thread); answers on the transport's thread, which calls the sink with no
// lock of the client held. The table of outstanding pairs has a lock of its
// own, never held while calling out.
//
// Lifetime: the local map is the client's one owner. Its destructor releases
// the client, which stops the transport, so no answer reaches a map that is
// gone; nobody else keeps the client (or its transport) alive beyond it.
//
// Failure path: while not connected, or when the transport holds its limit
// of writes, a request is dropped; it still returns its session, and no
// answer ever comes for it. Setting the sink twice, or to null, is fatal.
//
// Example:
//   auto client = boost::make_shared<LocalMapClient>();
//   if (!client->connect(host, port)) { /* no transport: logged */ }
//   LocalMapImpl localMap(500, 300, client, storedState, &worker, adviceDatabasePath);

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "LocalMap/ILocalMapDataRequest.h"
#include "LocalMap/ILocalMapDataResponse.h"
#include "ipc/IPCClient.h"
#include "log/Context.h"
#include "log/Limiter.h"
#include "os/Clock.h"

namespace ze::base::ipc {
class RequestDescription;
class IPCEncoder;
}  // namespace ze::base::ipc

namespace ze::funit::positioning {

class LocalMapClient final : public ze::base::ipc::IPCStreamClient, public ILocalMapDataRequest {
public:
    static constexpr size_t kMaxOutstanding = 1000;
    static constexpr int kMaxAnswerElements = 10000;

    LocalMapClient();
    // Stops the transport first: no answer arrives after it.
    ~LocalMapClient() override;

    // Wires a transport to host and port (connecting, reconnecting every
    // second, on its own thread, pauses on the clock) and starts it. False,
    // logged, when the transport cannot be built; once per client.
    [[nodiscard]] bool connect(const std::string& host, uint16_t port,
                               ze::base::os::Clock& clock = ze::base::os::Clock::current());

    void setResponse(ILocalMapDataResponse* response) override;
    bool isRemote() override { return true; }
    int requestLinkIdsInArea(const ze::nav::geo::LLA& centre, double radius) override;
    int requestLinks(const std::vector<LocalMap::LinkId>& ids) override;
    int requestAreaIdsInArea(const ze::nav::geo::LLA& centre, double radius) override;
    int requestAreas(const std::vector<LocalMap::AreaId>& ids) override;
    int requestPoiIdsInArea(const ze::nav::geo::LLA& centre, double radius) override;
    int requestPois(const std::vector<LocalMap::PoiId>& ids) override;
    int requestTestOffMap(const ze::nav::geo::LLA& centre) override;
    int requestDbFingerprint() override;

    // The radius as the service takes it: truncated toward zero, negative
    // and not-a-number as 0, 2^32 and above as 4294967295.
    static uint32_t toRadius(double radius);

    // The transport's side.
    void onConnected() override;
    void onDisconnected() override;
    void onEvent(ze::base::ipc::IPCDecoder& decoder) override;
    void onAttached(ze::base::ipc::IPCDecoder& decoder) override;
    void onAttachError(ze::base::ipc::IPCDecoder& decoder) override;
    void onEmptyResponse(ze::base::ipc::IPCDecoder& decoder) override;
    void onResponse(ze::base::ipc::IPCDecoder& decoder) override;

private:
    using Pair = std::pair<uint32_t, uint32_t>;  // request id, session

    uint32_t nextSession();
    // A query around a centre (the request's parameters: position, radius).
    int requestInArea(const ze::base::ipc::RequestDescription& request, const ze::nav::geo::LLA& centre,
                      double radius);
    // A request for the elements of count ids.
    int requestElements(const ze::base::ipc::RequestDescription& request, const google::protobuf::MessageLite& ids,
                        size_t count);
    // Remembers the pair, sends, and forgets it again when the transport
    // refused the bytes.
    void sendRequest(const ze::base::ipc::IPCEncoder& encoder, const Pair& pair);
    // Whether the pair was outstanding; it is not any more.
    bool takeOutstanding(const Pair& pair);
    // Reads the answer's one message item; false (logged) when there is
    // none or it does not parse.
    bool readAnswer(ze::base::ipc::IPCDecoder& decoder, google::protobuf::MessageLite& message);
    bool withinCap(int elements, const Pair& pair);

    ze::base::log::ContextStandard m_ClientLog;
    std::atomic<uint32_t> m_Session{0};
    // Written once, by the thread that builds the local map; read on the
    // transport's thread.
    std::atomic<ILocalMapDataResponse*> m_Response{nullptr};

    std::mutex m_OutstandingMutex;
    std::deque<Pair> m_Outstanding;  // oldest first

    ze::base::log::LimitExponentially m_DropLimiter;
    ze::base::log::LimitExponentially m_CapLimiter;
};

}  // namespace ze::funit::positioning
