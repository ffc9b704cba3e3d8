#pragma once

// IPositioningService: what the positioning server asks of the positioning
// worker, one operation per request of the positioning service
// (PositioningIPCDescription), plus the publish request of a client that
// attached to the results. Every item of a request has been read whole
// before a call, and positions and headings are finite.
//
// Threads: called on the server's transport thread; the implementation
// guards itself.
//
// Example:
//   class Worker : public IPositioningService { ... };
//   PositioningServer server(&worker);

#include "geo/Wgs84.h"
#include "positioning/Base.pb.h"
#include "positioning/Positioning.pb.h"
#include "positioning/Sensors.pb.h"

namespace ze::funit::positioning {

class IPositioningService {
public:
    virtual ~IPositioningService() = default;

    // A client attached to "eventPosResult": the next step publishes a
    // result whatever the engine says.
    virtual void requestPublish() = 0;
    // "requestSetDefaultPosition": altitude 0.
    virtual void setDefaultPosition(const ze::nav::geo::Wgs84& position, float heading) = 0;
    // "setSensorsInstPos".
    virtual void setInstallationPosition(const Sensors::InstallationPosition& installationPosition) = 0;
    // "setPosition".
    virtual void setPosition(const Base::Position& position, float heading) = 0;
    virtual void setLinkPosition(const Positioning::LinkPosition& linkPosition) = 0;
    virtual void setLaneChange(const Sensors::LaneChange& laneChange) = 0;
    virtual void setEtcData(const Sensors::EtcData& etcData) = 0;
};

}  // namespace ze::funit::positioning
