#pragma once

// GnssFix: a Sensors.Gps sample written in one expression, for the tests of
// whatever takes GNSS fixes (estimators, audits, the dead reckoning).
// Header and fix timestamps move together; every other field is zero until
// set. Needs the Sensors schema (link a library that carries it).
//
// Threads: none of its own.
//
// Example:
//   const Sensors::Gps fix = ze::test::GnssFix(1000).at(10.0, 50.0, 200.0f).speed(36).heading(90)
//                                .dop(0.8f, 1.1f).satellite(45, 120, 42).appraise(true, 41.5f);

#include <cstdint>

#include "positioning/Sensors.pb.h"

namespace ze::test {

class GnssFix {
public:
    // A 3D fix at `ms` (header and fix timestamp).
    explicit GnssFix(uint32_t ms) {
        m_Fix.mutable_header()->set_timestamp(ms);
        m_Fix.mutable_header()->set_status(Base::STATUS_VALID);
        m_Fix.mutable_gps_base()->set_fix_timestamp(ms);
        m_Fix.mutable_gps_base()->set_fix_type(Sensors::GpsBase::FIX_TYPE_3D);
    }

    GnssFix& type(Sensors::GpsBase::FixType fixType) {
        m_Fix.mutable_gps_base()->set_fix_type(fixType);
        return *this;
    }
    GnssFix& twoD() { return type(Sensors::GpsBase::FIX_TYPE_2D); }
    GnssFix& fixTime(uint32_t ms) {
        m_Fix.mutable_gps_base()->set_fix_timestamp(ms);
        return *this;
    }
    GnssFix& at(double longitude, double latitude, float altitude = 0.0f) {
        Base::Position& p = *m_Fix.mutable_gps_base()->mutable_position();
        p.set_longitude(longitude);
        p.set_latitude(latitude);
        p.set_altitude(altitude);
        return *this;
    }
    // km/h.
    // UTC date and time of the fix.
    GnssFix& date(uint32_t year, uint32_t month, uint32_t day, uint32_t hour = 0, uint32_t minute = 0,
                  uint32_t second = 0) {
        Base::DateTime& t = *m_Fix.mutable_gps_base()->mutable_date_time();
        t.set_year(year);
        t.set_month(month);
        t.set_day(day);
        t.set_hour(hour);
        t.set_minute(minute);
        t.set_second(second);
        return *this;
    }
    GnssFix& speed(float kmh) {
        m_Fix.mutable_gps_base()->set_speed(kmh);
        return *this;
    }
    // Degrees from north.
    GnssFix& heading(float degrees) {
        m_Fix.mutable_gps_base()->set_heading(degrees);
        return *this;
    }
    // m/s; down is positive when descending.
    GnssFix& velocity(float north, float east, float down) {
        m_Fix.mutable_gps_base()->set_velocity_north(north);
        m_Fix.mutable_gps_base()->set_velocity_east(east);
        m_Fix.mutable_gps_base()->set_velocity_down(down);
        return *this;
    }
    GnssFix& dop(float hdop, float vdop) {
        m_Fix.mutable_gps_quality()->set_hdop(hdop);
        m_Fix.mutable_gps_quality()->set_vdop(vdop);
        return *this;
    }
    GnssFix& satellite(uint32_t elevation, uint32_t azimuth, uint32_t snr, bool used = true) {
        Sensors::GpsSatellites::SatInfo& s = *m_Fix.mutable_gps_satellites()->add_sat_info();
        s.set_elevation(elevation);
        s.set_azimuth(azimuth);
        s.set_snr(snr);
        s.set_flags(used ? Sensors::GpsSatellites::FLAG_USED : 0);
        return *this;
    }
    // The appraisal that the dead reckoning writes: validity and the C/N0
    // average (dB-Hz).
    GnssFix& appraise(bool valid, float snrAverage = 0.0f) {
        m_Fix.mutable_gps_appraise()->set_valid(valid);
        m_Fix.mutable_gps_appraise()->set_snr_average(snrAverage);
        return *this;
    }

    operator Sensors::Gps() const { return m_Fix; }  // NOLINT: built to be passed on
    const Sensors::Gps& fix() const { return m_Fix; }

private:
    Sensors::Gps m_Fix;
};

}  // namespace ze::test
