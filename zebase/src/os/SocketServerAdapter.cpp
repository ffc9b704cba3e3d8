/*
 * Creates server adapters in their Boost form. The shorter create reads its options from the
 * "main" configuration section on each call and forwards to the longer one, which takes them from
 * the caller.
 */
#include "os/SocketServerAdapter.h"

#include "config/Configuration.h"
#include "os/BoostSocketServerAdapter.h"

namespace ze::base::os {

SocketServerOptions SocketServerOptions::fromConfiguration() {
    const config::Section main = config::Configuration::getSection("main");
    SocketServerOptions options;
    options.bindAddress =
        main.getString(BoostSocketServerAdapter::kBindAddressKey, BoostSocketServerAdapter::kDefaultBindAddress);
    options.transferMode = main.getString(BoostSocketServerAdapter::kTransferModeKey, options.transferMode);
    return options;
}

SocketServerAdapter::~SocketServerAdapter() = default;

boost::shared_ptr<SocketServerAdapter> SocketServerAdapter::create(const std::type_info& owner, uint16_t port,
                                                                   int queueLimit) {
    return create(owner, port, queueLimit, SocketServerOptions::fromConfiguration());
}

boost::shared_ptr<SocketServerAdapter> SocketServerAdapter::create(const std::type_info& owner, uint16_t port,
                                                                   int queueLimit, const SocketServerOptions& options) {
    return BoostSocketServerAdapter::create(owner, port, queueLimit, options);
}

// Only keeps the adapter; SocketStreamServer::create is what starts it.
SocketServer::SocketServer(const boost::shared_ptr<SocketServerAdapter>& adapter) : m_Adapter(adapter) {}

SocketServer::~SocketServer() = default;

// Only sets the flag; SocketStreamServer replaces this with a stop that also ends the adapter.
void SocketServer::stop() { m_Stopped = true; }

}  // namespace ze::base::os
