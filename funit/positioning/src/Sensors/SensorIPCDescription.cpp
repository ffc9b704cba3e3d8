#include "Sensors/SensorIPCDescription.h"

#include "positioning/Positioning.pb.h"

namespace ze::funit::positioning {

const SensorIPCDescription& SensorIPCDescription::instance() {
    // Never destroyed: a transport thread may still compare packets with it
    // while the process exits.
    static const SensorIPCDescription* const s_Instance = new SensorIPCDescription();
    return *s_Instance;
}

SensorIPCDescription::SensorIPCDescription() : m_EventSensor("eventSensor", 0) {
    m_EventSensor.addMessage(&Positioning::SensorData::default_instance());
    addEvent(m_EventSensor);
}

}  // namespace ze::funit::positioning
