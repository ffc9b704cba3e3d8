#pragma once

// SensorDataProvider: the host's sensor-data objects on the positioning
// manager's internal SensorData interface. Each client (ClientImpl) is the
// SDK object a host feeds; every SDK call copies the host's record into the
// operation's argument and sends it as one request, and the outcome
// reaches the client's listeners with the host's token: the operation's
// Response for status 1, Error for 2, Cancelled for 0
// (fcallcpp/SimpleProvider.h has the machinery, its lifetimes and threads).
//
// Failure: a request that cannot be sent (the proxy has no target, the
// positioning manager's agent has stopped, the client is released) is
// dropped without any callback.
//
// Threads: the host calls a client from any thread; the record is copied
// before the call returns, so the host may reuse it at once. Answers run on
// the provider's agent.
//
// Example:
//   SensorDataProvider provider(proxy, model, agent);
//   ze::sdk::com::vossen::druvel::pos::SensorData* client = provider.createClient().get();
//   client->AddListener(&listener);
//   client->SetGps(fix, token);     // later: listener.SetGpsResponse(token)
//   client->Release();

#include <cstdint>
#include <string>
#include <vector>

#include "core/memory/ControlledPtr.h"
#include "fcallcpp/SimpleProvider.h"
#include "iface/mgr/com/vossen/druvel/pos/SensorData.h"
#include "sdk/com/vossen/druvel/pos/SensorData.h"

namespace ze::iface::adaptor::fcallcpp::com::vossen::druvel::pos {

class SensorDataProvider final
    : public SimpleProvider<::ze::iface::mgr::com::vossen::druvel::pos::SensorData,
                            ::ze::sdk::com::vossen::druvel::pos::SensorData> {
public:
    using SimpleProvider::SimpleProvider;

    class ClientImpl final : public Client<ClientImpl> {
    public:
        using Client::Client;

        void DataProviderVersion(uint32_t major, uint32_t minor, uint32_t patch, uint32_t day, uint32_t month,
                                 uint32_t year, const std::string& provider, void* token) override {
            request<Mgr::DataProviderVersionOp, &Listener::DataProviderVersionResponse,
                    &Listener::DataProviderVersionError, &Listener::DataProviderVersionCancelled>(
                Mgr::DataProviderVersionArg{major, minor, patch, day, month, year, provider}, token);
        }
        void SetDeadReckoning(const ::ze::sdk::com::vossen::druvel::pos::DeadReckoningSample& sample,
                              void* token) override {
            request<Mgr::SetDeadReckoningOp, &Listener::SetDeadReckoningResponse, &Listener::SetDeadReckoningError,
                    &Listener::SetDeadReckoningCancelled>(sample, token);
        }
        void SetGps(const ::ze::sdk::com::vossen::druvel::pos::GpsSample& sample, void* token) override {
            request<Mgr::SetGpsOp, &Listener::SetGpsResponse, &Listener::SetGpsError, &Listener::SetGpsCancelled>(
                sample, token);
        }
        void SetOdometer(const ::ze::sdk::com::vossen::druvel::pos::OdometerSample& sample, void* token) override {
            request<Mgr::SetOdometerOp, &Listener::SetOdometerResponse, &Listener::SetOdometerError,
                    &Listener::SetOdometerCancelled>(sample, token);
        }
        void SetAcceleration(const ::ze::sdk::com::vossen::druvel::pos::AccelerationSample& sample,
                             void* token) override {
            request<Mgr::SetAccelerationOp, &Listener::SetAccelerationResponse, &Listener::SetAccelerationError,
                    &Listener::SetAccelerationCancelled>(sample, token);
        }
        void SetAngularVelocity(const ::ze::sdk::com::vossen::druvel::pos::AngularVelocitySample& sample,
                                void* token) override {
            request<Mgr::SetAngularVelocityOp, &Listener::SetAngularVelocityResponse,
                    &Listener::SetAngularVelocityError, &Listener::SetAngularVelocityCancelled>(sample, token);
        }
        void SetCameraBasedLaneInfo(const std::vector<::ze::sdk::com::vossen::druvel::pos::LaneItem>& lanes,
                                    const ::ze::sdk::com::vossen::druvel::pos::LaneInfo& info,
                                    void* token) override {
            request<Mgr::SetCameraBasedLaneInfoOp, &Listener::SetCameraBasedLaneInfoResponse,
                    &Listener::SetCameraBasedLaneInfoError, &Listener::SetCameraBasedLaneInfoCancelled>(
                Mgr::SetCameraBasedLaneInfoArg{lanes, info}, token);
        }

        void detach() override {}
    };

    core::memory::ControlledPtr<ClientBase> createClient() override { return makeClient<ClientImpl>(); }
};

}  // namespace ze::iface::adaptor::fcallcpp::com::vossen::druvel::pos
