#pragma once

// MpdConfig: the simple manager (factory "MpdConfig") that tells the
// deployment's virtual-file manager where its consumers connect. While the
// deployment wires its managers it reads the consumer port from section
// "Positioning", key "MpdConsumerPort", or, when that is missing or 0, from
// section "MPD", same key; the port 32099 becomes 32098 (another service of
// the machine has the first), and 0 means no consumer server. It publishes
// its own MpdConfiguration as a pointer that passes no ownership; proxy
// ports stay empty.
//
// The factory registers itself while the library's static objects are
// initialised, after the SDK adaptors' factories.
//
// Threads: publish on the thread that runs the deployment.
//
// Example (a deploy script):
//   {"Instances": [{"Name": "MpdConfig"}, {"Name": "MpdManager"}, ...]}

#include <cstdint>
#include <string>

#include "application/Manager.h"
#include "application/ManagerFactory.h"
#include "mpd/MpdConfiguration.h"

namespace ze::pos {

class MpdConfig final : public app::manager::Common {
public:
    // The port that was refused to us, and the one taken instead.
    static constexpr uint16_t kTakenPort = 32099;
    static constexpr uint16_t kOwnPort = 32098;

    MpdConfig() = default;

    void publish(PublicationList& publications) override;

    // What the last publish read.
    const mgr::mpd::MpdConfiguration& configuration() const { return m_Configuration; }

    // The consumer port of the process-wide configuration, as publish reads it.
    static uint16_t consumerPort();

private:
    mgr::mpd::MpdConfiguration m_Configuration;
};

class ManagerFactoryMpdConfig final : public app::manager::SimpleManagerFactory<MpdConfig> {
public:
    std::string name() const override { return "MpdConfig"; }
};

}  // namespace ze::pos
