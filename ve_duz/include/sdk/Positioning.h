#pragma once

// Positioning: the SDK object of the positioning service, the one thing the
// library's exported entry ze_sdk_createPositioning hands out. Beside the
// application operations (sdk/ZeApplication.h) it gives the host
// sensor-data objects to feed its vehicle's samples into, and takes the
// host's persistence object, in which the service then keeps its learned
// states.
//
// The object lives at one address for the life of the process. Release
// ends what it holds (a running deployment is finished, drained and
// stopped without a save); a second Release answers 1, and the next
// ze_sdk_createPositioning starts afresh on the same object.
//
// Threads: one host thread at a time; SetPersistence from any thread.
//
// Example (a host that loads the library):
//   void* library = dlopen("libve_duz_sh.so", RTLD_NOW | RTLD_LOCAL);
//   auto create = reinterpret_cast<ze::sdk::CreatePositioning>(dlsym(library, "ze_sdk_createPositioning"));
//   ze::sdk::Positioning* positioning = create();
//   positioning->Init({"--config=/etc/ve_duz/ve_duz.ini"});
//   positioning->SetPersistence(&myPersistence);
//   if (positioning->Start() == 0) {
//       ze::sdk::com::vossen::druvel::pos::SensorData* sensors = positioning->GetSensorData();
//       ...                              // sensors->SetGps(fix, token), ...
//       sensors->Release();
//       (void)positioning->Stop();
//   }
//   (void)positioning->Release();

#include "sdk/ZeApplication.h"

namespace ze::sdk::com::vossen::druvel::common {
class Persistence;
}
namespace ze::sdk::com::vossen::druvel::pos {
class SensorData;
}

namespace ze::sdk {

class Positioning : public ZeApplication {
public:
    // A new sensor-data object of the running deployment (one per call),
    // which the host ends with its Release; null while no deployment with
    // a sensor-data provider runs.
    virtual com::vossen::druvel::pos::SensorData* GetSensorData() = 0;
    // The host's persistence object (null: none), kept for every later
    // deployment and handed at once to a running one; 1.
    virtual int SetPersistence(com::vossen::druvel::common::Persistence* persistence) = 0;

protected:
    ~Positioning() override = default;
};

// The type of the exported entry, for dlsym.
using CreatePositioning = Positioning* (*)();

}  // namespace ze::sdk

// The library's one entry: the process's positioning object, made on the
// first call.
extern "C" ze::sdk::Positioning* ze_sdk_createPositioning();
