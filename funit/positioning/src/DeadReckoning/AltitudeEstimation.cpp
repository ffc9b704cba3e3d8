/*
 * Carries the altitude forward over the driven distance with the tangent of the pitch and starts
 * afresh from the altitude of each finite 3D GNSS fix. setPitch supplies the slope, update and
 * advance apply it to the mileage, and setGnss compares the outcome with the fix to learn a mean
 * slope error before it re-anchors. Two altitudes run side by side: a plain one, on which the
 * error is measured, and one with the learnt error taken off. An unusable pitch or too long a
 * stretch stops the extrapolation until the next 3D fix.
 */
#include "DeadReckoning/AltitudeEstimation.h"

#include <cmath>

#include "geo/Angles.h"

namespace ze::funit::positioning {

AltitudeEstimation::AltitudeEstimation() : m_Log(typeid(AltitudeEstimation)) {}

AltitudeEstimation::~AltitudeEstimation() = default;

void AltitudeEstimation::setPitch(double pitch) {
    // A NaN slope would stay in both altitudes and in the learnt error for
    // good; it is as unusable as a pitch beyond the limit.
    if (!(std::fabs(pitch) <= kMaxPitch)) {
        m_Log.debug("invalid pitch %f", pitch);
        m_Extrapolating = false;
        m_Slope *= 0.5;
        return;
    }
    // Positive pitch means downhill here: a pitch of 5 degrees gives a slope of about -0.087, so
    // 8.7 m are lost over 100 m.
    m_Slope = std::tan(-pitch * ze::nav::geo::kDegToRad);
    m_Log.verbose("new pitch=%f, pitchPercent=%f", pitch, m_Slope);
}

void AltitudeEstimation::advance(double mileage) {
    const double before = m_LastDistance;
    // The reference moves even when the mileage went back, so the next forward stretch counts from
    // the turning point.
    m_LastDistance = mileage;
    const double driven = mileage - before;
    if (driven < 0) {
        return;
    }
    if (m_Extrapolating) {
        m_Altitude += m_Slope * driven;
        m_CorrectedAltitude += (m_Slope - m_MeanGradientError) * driven;
    } else {
        m_Slope *= 0.9;
    }
}

void AltitudeEstimation::update(double mileage) {
    if (m_LastDistance == 0) {
        m_LastDistance = mileage;
        return;
    }
    if (mileage - m_LastDistance > kMaxExtrapolation && m_Extrapolating) {
        m_Log.debug("exceeded max. extrapolation distance: cur:%.1f, last:%.1f", mileage, m_LastDistance);
        m_Extrapolating = false;
    }
    if (mileage - m_LastDistance > 0) {
        advance(mileage);
    }
}

void AltitudeEstimation::addSlopeError(double error) {
    // Running mean whose weight stops growing at kMaxErrorCount, so later errors keep an
    // influence. With three errors averaging 0.02, a new one of 0.06 gives (0.06 + 3 * 0.02) / 4 =
    // 0.03.
    m_MeanGradientError = (error + m_ErrorCount * m_MeanGradientError) / (m_ErrorCount + 1);
    if (m_ErrorCount < kMaxErrorCount) {
        ++m_ErrorCount;
    }
}

void AltitudeEstimation::setGnss(const Sensors::Gps& fix, double mileage) {
    const double gnss = fix.gps_base().position().altitude();
    if (fix.gps_base().fix_type() != Sensors::GpsBase::FIX_TYPE_3D || !std::isfinite(gnss)) {
        return;
    }
    // Before the first 3D fix there is no anchor: its altitude of 0 would
    // teach an error of -altitude / mileage, worst just after a cold start.
    const double distance = mileage - m_AnchorDistance;
    if (m_Anchored && distance > kMinGnssDistance) {
        m_Log.verbose("new gnssAltitude=%.3f, curAltitude=%.3f, gnss dist=%.1f", gnss, m_Altitude, distance);
        advance(mileage);
        const double error = (m_Altitude - gnss) / distance;
        addSlopeError(error);
        if (std::fabs(error) > 0.01) {
            m_Log.warning("non-matching altitudes. GNSS=%.1f<->extrapol.=%.1f, dist=%.1f, errGrad=%.4f, errMean=%.4f",
                          gnss, m_Altitude, distance, error, m_MeanGradientError);
        } else if (std::fabs(m_MeanGradientError) > 0.01) {
            m_Log.warning("mean gradient error high: %.4f", m_MeanGradientError);
        }
    }
    m_Anchored = true;
    m_GnssAltitude = gnss;
    m_AnchorDistance = mileage;
    m_Extrapolating = true;
    m_Altitude = gnss;
    m_CorrectedAltitude = gnss;
    m_LastDistance = mileage;
}

}  // namespace ze::funit::positioning
