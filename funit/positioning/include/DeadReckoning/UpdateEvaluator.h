#pragma once

// UpdateEvaluator: delays the GNSS measurements of the dead-reckoning
// engine. Every fix is stored with the engine's result of that moment; a
// measurement is made not with the newest fix but with the oldest stored
// one, once enough records or enough distance lie behind it, and only when
// its offset from the dead-reckoned track is plausible. Every filter
// correction between storing and use shifts the stored results along, so
// old records stay comparable with the corrected track.
//
// The queue widens as evaluations succeed: after reset one record is
// enough; every accepted evaluation at speed raises the record count by
// 0.1 up to the size limit (calibration update_queue_size), and a stored
// span beyond the mileage limit (update_queue_milage, at most 1000 m) cuts
// it short. The owning engine supplies its current calibration and its
// plausibility test of an offset and a heading change.
//
// Threads: the engine's, under the worker's mutex; no lock.
//
// Example:
//   evaluator.addRecord(forward, engineResult, fix, usable);
//   double distance, heading, lateral, longitudinal;
//   while (evaluator.evaluate(engineHeadingRad, distance, heading, lateral, longitudinal)) {
//       if (evaluator.isLastUsable()) { ...measurement... }
//   }

#include <cstdint>
#include <deque>

#include "common/FuzzyValue.h"
#include "geo/Wgs84.h"
#include "log/Context.h"
#include "positioning/Positioning.pb.h"
#include "positioning/Sensors.pb.h"

namespace ze::funit::positioning {

class DeadReckoningBase;

class UpdateEvaluator {
public:
    struct UpdateRecord {
        double m_Total = 0.0;  // metres, up to and including this record
        double m_Step = 0.0;   // metres since the previous record
        bool m_Forward = true;
        Positioning::DeadReckoning m_Result;
        Sensors::Gps m_Fix;
        bool m_Usable = false;
    };

    // Not owned; must outlive the evaluator.
    explicit UpdateEvaluator(const DeadReckoningBase* engine);
    UpdateEvaluator(const UpdateEvaluator&) = delete;
    UpdateEvaluator& operator=(const UpdateEvaluator&) = delete;
    virtual ~UpdateEvaluator();

    // Drops the records and the heading stability; takes the limits from
    // the engine's calibration. Logs "MilageLimit=%u SizeLimit=%u".
    void reset();
    void addRecord(bool forward, const Positioning::DeadReckoning& result, const Sensors::Gps& fix, bool usable);
    // Consumes records from the oldest until one passes; false when none
    // is due or none passed. headingOffset (degrees) is 0 until the GNSS
    // heading has been steady; lateral (right) and longitudinal (forward)
    // offsets in metres in the frame of `heading` (radians).
    [[nodiscard]] bool evaluate(double heading, double& distance, double& headingOffset, double& lateral,
                                double& longitudinal);
    // Stored distance, metres.
    double getSpan() const;
    // Radians.
    void beginCorrection(const ze::nav::geo::Wgs84& position, double heading);
    void applyCorrection(const ze::nav::geo::Wgs84& position, double heading);

    bool isLastUsable() const { return m_LastUsable; }
    const std::deque<UpdateRecord>& getRecords() const { return m_Records; }
    uint32_t getMileageLimit() const { return m_MileageLimit; }
    uint32_t getSizeLimit() const { return m_SizeLimit; }
    double getCurrentSizeLimit() const { return m_CurrentSizeLimit; }
    const FuzzyValue& getHeadingStability() const { return m_HeadingStability; }

    // The latency-corrected position or heading when the fix carries one.
    static const Base::Position& getGnssPosition(const UpdateRecord& record);
    static double getGnssHeading(const UpdateRecord& record);

private:
    const DeadReckoningBase* m_Engine;
    ze::base::log::ContextStandard m_Log;
    uint32_t m_MileageLimit = 0;
    uint32_t m_SizeLimit = 1;
    double m_CurrentSizeLimit = 1.0;
    uint32_t m_CurrentSizeLimitWhole = 1;
    std::deque<UpdateRecord> m_Records;
    double m_Total = 0.0;
    uint32_t m_LastFixTime = 0;
    double m_LastMileage = 0.0;
    FuzzyValue m_HeadingStability{0.0, 3.0};
    double m_PreviousFixHeading = -1.0;
    double m_HeadingBeforeCorrection = 0.0;
    ze::nav::geo::Wgs84 m_PositionBeforeCorrection;
    bool m_LastUsable = false;
};

}  // namespace ze::funit::positioning
