#pragma once

// SensorIPCDescription: the sensor service as its clients see it: one event,
// id 0 "eventSensor", whose one item is a Positioning.SensorData holding one
// sample.
//
// One object for the process, built on first use and read-only afterwards.
//
// Threads: any, once built.
//
// Example:
//   const SensorIPCDescription& service = SensorIPCDescription::instance();
//   client.attach(service.m_EventSensor);

#include "ipc/IPCDescription.h"

namespace ze::funit::positioning {

class SensorIPCDescription : public ze::base::ipc::IPCDescription {
public:
    static const SensorIPCDescription& instance();

    ze::base::ipc::EventDescription m_EventSensor;

private:
    SensorIPCDescription();
};

}  // namespace ze::funit::positioning
