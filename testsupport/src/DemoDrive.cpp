/*
 * Builds a simulated drive whose true course is known, saves and reloads it, and scores
 * positioning results against it. makeDemoDrive steps a GridDrive through time, gathering sensor
 * samples and one truth point per step; writeDemoDrive and readDemoDrive carry both through a
 * binary file and a CSV file. scoreDemo finds the truth for each result's timestamp with truthAt
 * and derives the matched share and the error percentiles, with the GNSS fixes measured the same
 * way beside them. demoGeoJson draws the results and the truth as two lines. The lookup relies on
 * truth points in rising time order, which making produces and reading checks.
 */
#include "test/DemoDrive.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "MapMatch/MapMatchModeManager.h"
#include "common/BaseConverter.h"
#include "test/GridDrive.h"
#include "test/WorkerHarness.h"

namespace ze::test {

namespace {

constexpr uint32_t kTruthPeriodMs = 50;
// Results and fixes from before this distance has been travelled are left out of the scores.
constexpr double kAcquisitionMetres = 60.0;
// A result this close to a change of link may name either link.
constexpr uint32_t kLinkChangeMs = 1000;
// A sample file holds nothing larger.
constexpr uint32_t kLargestSample = 1 << 20;

const char* const kSamples = "/drive.samples";
const char* const kTruth = "/drive.truth.csv";
// The reader compares the first line with this text as a whole, so a change of columns must be
// made here, in the writer and in the sscanf format together.
const char* const kTruthHeader = "ms,latitude,longitude,heading,on_road,link_id,link_direction,leg,travelled";

// Picks the nearest rank and does not interpolate. With five values, 0.95 gives index 3.8, rounded
// to 4, the largest; with four, 0.50 gives 1.5, rounded to 2, the third smallest. No values give
// 0. The vector is taken by value because it gets sorted.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
    return values[std::min(index, values.size() - 1)];
}

ze::nav::geo::Wgs84 positionOf(const TruthPoint& t) {
    ze::nav::geo::Wgs84 position;
    position.m_Longitude = t.m_Longitude;
    position.m_Latitude = t.m_Latitude;
    return position;
}

// Only the first link position counts, and its direction must agree too: the right link in the
// wrong direction is a miss. The size is tested before the element is touched.
bool names(const Positioning::PosResult& r, const TruthPoint& t) {
    const Positioning::MapMatched& m = r.map_matched();
    return m.match_mode() == ze::funit::positioning::MapMatchModeManager::kOnRoad && m.link_positions_size() > 0 &&
           m.link_positions(0).link_id() == t.m_LinkId && m.link_positions(0).link_direction() == t.m_LinkDirection;
}

// Points are longitude first, as GeoJSON orders them. The name is written without escaping, so it
// must hold no quote or backslash.
void appendLine(std::ostringstream& out, const char* name, const std::vector<std::pair<double, double>>& points) {
    out << R"({"type":"Feature","properties":{"name":")" << name << R"("},"geometry":{"type":"LineString","coordinates":[)";
    for (size_t i = 0; i < points.size(); ++i) {
        out << (i == 0 ? "" : ",") << '[' << points[i].first << ',' << points[i].second << ']';
    }
    out << "]}}";
}

}  // namespace

// Gives the last point at or before ms. With points at 100, 150 and 200, the time 170 gives the
// one at 150; times before the first or after the last get that end point. There must be at least
// one point, and the reference lasts only as long as m_Truth is unchanged.
const TruthPoint& DemoDrive::truthAt(uint32_t ms) const {
    auto it = std::upper_bound(m_Truth.begin(), m_Truth.end(), ms,
                               [](uint32_t value, const TruthPoint& t) { return value < t.m_Ms; });
    return it == m_Truth.begin() ? m_Truth.front() : *(it - 1);
}

