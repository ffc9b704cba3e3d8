#pragma once

#include <boost/shared_ptr.hpp>

#include "os/ServerStream.h"
#include "os/SocketServerAdapter.h"

namespace ze::base::os {

// Joins a server adapter to a byte-stream receiver (an IPC server) and is
// that receiver's sender. Once stopped it drops received bytes and sends
// nothing; arrivals and ends are still passed on.
class SocketStreamServer : public SocketServer, public IServerStreamSender {
public:
    // Builds the listener and starts the adapter's event loop; an empty
    // pointer when there is no adapter.
    static boost::shared_ptr<SocketStreamServer> create(const boost::shared_ptr<SocketServerAdapter>& adapter,
                                                        IServerStreamReceiver* receiver);

    SocketStreamServer(const boost::shared_ptr<SocketServerAdapter>& adapter, IServerStreamReceiver* receiver);
    // Stops the adapter, so that its loop never calls a listener that is gone.
    ~SocketStreamServer() override;

    void onReceive(int clientId, const char* data, size_t length) override;
    void onClientConnected(int clientId) override;
    void onClientDisconnected(int clientId) override;
    // Sets the stopped flag, then stops the adapter (the listener's and the
    // sender's stop alike).
    void stop() override;

    // The adapter's write and writeAnswer.
    void send(uint32_t clientId, const char* data, size_t length) override;
    void sendAnswer(uint32_t clientId, const char* data, size_t length) override;

private:
    IServerStreamReceiver* m_Receiver;
};

}  // namespace ze::base::os
