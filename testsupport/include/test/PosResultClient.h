#pragma once

// PosResultClient: a client of the positioning service as a navigation
// application is one: it connects to the worker's port, attaches to
// "eventPosResult" on every connection and keeps each Positioning.PosResult
// it receives, in order. Needs the positioning library (link
// ze_testsupport_positioning).
//
// Threads: the transport's thread receives; every query may be called from
// any thread (they copy under the client's lock).
//
// Example:
//   ze::test::PosResultClient results(worker->getPort());
//   ASSERT_TRUE(results.waitAttached());
//   ... steps ...
//   ASSERT_TRUE(results.waitForResults(5));
//   const std::vector<Positioning::PosResult> all = results.results();

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ipc/IPCClient.h"
#include "positioning/Positioning.pb.h"

namespace ze::test {

class PosResultClient final : public ze::base::ipc::IPCStreamClient {
public:
    // Connects to 127.0.0.1 at the port; the transport reconnects by itself.
    explicit PosResultClient(uint16_t port);
    ~PosResultClient() override;

    // Waits (real time) until the service confirmed the attach.
    [[nodiscard]] bool waitAttached() const;
    // Waits until that many results have come, however slowly they come.
    [[nodiscard]] bool waitForResults(size_t count) const;
    std::vector<Positioning::PosResult> results() const;
    size_t count() const;
    // Events that did not parse as a result.
    int badEvents() const { return m_BadEvents.load(); }

    void onConnected() override;
    void onEvent(ze::base::ipc::IPCDecoder& decoder) override;
    void onAttached(ze::base::ipc::IPCDecoder& decoder) override;
    void onAttachError(ze::base::ipc::IPCDecoder& decoder) override;
    void onEmptyResponse(ze::base::ipc::IPCDecoder& decoder) override;
    void onResponse(ze::base::ipc::IPCDecoder& decoder) override;

private:
    mutable std::mutex m_Mutex;
    std::vector<Positioning::PosResult> m_Results;
    std::atomic<bool> m_Attached{false};
    std::atomic<int> m_BadEvents{0};
};

}  // namespace ze::test
