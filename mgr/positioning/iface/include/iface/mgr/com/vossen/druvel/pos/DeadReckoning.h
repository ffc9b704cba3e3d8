#pragma once

// DeadReckoning: the internal interface on which the positioning manager
// offers its results. The attribute DeadReckoningData carries the flat
// record of every positioning result (Positioning/DeadReckoningData.h): a
// subscriber receives the latest record at sign-in, all zeros before the
// first result, then every later one. GetData answers the stored
// dead-reckoning position (longitude, latitude, heading in degrees), that is
// the state as restored or as last saved, not the engine's live position;
// status 2 once the manager is finishing.
//
// Threads: the operation and the sign-in and sign-out run on the
// implementation's agent; values reach a subscriber as jobs on its own agent
// (comm/Callback.h).
//
// Example (the implementation, with a comm::detail::SubscriberList):
//   void DeadReckoningDataSignIn(DeadReckoningDataAttr::Registration r) override {
//       m_Subscribers.add(r, m_Latest);
//   }
//   void DeadReckoningDataSignOut(DeadReckoningDataAttr::Registration r) override {
//       (void)m_Subscribers.remove(r);
//   }

#include "Positioning/DeadReckoningData.h"
#include "comm/Interface.h"

namespace ze::iface::mgr::com::vossen::druvel::pos {

class DeadReckoning : public ze::comm::Interface {
public:
    using DeadReckoningData = ze::funit::positioning::DeadReckoningData;

    struct GetDataArg {};
    struct GetDataRes {
        double longitude = 0.0;
        double latitude = 0.0;
        double heading = 0.0;
    };
    struct GetDataOp : Operation<GetDataArg, GetDataRes> {
        static void invoke(DeadReckoning& target, Call<GetDataOp> call) { target.GetData(call); }
    };

    using DeadReckoningDataStatus = DeadReckoningData;
    struct DeadReckoningDataAttr : Attribute<DeadReckoningDataStatus> {
        static void signIn(DeadReckoning& target, Registration registration) {
            target.DeadReckoningDataSignIn(registration);
        }
        static void signOut(DeadReckoning& target, Registration registration) {
            target.DeadReckoningDataSignOut(registration);
        }
    };

    virtual void GetData(Call<GetDataOp> call) = 0;
    virtual void DeadReckoningDataSignIn(DeadReckoningDataAttr::Registration registration) = 0;
    virtual void DeadReckoningDataSignOut(DeadReckoningDataAttr::Registration registration) = 0;

protected:
    ~DeadReckoning() = default;
};

}  // namespace ze::iface::mgr::com::vossen::druvel::pos
