#pragma once

// The sensor-data object a host feeds its vehicle samples into. The host
// gets one from the positioning object (one per call); every operation
// takes the host's own request token last and returns at once. The outcome
// of each request reaches every listener of that object as one callback
// with the token: the response (the sample was accepted), the error (it
// could not be handed on) or the cancellation. A request that cannot reach
// the positioning service at all is dropped without any callback.
//
// Listener callbacks are queued per listener and delivered by
// DispatchNotification. NotificationsPending tells a listener that it has
// something queued; its default delivers everything at once on the thread
// that queued it. A host that wants the callbacks on a thread of its own
// overrides it and calls DispatchNotification from there until it answers
// false.
//
// Neither side deletes the other's objects: the host ends this object with
// Release, and its listeners stay the host's.
//
// Threads: operations, AddListener, RemoveListener and DispatchNotification
// from any thread.
//
// Example:
//   class Listener : public SensorData::IListener {
//       void SetGpsResponse(void* token) override { accepted(token); }
//       void SetGpsError(void* token) override { rejected(token); }
//   };
//   SensorData* sensors = positioning->GetSensorData();
//   sensors->AddListener(&listener);
//   sensors->SetGps(fix, &myToken);
//   ...
//   sensors->RemoveListener(&listener);
//   sensors->Release();

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/com/vossen/druvel/pos/SensorDataTypes.h"

namespace ze::sdk::com::vossen::druvel::pos {

namespace detail {

class ISensorData {
public:
    // Per operation, in operation order: response, error, cancellation.
    class IListener {
    public:
        virtual void DataProviderVersionResponse(void* /*token*/) {}
        virtual void DataProviderVersionError(void* /*token*/) {}
        virtual void DataProviderVersionCancelled(void* /*token*/) {}
        virtual void SetDeadReckoningResponse(void* /*token*/) {}
        virtual void SetDeadReckoningError(void* /*token*/) {}
        virtual void SetDeadReckoningCancelled(void* /*token*/) {}
        virtual void SetGpsResponse(void* /*token*/) {}
        virtual void SetGpsError(void* /*token*/) {}
        virtual void SetGpsCancelled(void* /*token*/) {}
        virtual void SetOdometerResponse(void* /*token*/) {}
        virtual void SetOdometerError(void* /*token*/) {}
        virtual void SetOdometerCancelled(void* /*token*/) {}
        virtual void SetAccelerationResponse(void* /*token*/) {}
        virtual void SetAccelerationError(void* /*token*/) {}
        virtual void SetAccelerationCancelled(void* /*token*/) {}
        virtual void SetAngularVelocityResponse(void* /*token*/) {}
        virtual void SetAngularVelocityError(void* /*token*/) {}
        virtual void SetAngularVelocityCancelled(void* /*token*/) {}
        virtual void SetCameraBasedLaneInfoResponse(void* /*token*/) {}
        virtual void SetCameraBasedLaneInfoError(void* /*token*/) {}
        virtual void SetCameraBasedLaneInfoCancelled(void* /*token*/) {}

    protected:
        ~IListener() = default;
    };

    virtual void DataProviderVersion(uint32_t major, uint32_t minor, uint32_t patch, uint32_t day, uint32_t month,
                                     uint32_t year, const std::string& provider, void* token) = 0;
    virtual void SetDeadReckoning(const DeadReckoningSample& sample, void* token) = 0;
    virtual void SetGps(const GpsSample& sample, void* token) = 0;
    virtual void SetOdometer(const OdometerSample& sample, void* token) = 0;
    virtual void SetAcceleration(const AccelerationSample& sample, void* token) = 0;
    virtual void SetAngularVelocity(const AngularVelocitySample& sample, void* token) = 0;
    virtual void SetCameraBasedLaneInfo(const std::vector<LaneItem>& lanes, const LaneInfo& info, void* token) = 0;

protected:
    ~ISensorData() = default;
};

}  // namespace detail

class SensorData : public detail::ISensorData {
public:
    class IListener : public detail::ISensorData::IListener {
    public:
        virtual void ServiceAvailable(SensorData* /*object*/) {}
        virtual void ServiceUnavailable(SensorData* /*object*/) {}
        virtual void NotificationsPending(SensorData* object) {
            while (object->DispatchNotification(this)) {
            }
        }

    protected:
        ~IListener() = default;
    };

    // Ends the host's use of the object; the base does nothing.
    virtual void Release() {}
    // False when the listener is registered already.
    virtual bool AddListener(IListener* listener) = 0;
    // False when the listener is not registered.
    virtual bool RemoveListener(IListener* listener) = 0;
    // Delivers the listener's oldest queued callback; true while more wait.
    virtual bool DispatchNotification(IListener* /*listener*/) { return false; }

protected:
    ~SensorData() = default;
};

}  // namespace ze::sdk::com::vossen::druvel::pos
