/*
 * Builds the parts of the engine's state and holds the small calculations and checks that go with
 * them. The EngineState constructor passes the engine, the clock, the fuzzy-value log and the
 * callback on to the parts that need them. The remaining functions turn positions into
 * vehicle-frame offsets, combine the ratings of a fix and decide whether a position, sample or
 * match counts.
 */
#include "DeadReckoning/EngineState.h"

#include <cmath>
#include <utility>

#include "DeadReckoning/DeadReckoningBase.h"
#include "geo/Angles.h"

namespace ze::funit::positioning {

namespace {

// The "FuzzyValues" context: every fuzzy value of every engine logs
// through it. Quiet, since the values change with nearly every fix.
ze::base::log::Context& fuzzyValuesLog() {
    // Built on the first call and kept until the program ends, so the references that the fuzzy
    // values hold stay good when one engine goes.
    static ze::base::log::ContextStandard s_Log("FuzzyValues", ze::base::log::kQuietMask);
    return s_Log;
}
// Made during static initialisation, before any engine.
[[maybe_unused]] ze::base::log::Context& s_FuzzyValuesLog = fuzzyValuesLog();

}  // namespace

Positioning::Calibration_KalmanMeasurement& EngineCalibration::addKalmanRecord(
    Positioning::KalmanMeasurementType type) {
    Positioning::Calibration_KalmanMeasurement& record = *m_Current.add_kalman_measurements();
    record.set_type(type);
    return record;
}

void EngineCalibration::copyPitchFlags(const Positioning::Calibration& calibration) {
    m_PitchEvaluation = calibration.pitch_evaluation();
    m_Use3dGyroPitch = calibration.use_3d_gyro_pitch();
    m_DisableGyroTransformation = calibration.disable_gyro_transformation();
    m_DisableWheelTransformation = calibration.disable_wheel_transformation();
}

SensorIntake::SensorIntake(ze::base::os::Clock& clock) : m_SensorIntegrityLimiter(1000, clock) {}

void MotionState::offsetsFrom(const ze::nav::geo::LLA& other, double& lateral, double& longitudinal) const {
    using ze::nav::geo::kDegToRad;
    // Treats the earth as flat around m_Position, which fits short offsets. Degrees become metres
    // on a sphere, and east shrinks with the cosine of the latitude: at latitude 60 a degree of
    // longitude counts half as much as a degree of latitude.
    const double r = ze::nav::geo::Wgs84::kMeanRadius;
    const double east =
        (other.m_Longitude - m_Position.m_Longitude) * kDegToRad * std::cos(m_Position.m_Latitude * kDegToRad) * r;
    const double north = (other.m_Latitude - m_Position.m_Latitude) * kDegToRad * r;
    // Turns east and north by the heading, which runs clockwise from north. With heading pi/2
    // (east), a point 10 m to the east gives lateral 0 and longitudinal 10.
    lateral = east * std::cos(m_Heading) - north * std::sin(m_Heading);
    longitudinal = north * std::cos(m_Heading) + east * std::sin(m_Heading);
}

GnssAppraisal::GnssAppraisal(ze::base::log::Context& fuzzyLog)
    : m_HeadingStability(0.0, 20.0, &fuzzyLog, "GPS_HeadingStability"),
      m_HeadingStabilityLoose(0.0, 10.0, &fuzzyLog, "GPS_HeadingStability_Loose"),
      m_HeadingStabilityMiddle(0.0, 20.0, &fuzzyLog, "GPS_HeadingStability_Middle"),
      m_HeadingCoherentStabilityLoose(0.0, 10.0, &fuzzyLog, "GPS_HeadingCoherentStability_Loose"),
      m_Cn0Distance(1.0, 75.0, &fuzzyLog, "GPS_CN0_Distance"),
      m_Cn0Count(1.0, 5.0, &fuzzyLog, "GPS_CN0_Count"),
      m_Cn0(1.0, 1.0, &fuzzyLog, "GPS_CN0"),
      m_ResDistance(1.0, 75.0, &fuzzyLog, "GPS_RES_Distance"),
      m_ResCount(1.0, 5.0, &fuzzyLog, "GPS_RES_Count"),
      m_Res(1.0, 1.0, &fuzzyLog, "GPS_RES"),
      m_VelDistance(1.0, 75.0, &fuzzyLog, "GPS_VEL_Distance"),
      m_VelCount(1.0, 5.0, &fuzzyLog, "GPS_VEL_Count"),
      m_Vel(1.0, 1.0, &fuzzyLog, "GPS_VEL"),
      m_TrnDistanceLoose(1.0, 50.0, &fuzzyLog, "GNSS_TRN_Distance_Loose"),
      m_TrnDistanceStrict(1.0, 50.0, &fuzzyLog, "GNSS_TRN_Distance_Strict"),
      m_TrnCountLoose(1.0, 5.0, &fuzzyLog, "GNSS_TRN_Distance_Loose"),
      m_TrnCountStrict(1.0, 5.0, &fuzzyLog, "GNSS_TRN_Distance_Strict"),
      m_TrnLoose(1.0, 1.0, &fuzzyLog, "GNSS_TRN_Loose"),
      m_TrnStrict(1.0, 1.0, &fuzzyLog, "GNSS_TRN_Strict"),
      m_MatchQuality(0.0, 100.0, &fuzzyLog, "GPS_MatchQuality"),
      m_Pitch(1.0, 10.0, &fuzzyLog, "GNSS_PITCH") {}

FuzzyValue GnssAppraisal::quality() const {
    return m_Cn0 & m_Res & m_Vel & m_TrnLoose & m_Pitch;
}

GnssIntake::GnssIntake(const DeadReckoningBase* engine, ze::base::os::Clock& clock)
    : m_UpdateEvaluator(engine), m_AuditCN0(clock) {}

RestartDecision::RestartDecision(ze::base::log::Context& fuzzyLog)
    : m_GnssSpeedDiffCount(0.0, 10.0, &fuzzyLog, "GNSS_Speed_Diff_Count") {}

MapFeedbackAndSaving::MapFeedbackAndSaving(PersistencyRecommendationCallback callback)
    : m_PersistencyRecommendationCallback(std::move(callback)) {}

// Members are initialised in the order of their declaration, so m_FuzzyLog must stay declared
// before m_Appraisal and m_Restart, which receive it here.
EngineState::EngineState(const DeadReckoningBase* engine, PersistencyRecommendationCallback callback,
                         ze::base::os::Clock& clock)
    : m_Log(typeid(DeadReckoningBase)),
      m_FuzzyLog(fuzzyValuesLog()),
      m_Sensors(clock),
      m_Appraisal(m_FuzzyLog),
      m_Gnss(engine, clock),
      m_Restart(m_FuzzyLog),
      m_Feedback(std::move(callback)) {}

bool isSetPosition(const ze::nav::geo::LLA& position) {
    // Only both coordinates at 0 mean "not set"; a position on the equator or the prime meridian
    // still counts while its other coordinate differs from 0.
    return position.m_Latitude != 0.0 || position.m_Longitude != 0.0;
}

bool isSensorOriginAccepted(Sensors::Origin expected, Sensors::Origin origin) {
    // The wildcard works on the expected side only: a sample whose own origin is 0 does not pass
    // when another origin is expected.
    constexpr int kAnyOrigin = 0;
    return expected == kAnyOrigin || expected == origin;
}

bool isValidMatch(const Positioning::MapMatched& matched) {
    // Protobuf getters answer the default instance for a message field that was not set, so the
    // address shows a missing match.
    return &matched != &Positioning::MapMatched::default_instance() && matched.has_header() &&
           matched.header().status() == Base::STATUS_VALID;
}

}  // namespace ze::funit::positioning
