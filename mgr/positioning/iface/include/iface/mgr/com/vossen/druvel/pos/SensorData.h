#pragma once

// SensorData: the internal interface through which the host's vehicle
// samples reach the positioning manager. The SDK sensor-data provider turns
// every call of a host's sensor-data object into one request here; the
// positioning manager implements the seven operations on its service agent,
// converts each sample into its positioning message, hands it to the
// worker and completes the call.
//
// The argument records of the five samples are the host's own records
// (sdk/com/vossen/druvel/pos/SensorDataTypes.h), so the provider copies a
// sample whole and the manager converts it with the converters of
// mgr/pos/IfSensors.h as it is. The provider version and the camera's lane
// information have records of their own. No result carries a field: the
// call status is the answer, 1 when the sample reached the worker, 2 when it
// could not be handed on (no worker yet), 0 cancelled.
//
// Threads: the operations run on the implementation's agent, one at a time;
// outcomes come back on the caller's (comm/Callback.h).
//
// Example (the implementation):
//   void SetGps(Call<SetGpsOp> call) override {
//       Positioning::SensorData message;
//       if (m_Worker && ze::mgr::pos::convertGps(call.argument(), message)) {
//           m_Worker->setSensorData(message);
//           call.respond();
//       } else {
//           call.fail();
//       }
//   }

#include <cstdint>
#include <string>
#include <vector>

#include "comm/Interface.h"
#include "sdk/com/vossen/druvel/pos/SensorDataTypes.h"

namespace ze::iface::mgr::com::vossen::druvel::pos {

class SensorData : public ze::comm::Interface {
public:
    struct DataProviderVersionArg {
        uint32_t major = 0;
        uint32_t minor = 0;
        uint32_t patch = 0;
        uint32_t day = 0;
        uint32_t month = 0;
        uint32_t year = 0;
        std::string provider;  // the name of the host's data provider
    };
    struct DataProviderVersionRes {};

    using SetDeadReckoningArg = ze::sdk::com::vossen::druvel::pos::DeadReckoningSample;
    struct SetDeadReckoningRes {};

    using SetGpsArg = ze::sdk::com::vossen::druvel::pos::GpsSample;
    struct SetGpsRes {};

    using SetOdometerArg = ze::sdk::com::vossen::druvel::pos::OdometerSample;
    struct SetOdometerRes {};

    using SetAccelerationArg = ze::sdk::com::vossen::druvel::pos::AccelerationSample;
    struct SetAccelerationRes {};

    using SetAngularVelocityArg = ze::sdk::com::vossen::druvel::pos::AngularVelocitySample;
    struct SetAngularVelocityRes {};

    // Carried, not read.
    struct SetCameraBasedLaneInfoArg {
        std::vector<ze::sdk::com::vossen::druvel::pos::LaneItem> lanes;
        ze::sdk::com::vossen::druvel::pos::LaneInfo info;
    };
    struct SetCameraBasedLaneInfoRes {};

    struct DataProviderVersionOp : Operation<DataProviderVersionArg, DataProviderVersionRes> {
        static void invoke(SensorData& target, Call<DataProviderVersionOp> call) { target.DataProviderVersion(call); }
    };
    struct SetDeadReckoningOp : Operation<SetDeadReckoningArg, SetDeadReckoningRes> {
        static void invoke(SensorData& target, Call<SetDeadReckoningOp> call) { target.SetDeadReckoning(call); }
    };
    struct SetGpsOp : Operation<SetGpsArg, SetGpsRes> {
        static void invoke(SensorData& target, Call<SetGpsOp> call) { target.SetGps(call); }
    };
    struct SetOdometerOp : Operation<SetOdometerArg, SetOdometerRes> {
        static void invoke(SensorData& target, Call<SetOdometerOp> call) { target.SetOdometer(call); }
    };
    struct SetAccelerationOp : Operation<SetAccelerationArg, SetAccelerationRes> {
        static void invoke(SensorData& target, Call<SetAccelerationOp> call) { target.SetAcceleration(call); }
    };
    struct SetAngularVelocityOp : Operation<SetAngularVelocityArg, SetAngularVelocityRes> {
        static void invoke(SensorData& target, Call<SetAngularVelocityOp> call) { target.SetAngularVelocity(call); }
    };
    struct SetCameraBasedLaneInfoOp : Operation<SetCameraBasedLaneInfoArg, SetCameraBasedLaneInfoRes> {
        static void invoke(SensorData& target, Call<SetCameraBasedLaneInfoOp> call) {
            target.SetCameraBasedLaneInfo(call);
        }
    };

    virtual void DataProviderVersion(Call<DataProviderVersionOp> call) = 0;
    virtual void SetDeadReckoning(Call<SetDeadReckoningOp> call) = 0;
    virtual void SetGps(Call<SetGpsOp> call) = 0;
    virtual void SetOdometer(Call<SetOdometerOp> call) = 0;
    virtual void SetAcceleration(Call<SetAccelerationOp> call) = 0;
    virtual void SetAngularVelocity(Call<SetAngularVelocityOp> call) = 0;
    virtual void SetCameraBasedLaneInfo(Call<SetCameraBasedLaneInfoOp> call) = 0;

protected:
    ~SensorData() = default;
};

}  // namespace ze::iface::mgr::com::vossen::druvel::pos
