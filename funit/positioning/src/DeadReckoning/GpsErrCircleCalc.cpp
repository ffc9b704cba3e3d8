/*
 * Estimates how far a GNSS fix may be off by comparing the fixes with the engine's own speed and
 * mileage. For each fix, handleGps updates the histories, the distance ratios, the residuals and
 * the satellite counts, and derives three radii from them: one from the agreement with the engine,
 * one from a logarithmic formula and one from a table. The getters and fillErrorCircle answer from
 * the state that the last handleGps call left. kNoRadius stands for "no estimate".
 */
#include "DeadReckoning/GpsErrCircleCalc.h"

#include <algorithm>
#include <cmath>

#include "common/BaseConverter.h"
#include "geo/Angles.h"

namespace ze::funit::positioning {

namespace {

using ze::nav::geo::kDegToRad;

constexpr int kMaxSatellites = 31;
constexpr double kMultipathRadius = 10.0;
constexpr double kMinKeyFactorRadius = 10.0;

bool isSet(const ze::nav::geo::LLA& position) {
    return position.m_Latitude != 0 || position.m_Longitude != 0;
}

// Both bounds belong to the range, and NaN lies outside it.
bool inside(double ratio, double lower, double upper) {
    return ratio >= lower && ratio <= upper;
}

}  // namespace

GpsErrCircleCalc::GpsErrCircleCalc() : m_Log(typeid(GpsErrCircleCalc)) {}

GpsErrCircleCalc::~GpsErrCircleCalc() = default;

void GpsErrCircleCalc::handleGps(const Sensors::Gps& fix, double engineSpeed, double engineHeading,
                                 double engineMileage) {
    const Sensors::GpsBase& base = fix.gps_base();
    const int type = base.fix_type();
    const double speed = base.speed();
    const double heading = base.heading();
    const double hdop = (type == 2 || type == 3) ? fix.gps_quality().hdop() : 0.0;
    const double vdop = fix.gps_quality().vdop();
    // Combines the horizontal and vertical dilution: 3 and 4 give 5.
    const double dop3 = type == 3 ? std::sqrt(hdop * hdop + vdop * vdop) : 0.0;

    // Until the histories move down at the end, element 0 is the previous fix.
    bool stale = true;
    if (type == 3) {
        stale = false;
        m_Last3DFixTime = fix.header().timestamp();
    } else if (type == 2) {
        // A type 2 fix that repeats both speed and heading of the previous one is taken as old
        // data. Types other than 2 and 3 stay stale from the start.
        stale = speed == m_GnssSpeed[0] && heading == m_GnssHeading[0];
    }

    // The first sample has no earlier mileage to compare with, so its increment is 0 and not the
    // whole mileage so far.
    const double increment = m_SampleCount == 0 ? 0.0 : engineMileage - m_PreviousMileage;
    m_PreviousMileage = engineMileage;
    m_SampleCount = std::min(m_SampleCount + 1, kMaxSamples);

    // Must be read before element 0 is overwritten below, since a stale fix takes over the speed
    // of the one before.
    const double speedMs = (stale ? m_GnssSpeed[0] : speed) / 3.6;

    if (m_SampleCount < 2 || !stale) {
        m_CurrentPosition = BaseConverter::fromPosition(base.position());
    } else if (isSet(m_CurrentPosition)) {
        // While fixes are stale, the last position is carried on with the engine's distance and
        // heading, so the track has no gap when fresh fixes return.
        m_CurrentPosition.move(increment, engineHeading);
    }

    // From here on element 0 is the current fix, and element 1 still holds the previous one from
    // the last shift.
    m_Stale[0] = stale;
    m_PreviousEngineSpeed = m_EngineSpeed;
    m_EngineSpeed = engineSpeed;
    m_FixType[0] = type;
    m_GnssHeading[0] = heading;
    m_GnssSpeed[0] = speed;
    if (m_SampleCount < 2) {
        m_GnssDistance[0] = 0.0;
    } else {
        m_GnssDistance[0] = stale ? increment : m_CurrentPosition.distance(m_PreviousPosition);
    }
    m_GnssSpeedMs[0] = speedMs;
    m_MileageIncrement[0] = increment;

    // The ratios need the distances just stored. The steps after them build on each other: the
    // residuals set m_Standing and m_Multipath, and the satellite counts feed the key factor.
    m_Ratio4 = ratio(4);
    m_Ratio10 = ratio(10);

    updateResiduals(base, stale);

    m_LpaFix = false;
    if (!m_Standing) {
        // The product is negative when GNSS and engine disagree on speeding up or slowing down. A
        // change from 50 to 52 against one from 49 to 48 gives -2, so the fix is not steady.
        const bool steady = type == 3 && !stale && !m_Stale[1] && dop3 < 4 && speed >= 10 &&
                            (speed - m_GnssSpeed[1]) * (m_EngineSpeed - m_PreviousEngineSpeed) >= 0;
        m_LpaFix = steady || inside(m_Ratio4, 0.9, 1.1);
    }

    countSatellites(fix);
    updateKeyFactor(fix, stale, dop3, hdop);
    m_LpaRadius = lpaRadius(type, dop3, hdop);
    m_TableRadius = tableRadius(fix, type, dop3, hdop);

    m_Log.debug("[GpsErrCircleCalc::handleGps]: GpsECR=%f, LPAECR=%f, GpsECRbyKeyFactor=%f, multiPath=%d, LPAFix=%d",
                m_TableRadius, m_LpaRadius, m_KeyFactorRadius, m_Multipath ? 1 : 0, m_LpaFix ? 1 : 0);
    // Kept until the end, because the distance and the residual above both measure from the
    // previous position.
    m_PreviousPosition = m_CurrentPosition;
    shiftHistories();
}

double GpsErrCircleCalc::ratio(int intervals) const {
    // A stale fix takes its distance from the engine itself and would pull the ratio towards 1, so
    // one among the last three fixes voids it. The 0 answered instead lies outside the ranges
    // tested here.
    if (m_SampleCount < 2 || m_Stale[0] || m_Stale[1] || m_Stale[2]) {
        return 0.0;
    }
    // n samples have only n - 1 distances between them, so early on fewer intervals are summed
    // than asked for.
    const int n = std::min(intervals, m_SampleCount - 1);
    double gnss = 0.0;
    double engine = 0.0;
    for (int i = 0; i < n; ++i) {
        gnss += m_GnssDistance[i];
        engine += m_MileageIncrement[i];
    }
    // With hardly any engine distance the quotient says nothing; the large kNoRadius then keeps it
    // from passing as agreement. Otherwise, 42 m by GNSS over 40 m by the engine gives 1.05.
    if (std::fabs(engine) < 1e-4) {
        return kNoRadius;
    }
    const double q = gnss / engine;
    return q > kNoRadius ? kNoRadius : q;
}

void GpsErrCircleCalc::updateResiduals(const Sensors::GpsBase& base, bool stale) {
    if (stale) {
        // The speed of a stale fix is old, so the engine's speed alone decides.
        m_Standing = std::fabs(m_EngineSpeed) < 0.01;
    } else {
        m_Standing = base.speed() < 1 || std::fabs(m_EngineSpeed) < 0.01;
    }
    if (!stale && !m_Standing && !m_Stale[1] && isSet(m_CurrentPosition) && isSet(m_PreviousPosition)) {
        double east = 0.0;
        double north = 0.0;
        m_PreviousPosition.offsetTo(m_CurrentPosition, east, north);
        // Where speed and heading put the vehicle one second on.
        const double h = base.heading() * kDegToRad;
        const double v = m_GnssSpeedMs[0];
        // At 36 km/h and heading 90 the expected step is 10 m east; a measured step of 10 m east
        // and 1 m north leaves a residual of 1 m. This fits fixes one second apart.
        const double residual = std::hypot(east - v * std::sin(h), north - v * std::cos(h));
        std::copy_backward(m_Residuals.begin(), m_Residuals.end() - 1, m_Residuals.end());
        m_Residuals[0] = residual;
        m_ResidualCount = std::min(m_ResidualCount + 1, kResiduals);
    }
    // No radius is given before the window is full. After that, a stale fix or a standstill adds
    // nothing and the older residuals stay in use. The radius is twice their root mean square:
    // residuals of 3 m throughout give 6 m.
    if (m_ResidualCount == kResiduals) {
        double squares = 0.0;
        for (const double r : m_Residuals) {
            squares += r * r;
        }
        m_TrackResidualRadius = 2.0 * std::sqrt(squares / kResiduals);
    } else {
        m_TrackResidualRadius = kNoRadius;
    }
    // Written as a negation so that a NaN radius counts as multipath as well.
    m_Multipath = !(m_TrackResidualRadius <= kMultipathRadius);
}

void GpsErrCircleCalc::countSatellites(const Sensors::Gps& fix) {
    m_WeakSatellites = 0;
    m_StrongSatellites = 0;
    const auto& satellites = fix.gps_satellites().sat_info();
    int count = satellites.size();
    if (count > kMaxSatellites) {
        m_Log.error("[GpsErrCircleCalcByKeyFactor] Too many satelite information.");
        count = kMaxSatellites;
    }
    // The lowest elevation starts at the first used satellite above the
    // horizon, whatever its signal.
    double lowest = 0.0;
    for (int i = 0; i < count && lowest == 0; ++i) {
        if ((satellites[i].flags() & 1u) != 0) {
            lowest = satellites[i].elevation();
        }
    }
    double east = 0.0;
    double north = 0.0;
    int used = 0;
    for (int i = 0; i < count; ++i) {
        const Sensors::GpsSatellites::SatInfo& satellite = satellites[i];
        if ((satellite.flags() & 1u) == 0) {
            continue;
        }
        if (satellite.snr() == 0) {
            m_Log.error("[GpsErrCircleCalcByKeyFactor] GNSS error - SNR of used satellite is 0");
            continue;
        }
        const double elevation = satellite.elevation();
        const double azimuth = satellite.azimuth() * kDegToRad;
        // Adds up the horizontal parts of the unit vectors towards the satellites. Two at
        // elevation 30 on opposite sides cancel out to 0, while two in the same direction give a
        // mean length of 0.87, so a large m_Geometry means a one-sided sky.
        east += std::cos(elevation * kDegToRad) * std::sin(azimuth);
        north += std::cos(elevation * kDegToRad) * std::cos(azimuth);
        ++used;
        lowest = std::min(lowest, elevation);
        // Low satellites count neither as weak nor as strong, and neither does a signal between 37
        // and 39.
        if (elevation >= 20) {
            if (satellite.snr() <= 37) {
                ++m_WeakSatellites;
            } else if (satellite.snr() >= 39) {
                ++m_StrongSatellites;
            }
        }
    }
    if (used == 0) {
        // Zeros make updateKeyFactor skip its logarithms, which need positive operands.
        m_MinElevation = 0.0;
        m_Geometry = 0.0;
    } else {
        m_MinElevation = lowest;
        m_Geometry = std::hypot(east, north) / used;
    }
}

void GpsErrCircleCalc::updateKeyFactor(const Sensors::Gps& fix, bool stale, double dop3, double hdop) {
    const Sensors::GpsBase& base = fix.gps_base();
    const int type = base.fix_type();
    const double m = m_MinElevation;
    const double g = m_Geometry;
    double radius = kNoRadius;
    if (type == 3 && !stale) {
        m_KeyFactorValid = true;
        // The logarithms are defined only for positive operands; otherwise the radius stays
        // kNoRadius, though the altitude and dilution below are still recorded.
        if (m > 0 && dop3 > 0 && g > 0) {
            radius = 9.9656 + 5.2614 * std::log(dop3) + 20.409 + 4.3835 * std::log(g) -
                     (30.921 - 7.2175 * std::log(m));
        }
        m_KeyFactor.m_PreviousAltitude = m_KeyFactor.m_Altitude;
        m_KeyFactor.m_PreviousVdop = m_KeyFactor.m_Vdop;
        m_KeyFactor.m_Altitude = base.position().altitude();
        m_KeyFactor.m_Vdop = fix.gps_quality().vdop();
        m_KeyFactor.m_Speed = base.speed();
        // Counts up to 2, because the type 2 branch compares two altitudes and so needs two
        // earlier type 3 fixes.
        m_KeyFactor.m_Mode = std::min(m_KeyFactor.m_Mode + 1, 2);
        // Type 2 fixes widen the radius step by step; a fresh type 3 fix ends that growth.
        m_KeyFactorOffset = 0.0;
    } else if (type == 2 && !stale && m_KeyFactorValid && m_KeyFactor.m_Mode == 2) {
        if (m > 0 && hdop > 0 && g > 0) {
            const KeyFactorState& k = m_KeyFactor;
            // A speed near 0 would blow up the quotient, so the dilution alone is used then. With
            // a vertical dilution of 2, o is 1.38 and each type 2 fix adds about 1.88 to the
            // offset.
            const double o = std::fabs(k.m_Speed) < 0.01
                                 ? k.m_Vdop * 0.6907
                                 : (base.speed() / k.m_Speed) *
                                       (std::fabs(k.m_Altitude - k.m_PreviousAltitude) +
                                        (k.m_Vdop + k.m_PreviousVdop) * 0.6907);
            m_KeyFactorOffset = 1.5836 + 0.2149 * o + m_KeyFactorOffset;
            radius = 13.151 + 4.393 * std::log(hdop) + 19.063 + 3.6807 * std::log(g) -
                     (31.861 - 6.6343 * std::log(m)) + m_KeyFactorOffset;
        } else {
            m_KeyFactorOffset = 0.0;
        }
    } else {
        // Once a stale fix or another type breaks the run, type 2 fixes give no estimate until the
        // next type 3 fix.
        m_KeyFactorValid = false;
        m_KeyFactorOffset = 0.0;
    }
    // NaN (from a NaN dilution) is no estimate either.
    m_KeyFactorRadius = std::isnan(radius) ? kNoRadius : std::clamp(radius, kMinKeyFactorRadius, kNoRadius);
}

double GpsErrCircleCalc::lpaRadius(int type, double dop3, double hdop) const {
    if (!m_LpaFix) {
        return kNoRadius;
    }
    const bool in = inside(m_Ratio4, 0.9, 1.1);
    const bool goodDop3 = dop3 < 4;
    const bool goodHdop = hdop < 3;
    // The table holds half widths, doubled on return. A type 3 fix without multipath, with the
    // ratio in range and a low dilution, takes 6.5 and answers 13.
    double half = 0.0;
    if (!m_Multipath) {
        if (type == 3) {
            half = in ? (goodDop3 ? 6.5 : 7.0) : (goodDop3 ? 8.0 : 8.5);
        } else {
            half = in ? (goodHdop ? 8.0 : 9.5) : (goodHdop ? 8.5 : 9.5);
        }
    } else if (type == 3) {
        half = in ? (goodDop3 ? 7.5 : 9.5) : (goodDop3 ? 12.0 : 13.5);
    } else {
        half = in ? 21.0 : (goodHdop ? 18.5 : 17.5);
    }
    return 2.0 * half;
}

double GpsErrCircleCalc::tableRadius(const Sensors::Gps& fix, int type, double dop3, double hdop) const {
    if (type == 3) {
        return dop3 < 5 ? 100.0 : (dop3 < 10 ? 160.0 : 240.0);
    }
    if (type != 2) {
        return kNoRadius;
    }
    // The unsigned 32-bit difference stays right when the millisecond timestamp wraps round. The
    // longer the last type 3 fix lies back, the larger the radius: 40 s at altitude 300 with a
    // horizontal dilution of 5 gives 310.
    const double since3D = static_cast<uint32_t>(fix.header().timestamp() - m_Last3DFixTime) / 1000.0;
    const double altitude = fix.gps_base().position().altitude();
    const auto byHdop = [hdop](double good, double fair, double poor) {
        return hdop < 3 ? good : (hdop < 8 ? fair : poor);
    };
    if (since3D < 15) {
        return byHdop(120, 180, 240);
    }
    if (since3D < 60) {
        if (altitude <= 200) {
            return byHdop(200, 260, 320);
        }
        return altitude <= 500 ? byHdop(250, 310, 370) : byHdop(300, 360, 420);
    }
    if (since3D < 300) {
        if (altitude <= 200) {
            return byHdop(400, 500, 600);
        }
        return altitude <= 500 ? byHdop(600, 700, 800) : kNoRadius;
    }
    return kNoRadius;
}

void GpsErrCircleCalc::shiftHistories() {
    // Element 0 stays as it is: it is the current fix until the next one.
    const auto shift = [](auto& history) { std::copy_backward(history.begin(), history.end() - 1, history.end()); };
    shift(m_Stale);
    shift(m_FixType);
    shift(m_GnssSpeed);
    shift(m_GnssHeading);
    shift(m_GnssDistance);
    shift(m_GnssSpeedMs);
    shift(m_MileageIncrement);
}

double GpsErrCircleCalc::getRadius() const {
    if (!isAccurate3D()) {
        return kNoRadius;
    }
    // A small radius from the agreement with the engine is widened threefold, so 13 becomes 39;
    // otherwise the coarser table value is used.
    return m_LpaRadius <= 20 ? 3.0 * m_LpaRadius : m_TableRadius;
}

double GpsErrCircleCalc::getLpaRadius() const {
    return m_LpaRadius > 0 ? m_LpaRadius : kNoRadius;
}

bool GpsErrCircleCalc::isAccurate3D() const {
    // Asks for at least four strong satellites, and a single weak one is enough to fail. Element 0
    // is still the fix last handled, as the shift leaves it in place.
    return !m_Stale[0] && !m_Multipath && m_FixType[0] == 3 && m_StrongSatellites > 3 && m_WeakSatellites == 0 &&
           m_GnssSpeed[0] >= 10 && inside(m_Ratio10, 0.7, 1.3);
}

bool GpsErrCircleCalc::isRatioOutside(double lower, double upper, bool useRatio4) const {
    const double r = useRatio4 ? m_Ratio4 : m_Ratio10;
    // The bounds themselves count as outside, unlike in inside(). The ratio 0 of a stale history
    // is outside for a lower bound of 0 or more.
    return r <= lower || r >= upper;
}

void GpsErrCircleCalc::fillErrorCircle(Sensors::Gps& fix) const {
    // The values come from the last handleGps call, so they describe this fix only if it was the
    // one handled there.
    Sensors::GpsErrorCircle& circle = *fix.mutable_gps_error_circle();
    circle.set_lpa_fix(m_LpaFix);
    circle.set_multipath(m_Multipath);
    circle.set_lpa_radius(static_cast<float>(getRadius()));
    circle.set_radius(static_cast<float>(getLpaRadius()));
}

}  // namespace ze::funit::positioning
