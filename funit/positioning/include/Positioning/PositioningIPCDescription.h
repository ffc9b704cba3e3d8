#pragma once

// PositioningIPCDescription: the positioning service that the worker offers
// on its TCP port. One event and six requests; the requests have no answer
// items, and one the server handles gets no reply at all:
//
//   event 0    "eventPosResult"            Positioning.PosResult
//   request 1  "requestSetDefaultPosition" double longitude, double latitude, double heading (degrees)
//   request 2  "setSensorsInstPos"         Sensors.InstallationPosition
//   request 3  "setPosition"               Base.Position, double heading (degrees)
//   request 4  "setLinkPosition"           Positioning.LinkPosition
//   request 5  "setLaneChange"             Sensors.LaneChange
//   request 6  "setEtcData"                Sensors.EtcData
//
// One object for the process, built on first use and read-only afterwards.
//
// Threads: any, once built.
//
// Example:
//   const PositioningIPCDescription& service = PositioningIPCDescription::instance();
//   ze::base::ipc::IPCEncoder request(service.m_SetPosition, 0);

#include "ipc/IPCDescription.h"

namespace ze::funit::positioning {

class PositioningIPCDescription : public ze::base::ipc::IPCDescription {
public:
    static const PositioningIPCDescription& instance();

    ze::base::ipc::EventDescription m_EventPosResult;
    ze::base::ipc::RequestDescription m_RequestSetDefaultPosition;
    ze::base::ipc::RequestDescription m_SetSensorsInstPos;
    ze::base::ipc::RequestDescription m_SetPosition;
    ze::base::ipc::RequestDescription m_SetLinkPosition;
    ze::base::ipc::RequestDescription m_SetLaneChange;
    ze::base::ipc::RequestDescription m_SetEtcData;

private:
    PositioningIPCDescription();
};

}  // namespace ze::funit::positioning