DemoDrive makeDemoDrive(const DemoDriveSettings& settings) {
    DriveSettings s;
    s.m_Speed = settings.m_Speed;
    s.m_CornerRadius = 20.0;
    s.m_StartMs = settings.m_StartMs;
    s.m_Stops.m_StartSeconds = 10.0;
    s.m_MetresPerPulse = WorkerHarness::kMetresPerPulse;
    s.m_GnssNoise = 4.0;
    s.m_Seed = settings.m_Seed;
    GridDrive grid(WorkerHarness::layout(), WorkerHarness::townRoute(settings.m_Laps), s);

    DemoDrive drive;
    // The end is reached only when it falls on a step: from 1000 to 1120 the points are at 1000,
    // 1050 and 1100.
    for (uint32_t ms = grid.startMs(); ms <= grid.endMs(); ms += kTruthPeriodMs) {
        for (Positioning::SensorData& sample : grid.samplesUntil(ms)) {
            drive.m_Samples.push_back(std::move(sample));
        }
        const ze::nav::geo::Wgs84 position = grid.truePosition(ms);
        const Route::Leg& leg = grid.legAt(ms);
        TruthPoint t;
        t.m_Ms = ms;
        t.m_Latitude = position.m_Latitude;
        t.m_Longitude = position.m_Longitude;
        t.m_Heading = grid.state(ms).m_Heading;
        t.m_OnRoad = leg.m_OnRoad;
        t.m_LinkId = leg.m_Link.m_Id;
        t.m_LinkDirection = leg.m_Link.m_Direction;
        t.m_Leg = static_cast<uint32_t>(grid.legIndex());
        t.m_Travelled = grid.travelled(ms);
        drive.m_Truth.push_back(t);
    }
    return drive;
}

