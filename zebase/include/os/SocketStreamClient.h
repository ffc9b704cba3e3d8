#pragma once

#include <boost/shared_ptr.hpp>

#include "os/ClientStream.h"
#include "os/SocketClientAdapter.h"

namespace ze::base::os {

// Joins a client adapter to a byte-stream receiver (an IPC client) and is
// that receiver's sender. The receiver's stop (through this sender) stops the
// adapter; the listener also detaches itself on destruction.
class SocketStreamClient : public SocketClient, public IClientStreamSender {
public:
    // When the adapter is connected already, the receiver hears of it at once.
    SocketStreamClient(const boost::shared_ptr<SocketClientAdapter>& adapter, IClientStreamReceiver* receiver);
    ~SocketStreamClient() override;

    void onReceive(const char* data, size_t length) override;
    void onConnected() override;
    void onDisconnected() override;

    // The adapter's write; false without adapter.
    bool send(const char* data, size_t length) override;
    // Stops the adapter when it runs (its owner does not stop it again) and
    // detaches from it, so that nothing reaches the receiver any more.
    void stop() override;

private:
    IClientStreamReceiver* m_Receiver;
};

}  // namespace ze::base::os
