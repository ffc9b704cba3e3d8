/*
 * Describes the positioning service's IPC interface: one event and six requests, each with a
 * number and the items of its payload. The constructor fills the descriptions once, and the single
 * shared instance is what PositioningServer compares packets with and encodes its event from.
 */
#include "Positioning/PositioningIPCDescription.h"

#include "positioning/Base.pb.h"
#include "positioning/Positioning.pb.h"
#include "positioning/Sensors.pb.h"

namespace ze::funit::positioning {

const PositioningIPCDescription& PositioningIPCDescription::instance() {
    // Never destroyed: a transport thread may still compare packets with it
    // while the process exits.
    static const PositioningIPCDescription* const s_Instance = new PositioningIPCDescription();
    return *s_Instance;
}

PositioningIPCDescription::PositioningIPCDescription()
    : m_EventPosResult("eventPosResult", 0),
      m_RequestSetDefaultPosition("requestSetDefaultPosition", 1),
      m_SetSensorsInstPos("setSensorsInstPos", 2),
      m_SetPosition("setPosition", 3),
      m_SetLinkPosition("setLinkPosition", 4),
      m_SetLaneChange("setLaneChange", 5),
      m_SetEtcData("setEtcData", 6) {
    m_EventPosResult.addMessage(&Positioning::PosResult::default_instance());
    addEvent(m_EventPosResult);

    // Longitude, latitude and heading, in the order in which PositioningServer::dispatch reads
    // them.
    for (int i = 0; i < 3; ++i) {
        m_RequestSetDefaultPosition.addParameter(IPC::DataDescription::TYPE_DOUBLE);
    }
    m_SetSensorsInstPos.addMessage(&Sensors::InstallationPosition::default_instance());
    m_SetPosition.addMessage(&Base::Position::default_instance());
    // The heading follows the position message; dispatch reads the items in this order, so
    // swapping the two would break decoding.
    m_SetPosition.addParameter(IPC::DataDescription::TYPE_DOUBLE);
    m_SetLinkPosition.addMessage(&Positioning::LinkPosition::default_instance());
    m_SetLaneChange.addMessage(&Sensors::LaneChange::default_instance());
    m_SetEtcData.addMessage(&Sensors::EtcData::default_instance());
    // Requests are registered after their items have been added, so the list receives complete
    // descriptions.
    for (const ze::base::ipc::RequestDescription* request :
         {&m_RequestSetDefaultPosition, &m_SetSensorsInstPos, &m_SetPosition, &m_SetLinkPosition, &m_SetLaneChange,
          &m_SetEtcData}) {
        addRequest(*request);
    }
}

}  // namespace ze::funit::positioning
