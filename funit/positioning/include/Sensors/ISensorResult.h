#pragma once

// ISensorResult: where sensor samples are delivered, one operation per kind
// of Sensors message; the positioning worker implements it, the sensor
// service client (SensorClient) calls it. Each call carries one sample,
// valid for the duration of the call.
//
// Threads: the caller's (the sensor client's transport thread); the
// implementation guards itself.
//
// Example:
//   class Worker : public ISensorResult {
//       void setGps(const Sensors::Gps& gps) override { ... }
//       ...
//   };
//   SensorClient client(host, port, &worker);

#include "positioning/Sensors.pb.h"

namespace ze::funit::positioning {

class ISensorResult {
public:
    virtual ~ISensorResult() = default;

    virtual void setGps(const Sensors::Gps& gps) = 0;
    virtual void setOdometer(const Sensors::Odometer& odometer) = 0;
    virtual void setAngularVelocity(const Sensors::AngularVelocity& angularVelocity) = 0;
    virtual void setAcceleration(const Sensors::Acceleration& acceleration) = 0;
    virtual void setBarometer(const Sensors::Barometer& barometer) = 0;
    virtual void setTemperatur(const Sensors::Temperatur& temperatur) = 0;
    virtual void setMagneticField(const Sensors::MagneticField& magneticField) = 0;
    virtual void setCan(const Sensors::Can& can) = 0;
    virtual void setInstallationPosition(const Sensors::InstallationPosition& installationPosition) = 0;
    virtual void setExtSpeed(const Sensors::ExtSpeed& extSpeed) = 0;
    virtual void setControl(const Sensors::Control& control) = 0;
    virtual void setUBloxADRInfo(const Sensors::UBloxADRInfo& info) = 0;
    virtual void setClamps(const Sensors::Clamps& clamps) = 0;
    virtual void setSeats(const Sensors::Seats& seats) = 0;
    virtual void setLights(const Sensors::Lights& lights) = 0;
    virtual void setWipers(const Sensors::Wipers& wipers) = 0;
    virtual void setFuel(const Sensors::Fuel& fuel) = 0;
    virtual void setSteering(const Sensors::Steering& steering) = 0;
    virtual void setEnvironment(const Sensors::Environment& environment) = 0;
};

}  // namespace ze::funit::positioning
