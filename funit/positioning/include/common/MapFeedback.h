#pragma once

// MapFeedback: what the map matcher tells the dead reckoning after each
// match: where on the best candidate link the vehicle was matched, that
// link's heading there, and how much the match is to be trusted. The map
// matcher fills it, the positioning worker hands it to the engine, and the
// engine marks it consumed by setting the header status to 4. A match that
// gives no feedback leaves the header zero (status 0).
//
// Plain value; no lock (it travels under the worker's mutex).
//
// Example:
//   MapFeedback feedback;
//   feedback.m_Header = Header{matched.m_Timestamp, matched.m_Counter, MapFeedback::kFresh};
//   feedback.m_Position = best.getPoint();
//   feedback.m_LinkHeading = best.getLinkHeading();
//   engine.setMapFeedback(feedback);

#include "common/BaseRecords.h"
#include "geo/Wgs84.h"

namespace ze::funit::positioning {

struct MapFeedback {
    // Header statuses.
    static constexpr uint32_t kNone = 0;
    static constexpr uint32_t kFresh = 1;
    static constexpr uint32_t kConsumed = 4;

    // The matched result's timestamp and counter.
    Header m_Header;
    // On the best candidate link.
    ze::nav::geo::Wgs84 m_Position;
    // Degrees, of that link at the position.
    double m_LinkHeading = 0.0;
    bool m_InTunnel = false;
    bool m_SecondLink = false;
    // Percent.
    double m_DrMatchQuality = 0.0;
    // Metres over which the GNSS appraisal stays reduced.
    double m_ReduceGpsAppraise = 0.0;
    bool m_AdviceMute = false;
    // Percent.
    double m_GnssMatchQuality = 0.0;
};

}  // namespace ze::funit::positioning
