#pragma once

// GpsErrCircleCalc: how far each GNSS fix may lie from the true position.
//
// Three estimates per fix: a track-residual radius (twice the RMS of how far
// the last 30 moving fixes landed from where speed and heading of one second
// put them; multipath when it is above 10 m), a table radius from the
// dilution of precision and the time since the last 3D fix, and a regression
// on satellite geometry (the key-factor radius, held in [10, 1000] and only
// logged). An LPA fix is one that agrees with the odometer; it gets a small
// LPA radius. The combined radius is 3 x the LPA radius (when at most 20) or
// the table radius for an accurate 3D fix, 1000 (no estimate) otherwise.
//
// A 2D fix repeating the previous speed and heading is stale: its position
// is dead-reckoned along the engine heading by the mileage increment. The
// histories hold the newest fix first (element 0 is the current fix).
// Logs through its own context (one DEBUG line per fix, ERROR for bad
// satellite data). No lock: the engine's thread.
//
// Example:
//   GpsErrCircleCalc circle;
//   circle.handleGps(fix, speedKmh, headingDeg, mileageM);
//   circle.fillErrorCircle(fix);     // lpa_radius := combined, radius := LPA
//   if (circle.isMultipath() || circle.isRatioOutside(0.8, 1.2, true)) { ... }

#include <array>
#include <cstdint>

#include "basics/NoCopy.h"
#include "geo/Wgs84.h"
#include "log/Context.h"
#include "positioning/Sensors.pb.h"

namespace ze::funit::positioning {

class GpsErrCircleCalc : private ze::base::basics::NoCopy {
public:
    // No estimate.
    static constexpr double kNoRadius = 1000.0;

    GpsErrCircleCalc();
    virtual ~GpsErrCircleCalc();

    // Engine speed in km/h, heading in degrees, mileage in metres.
    void handleGps(const Sensors::Gps& fix, double engineSpeed, double engineHeading, double engineMileage);
    // lpa_fix, multipath; lpa_radius := getRadius, radius := getLpaRadius.
    void fillErrorCircle(Sensors::Gps& fix) const;

    double getRadius() const;
    double getLpaRadius() const;
    bool isAccurate3D() const;
    bool isMultipath() const { return m_Multipath; }
    bool isLpaFix() const { return m_LpaFix; }
    // Ratio 4 (or 10) at or below lower, or at or above upper.
    bool isRatioOutside(double lower, double upper, bool useRatio4) const;

    double getRatio4() const { return m_Ratio4; }
    double getRatio10() const { return m_Ratio10; }
    double getTrackResidualRadius() const { return m_TrackResidualRadius; }
    double getTableRadius() const { return m_TableRadius; }
    double getKeyFactorRadius() const { return m_KeyFactorRadius; }
    int getWeakSatellites() const { return m_WeakSatellites; }
    int getStrongSatellites() const { return m_StrongSatellites; }
    // Of the last fix with used satellites: the lowest elevation and the
    // length of their mean horizontal direction.
    double getMinElevation() const { return m_MinElevation; }
    double getGeometry() const { return m_Geometry; }
    const ze::nav::geo::Wgs84& getCurrentPosition() const { return m_CurrentPosition; }

private:
    static constexpr int kHistory = 10;
    static constexpr int kResiduals = 30;
    static constexpr int kMaxSamples = 11;

    struct KeyFactorState {
        int m_Mode = 0;
        double m_Altitude = 0.0;
        double m_PreviousAltitude = 0.0;
        double m_Vdop = 0.0;
        double m_PreviousVdop = 0.0;
        double m_Speed = 0.0;
    };

    double ratio(int intervals) const;
    void updateResiduals(const Sensors::GpsBase& base, bool stale);
    void countSatellites(const Sensors::Gps& fix);
    void updateKeyFactor(const Sensors::Gps& fix, bool stale, double dop3, double hdop);
    double lpaRadius(int type, double dop3, double hdop) const;
    double tableRadius(const Sensors::Gps& fix, int type, double dop3, double hdop) const;
    void shiftHistories();

    bool m_Multipath = true;
    bool m_LpaFix = false;
    uint32_t m_Last3DFixTime = 0;
    int m_WeakSatellites = 0;
    int m_StrongSatellites = 0;
    double m_PreviousMileage = 0.0;
    KeyFactorState m_KeyFactor;
    bool m_KeyFactorValid = false;
    double m_KeyFactorOffset = 0.0;
    int m_SampleCount = 0;
    std::array<bool, kHistory> m_Stale{};
    std::array<int, kHistory> m_FixType{};
    std::array<double, kHistory> m_GnssSpeed{};        // km/h
    std::array<double, kHistory> m_GnssHeading{};      // degrees
    std::array<double, kHistory> m_GnssDistance{};     // metres between fixes
    std::array<double, kHistory> m_GnssSpeedMs{};      // m/s
    std::array<double, kHistory> m_MileageIncrement{}; // metres
    bool m_Standing = false;
    double m_EngineSpeed = 0.0;
    double m_PreviousEngineSpeed = 0.0;
    double m_Ratio4 = 0.0;
    double m_Ratio10 = 0.0;
    int m_ResidualCount = 0;
    std::array<double, kResiduals> m_Residuals{};      // newest first
    double m_TrackResidualRadius = kNoRadius;
    double m_KeyFactorRadius = 0.0;
    double m_LpaRadius = 0.0;
    double m_TableRadius = 0.0;
    double m_MinElevation = 0.0;
    double m_Geometry = 0.0;
    ze::nav::geo::Wgs84 m_CurrentPosition;
    ze::nav::geo::Wgs84 m_PreviousPosition;
    ze::base::log::ContextStandard m_Log;
};

}  // namespace ze::funit::positioning
