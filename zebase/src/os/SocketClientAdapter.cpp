/*
 * Creates client adapters in their Boost form with the default limit on pending writes, and
 * registers a SocketClient as its adapter's listener.
 */
#include "os/SocketClientAdapter.h"

#include "os/BoostSocketClientAdapter.h"

namespace ze::base::os {

SocketClientAdapter::~SocketClientAdapter() = default;

boost::shared_ptr<SocketClientAdapter> SocketClientAdapter::create(const std::type_info& owner, const char* host,
                                                                   uint16_t port) {
    return BoostSocketClientAdapter::create(owner, host, port, BoostSocketClientAdapter::kDefaultMaxPendingWrites);
}

SocketClient::SocketClient(const boost::shared_ptr<SocketClientAdapter>& adapter) : m_Adapter(adapter) {
    if (m_Adapter) {
        m_Adapter->setListener(this);
    }
}

// Does not withdraw the listener; SocketStreamClient does that in its own destructor.
SocketClient::~SocketClient() = default;

}  // namespace ze::base::os
