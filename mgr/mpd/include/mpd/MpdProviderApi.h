#pragma once

// MpdProviderApi: how a manager of this process offers virtual files. It
// hands a path, a MIME type and one handler (read, write or delegate); from
// then on every consumer request for that path ends in the handler:
//   ReadHandler      fills the page (out arrives empty)
//   WriteHandler     takes the written bytes and answers success
//   DelegateHandler  takes a request id and the bytes; the answer goes later,
//                    exactly once, through responseDelegate with that id
// A registration that fails (the path is taken, or the service finished) is
// not reported; the file then simply does not exist. A request for a file
// whose handler is of another kind reads as empty data, writes as false and
// delegates as empty data. The provider manager (MpdProviderManager.h)
// publishes this API as a pointer that managers desire.
//
// Threads: every operation may be called from any thread without a lock.
// Every handler runs on the provider manager's agent, one at a time, never
// on the registering manager's: a handler that touches its owner's state
// guards it, and a slow one delays every other page.
//
// Example:
//   std::string path = "/ve_duz/mgr/positioning/test_read.txt";
//   api->registerRead(path, "text/plain", [](std::vector<uint8_t>& out) { out = {'o', 'k'}; });
//   api->registerDelegate(command, "application/json", [this](uint32_t id, const std::vector<uint8_t>& in) {
//       m_Api->responseDelegate(id, answer(in));
//   });

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace ze::mgr::mpd {

class MpdProviderApi {
public:
    using Data = std::vector<uint8_t>;
    using ReadHandler = std::function<void(Data& out)>;
    using WriteHandler = std::function<bool(const Data& data)>;
    using DelegateHandler = std::function<void(uint32_t requestId, const Data& data)>;

    virtual ~MpdProviderApi() = default;

    // The answer to the delegation requestId.
    virtual void responseDelegate(uint32_t requestId, const Data& data) = 0;
    // Each turns every "\" of path into "/", in the caller's string too
    // (nothing else changes), and registers the file with the one handler.
    virtual void registerRead(std::string& path, const std::string& mimeType, const ReadHandler& handler) = 0;
    virtual void registerWrite(std::string& path, const std::string& mimeType, const WriteHandler& handler) = 0;
    virtual void registerDelegate(std::string& path, const std::string& mimeType,
                                  const DelegateHandler& handler) = 0;
    // Sets member "Version" of out to {"Major":1,"Minor":0,"Patch":0}; the
    // other members stay.
    virtual void getVersion(Json::Value& out) = 0;
};

}  // namespace ze::mgr::mpd
