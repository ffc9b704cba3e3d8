#pragma once

// The sample records a host hands to the sensor-data object
// (SensorData.h): plain structures, field for field what the positioning
// manager's sensor-data operations take. Times are milliseconds of the
// host's sensor time base; positions WGS84 degrees, altitudes metres.
// Statuses 1 to 4 and GNSS fix types 1 to 3 are meaningful; the converters
// turn every other value into 0.
//
// Threads: plain values.
//
// Example:
//   ze::sdk::com::vossen::druvel::pos::GpsSample fix{};
//   fix.header = {timestamp, counter, 1};
//   fix.fix_type = 3;
//   fix.position = {48.137, 11.575, 519.0};
//   sensorData->SetGps(fix, token);

#include <array>
#include <cstdint>
#include <vector>

namespace ze::sdk::com::vossen::druvel::pos {

// The first fields of every sample.
struct SampleHeader {
    uint32_t timestamp = 0;  // ms of sensor time
    uint32_t counter = 0;    // sequence number of the sample
    int32_t status = 0;      // 1 to 4 meaningful
};

struct SamplePosition {
    double latitude = 0.0;
    double longitude = 0.0;
    double altitude = 0.0;  // metres
};

// A dead-reckoning solution of the host's own.
struct DeadReckoningSample {
    SampleHeader header;
    SamplePosition position;
    float speed = 0.0f;    // km/h
    float heading = 0.0f;  // degrees
    float distance = 0.0f;
    float pitch = 0.0f;
    float longitudinal_acceleration = 0.0f;
    float yaw_rate = 0.0f;
    float lateral_acceleration = 0.0f;
};

// One satellite of a GNSS sample; carried, not read.
struct GpsSatellite {
    std::array<uint32_t, 7> values{};
};

struct GpsSample {
    SampleHeader header;
    int32_t fix_type = 0;  // 1 to 3 meaningful
    // UTC of the fix.
    uint32_t year = 0;
    uint32_t month = 0;
    uint32_t day = 0;
    uint32_t hour = 0;
    uint32_t minute = 0;
    uint32_t second = 0;
    uint32_t millisecond = 0;
    int32_t value_3 = 0;
    uint32_t value_4 = 0;
    uint32_t fix_timestamp = 0;  // ms of sensor time of the fix
    SamplePosition position;
    float speed = 0.0f;    // km/h
    float heading = 0.0f;  // degrees, course over ground
    float velocity_north = 0.0f;
    float velocity_east = 0.0f;
    float velocity_down = 0.0f;
    // What the host sends beyond the fix; carried, not read.
    std::array<uint32_t, 10> extra_before{};
    std::vector<GpsSatellite> satellites;
    std::array<uint32_t, 3> extra_after{};
};

struct WheelSample {
    uint32_t pulses = 0;   // running pulse count
    bool reverse = false;  // direction signal
};

struct OdometerSample {
    SampleHeader header;
    WheelSample wheel_1;
    WheelSample wheel_2;
    WheelSample wheel_3;
    WheelSample wheel_4;
};

// Milli-g.
struct AccelerationSample {
    SampleHeader header;
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    int32_t value_5 = 0;
};

// Milli-degrees per second; the first rate is the yaw rate.
struct AngularVelocitySample {
    SampleHeader header;
    int32_t z = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t value_5 = 0;
};

// One lane seen by the host's camera; carried, not read.
struct LaneItem {
    int32_t value_1 = 0;
    int32_t value_2 = 0;
    int32_t value_3 = 0;
};

// What follows the lanes of a camera sample; carried, not read.
struct LaneInfo {
    int16_t value_1 = 0;
    int32_t value_2 = 0;
    int32_t value_3 = 0;
};

}  // namespace ze::sdk::com::vossen::druvel::pos