bool writeDemoDrive(const DemoDrive& drive, const std::string& directory, std::string& error) {
    std::ofstream samples(directory + kSamples, std::ios::binary | std::ios::trunc);
    for (const Positioning::SensorData& sample : drive.m_Samples) {
        const std::string bytes = sample.SerializeAsString();
        const uint32_t size = static_cast<uint32_t>(bytes.size());
        // Serialized messages do not mark their own end, so each is preceded by its length, lowest
        // byte first on any machine. A size of 300 is written as 44, 1, 0, 0.
        const unsigned char length[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                         static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
        samples.write(reinterpret_cast<const char*>(length), 4);
        samples.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::ofstream truth(directory + kTruth, std::ios::trunc);
    // The default of six significant digits would leave 13.37654321 as 13.3765, a step of about
    // ten metres in latitude.
    truth << kTruthHeader << '\n' << std::setprecision(10);
    for (const TruthPoint& t : drive.m_Truth) {
        truth << t.m_Ms << ',' << t.m_Latitude << ',' << t.m_Longitude << ',' << t.m_Heading << ',' << t.m_OnRoad
              << ',' << t.m_LinkId << ',' << t.m_LinkDirection << ',' << t.m_Leg << ',' << t.m_Travelled << '\n';
    }
    // Closing flushes what is still buffered, so a late write error shows in the test below. A
    // file that never opened is caught there as well, since its stream has been in a failed state
    // all along.
    samples.close();
    truth.close();
    if (!samples || !truth) {
        error = "cannot write the drive into " + directory;
        return false;
    }
    return true;
}

bool readDemoDrive(const std::string& directory, DemoDrive& drive, std::string& error) {
    // Whatever the caller had is discarded first. After a failure the drive may hold part of the
    // data, so it counts only when the result is true.
    drive = DemoDrive();
    std::ifstream samples(directory + kSamples, std::ios::binary);
    std::ifstream truth(directory + kTruth);
    if (!samples || !truth) {
        error = "no drive in " + directory + " (drive.samples, drive.truth.csv)";
        return false;
    }
    unsigned char length[4];
    while (samples.read(reinterpret_cast<char*>(length), 4)) {
        // The top byte is widened to unsigned before the shift; as an int, a value of 128 or more
        // would run into the sign bit.
        const uint32_t size = length[0] | (length[1] << 8) | (length[2] << 16) | (static_cast<uint32_t>(length[3]) << 24);
        // The limit is applied before memory is reserved, so a damaged length cannot ask for
        // gigabytes; the condition below then rejects it.
        std::string bytes(size <= kLargestSample ? size : 0, '\0');
        Positioning::SensorData sample;
        if (size > kLargestSample || !samples.read(bytes.data(), size) || !sample.ParseFromString(bytes)) {
            error = "sample " + std::to_string(drive.m_Samples.size()) + " of drive.samples is broken";
            return false;
        }
        drive.m_Samples.push_back(std::move(sample));
    }
    // A clean end leaves nothing read, while one to three bytes mean the file stops within a
    // length.
    if (samples.gcount() != 0) {
        error = "drive.samples ends inside a length";
        return false;
    }
    if (drive.m_Samples.empty()) {
        error = "drive.samples holds no sample";
        return false;
    }
    std::string line;
    if (!std::getline(truth, line) || line != kTruthHeader) {
        error = "drive.truth.csv does not begin with: " + std::string(kTruthHeader);
        return false;
    }
    while (std::getline(truth, line)) {
        TruthPoint t;
        int onRoad = 0;
        int direction = 0;
        unsigned long long id = 0;
        char rest = 0;
        // The tenth conversion catches anything after the last number: a good line gives exactly
        // 9, one with trailing characters 10. Times must rise strictly, because truthAt searches
        // by halves.
        if (std::sscanf(line.c_str(), "%u,%lf,%lf,%lf,%d,%llu,%d,%u,%lf%c", &t.m_Ms, &t.m_Latitude, &t.m_Longitude,
                        &t.m_Heading, &onRoad, &id, &direction, &t.m_Leg, &t.m_Travelled, &rest) != 9 ||
            (!drive.m_Truth.empty() && t.m_Ms <= drive.m_Truth.back().m_Ms)) {
            error = "drive.truth.csv: bad line " + std::to_string(drive.m_Truth.size() + 2);
            return false;
        }
        t.m_OnRoad = onRoad != 0;
        t.m_LinkId = id;
        t.m_LinkDirection = direction != 0;
        drive.m_Truth.push_back(t);
    }
    if (drive.m_Truth.empty()) {
        error = "drive.truth.csv holds no truth";
        return false;
    }
    return true;
}

DemoScore scoreDemo(const DemoDrive& drive, const std::vector<Positioning::PosResult>& results) {
    DemoScore score;
    score.m_Results = results.size();
    // truthAt needs a point to return, so without truth only the number of results is filled in.
    if (drive.m_Truth.empty()) {
        return score;
    }
    std::vector<double> errors;
    size_t onRoad = 0;
    size_t right = 0;
    for (const Positioning::PosResult& r : results) {
        const uint32_t ms = r.dead_reckoning().header().timestamp();
        const TruthPoint& t = drive.truthAt(ms);
        if (t.m_Travelled < kAcquisitionMetres) {
            continue;
        }
        const ze::nav::geo::Wgs84 matched =
            ze::funit::positioning::BaseConverter::fromPosition(r.map_matched().position());
        errors.push_back(matched.distance(positionOf(t)));
        if (t.m_OnRoad) {
            ++onRoad;
            // The times are unsigned, so an early one such as 400 would wrap round to a huge
            // value; it is held at 0 instead.
            const TruthPoint& before = drive.truthAt(ms > kLinkChangeMs ? ms - kLinkChangeMs : 0);
            const TruthPoint& after = drive.truthAt(ms + kLinkChangeMs);
            // A neighbouring link is accepted only across a change of leg. If the leg changes at
            // 10000, a result at 9400 may already name the next link, since the truth at 10400
            // lies on it; one at 8500 may not.
            if (names(r, t) || (before.m_Leg != t.m_Leg && names(r, before)) ||
                (after.m_Leg != t.m_Leg && names(r, after))) {
                ++right;
            }
        }
    }
    // The share is a percentage of on-road results only: 45 right out of 50 give 90. Off-road
    // results still count in the distance errors.
    score.m_MatchedShare = onRoad == 0 ? 0.0 : 100.0 * static_cast<double>(right) / static_cast<double>(onRoad);
    score.m_ErrorP50 = percentile(errors, 0.50);
    score.m_ErrorP95 = percentile(errors, 0.95);

    std::vector<double> gnss;
    for (const Positioning::SensorData& sample : drive.m_Samples) {
        if (!sample.has_gps()) {
            continue;
        }
        const Sensors::GpsBase& fix = sample.gps().gps_base();
        // Each fix is held against the truth at its own fix time, with the same starting stretch
        // left out, so these percentiles can be set beside those of the results.
        const TruthPoint& t = drive.truthAt(fix.fix_timestamp());
        if (t.m_Travelled < kAcquisitionMetres) {
            continue;
        }
        gnss.push_back(ze::funit::positioning::BaseConverter::fromPosition(fix.position()).distance(positionOf(t)));
    }
    score.m_Fixes = gnss.size();
    score.m_GnssP50 = percentile(gnss, 0.50);
    score.m_GnssP95 = percentile(gnss, 0.95);
    return score;
}

std::string demoGeoJson(const DemoDrive& drive, const std::vector<Positioning::PosResult>& results) {
    std::vector<std::pair<double, double>> track;
    for (const Positioning::PosResult& r : results) {
        track.emplace_back(r.map_matched().position().longitude(), r.map_matched().position().latitude());
    }
    std::vector<std::pair<double, double>> truth;
    for (const TruthPoint& t : drive.m_Truth) {
        truth.emplace_back(t.m_Longitude, t.m_Latitude);
    }
    std::ostringstream out;
    // The precision stays set on the stream and so also holds for the coordinates that appendLine
    // writes.
    out << std::setprecision(10) << R"({"type":"FeatureCollection","features":[)";
    appendLine(out, "published track", track);
    out << ',';
    appendLine(out, "truth", truth);
    out << "]}\n";
    return out.str();
}

}  // namespace ze::test
