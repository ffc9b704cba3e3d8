/*
 * Builds the consumer's MPD settings from the process-wide configuration: publish stores the port
 * in a member and hands out a bare pointer to it, so the manager must outlive the readers of that
 * pointer.
 */
#include "pos/MpdConfig.h"

#include <boost/make_shared.hpp>

#include "application/Conjunction.h"
#include "config/Configuration.h"
#include "core/memory/ControlledPtr.h"

namespace ze::pos {

uint16_t MpdConfig::consumerPort() {
    using base::config::Configuration;
    uint16_t port = Configuration::getSection("Positioning").getValue("MpdConsumerPort").getUInt16(0, 0);
    if (port == 0) {
        port = Configuration::getSection("MPD").getValue("MpdConsumerPort").getUInt16(0, 0);
    }
    // Applies to a port from either section; 32099 under "MPD" also becomes 32098.
    return port == kTakenPort ? kOwnPort : port;
}

void MpdConfig::publish(PublicationList& publications) {
    m_Configuration.serverPort = consumerPort();
    app::manager::publishConjunction(
        publications, boost::make_shared<app::manager::PointerConjunction<mgr::mpd::MpdConfiguration>>(
                          core::memory::ControlledPtr<mgr::mpd::MpdConfiguration>::unmanaged(&m_Configuration),
                          std::string()));
}

}  // namespace ze::pos
