#pragma once

// AltitudeEstimation: the altitude of the dead-reckoning result between
// GNSS fixes. Every 3D fix anchors it at the GNSS altitude; between fixes it
// climbs with the road slope (the tangent of the negated pitch, pitch
// positive nose down) over the distance driven. At each fix more than 10 m
// after the last one it learns how far the slope was off (a running mean of
// the gradient errors, weight at least 1/11) and keeps a second, corrected
// extrapolation with that error taken off the slope: the published one.
//
// The first 3D fix only anchors: there is no extrapolation to judge yet.
// A pitch beyond +-20 degrees (or not a number) and a jump of more than
// 1000 m between two advances stop the extrapolation until the next 3D fix,
// and the slope then decays by 0.9 per advance. A mileage going backwards
// only moves the mark. A fix whose altitude is not finite is no 3D fix here.
// Logs through its own context (debug, verbose, warning); no lock: the
// engine's thread.
//
// Example:
//   AltitudeEstimation altitude;
//   altitude.setGnss(fix, lastResultMileage);   // every fix; 3D ones anchor
//   altitude.setPitch(pitchDegrees);            // every new pitch
//   altitude.update(mileage);                   // before each result
//   result.mutable_position()->set_altitude(altitude.getCorrectedAltitude());

#include "log/Context.h"
#include "positioning/Sensors.pb.h"

namespace ze::funit::positioning {

class AltitudeEstimation {
public:
    static constexpr double kMaxPitch = 20.0;                // degrees
    static constexpr double kMaxExtrapolation = 1000.0;      // metres
    static constexpr double kMinGnssDistance = 10.0;         // metres
    static constexpr int kMaxErrorCount = 10;

    AltitudeEstimation();
    AltitudeEstimation(const AltitudeEstimation&) = delete;
    AltitudeEstimation& operator=(const AltitudeEstimation&) = delete;
    virtual ~AltitudeEstimation();

    void setPitch(double pitch);
    // Current mileage in metres.
    void update(double mileage);
    // The mileage of the last result, in metres.
    void setGnss(const Sensors::Gps& fix, double mileage);
    // Adds a slope error to the running mean.
    void addSlopeError(double error);

    double getCorrectedAltitude() const { return m_CorrectedAltitude; }
    double getAltitude() const { return m_Altitude; }
    double getSlope() const { return m_Slope; }
    double getMeanGradientError() const { return m_MeanGradientError; }
    int getErrorCount() const { return m_ErrorCount; }
    bool isExtrapolating() const { return m_Extrapolating; }

private:
    void advance(double mileage);

    ze::base::log::ContextStandard m_Log;
    double m_Altitude = 0.0;
    double m_GnssAltitude = 0.0;
    double m_AnchorDistance = 0.0;
    // 0: none yet.
    double m_LastDistance = 0.0;
    double m_Slope = 0.0;
    bool m_Extrapolating = false;
    double m_MeanGradientError = 0.0;
    int m_ErrorCount = 0;
    double m_CorrectedAltitude = 0.0;
    // A 3D fix has been taken.
    bool m_Anchored = false;
};

}  // namespace ze::funit::positioning
