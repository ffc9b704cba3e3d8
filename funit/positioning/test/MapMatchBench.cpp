// Cost of one map-matching step on the synthetic tile network of the map
// sources' benchmark (120 x 120 crossings 100 m apart, some 57000 links,
// written as a local-map database), with the local map on its SQLite source
// refreshing as the drive moves: a 20 km loop round a block of the grid at
// 50 km/h, a dead-reckoning result every 2 m (1.5 m beside the road, 1
// degree of heading noise, turning smoothly through bends), as the
// positioning worker runs it. Each step's
// time is taken whole and split into what the local map's calls cost (its
// refresh included) and the matcher's own work; steps in which the local
// map asked its source for links are told apart. The drive runs twice:
// with the dead reckoning's results alone, and with everything the matcher
// takes beside them: a GNSS fix every second (1.5 m of noise, a good 3D
// fix), appraised by setGps before the step and carried by the results,
// and a pitch over gentle hills (so that the slope correlation runs); the
// second adds the appraisal's cost per result to the step. Build in release
// and run; prints per round the mean and p99 in microseconds, then the
// minimum and median over the rounds.
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "LocalMap/LocalMapDatabaseRequest.h"
#include "LocalMap/LocalMapImpl.h"
#include "MapMatch/MapMatch.h"
#include "common/BaseConverter.h"
#include "log/LogHelper.h"
#include "test/BenchRounds.h"
#include "test/LocalMapFakes.h"
#include "test/LogRecording.h"
#include "test/SyntheticTileDatabase.h"
#include "test/TempDir.h"

using namespace ze::funit::positioning;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCrossings = 120;
constexpr double kSpacing = 100.0;
constexpr int kRounds = 5;
constexpr double kStep = 2.0;            // metres per result
constexpr double kSpeed = 50.0 / 3.6;    // m/s
constexpr double kLateral = 1.5;         // metres right of the road
constexpr double kHeadingNoise = 1.0;    // degrees
constexpr double kPi = 3.14159265358979323846;
// GNSS: a fix every this many results (about a second), of this noise (m).
constexpr size_t kResultsPerFix = 7;
constexpr double kFixNoise = 1.5;
// Hills: the pitch peaks at this many degrees every this many metres.
constexpr double kHillPitch = 2.0;
constexpr double kHillLength = 300.0;

double nanosSince(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// The local map with the time its calls take added up.
class TimedLocalMap : public ILocalMap {
public:
    explicit TimedLocalMap(ILocalMap& map) : m_Map(map) {}

    double takeNanos() {
        const double n = m_Nanos;
        m_Nanos = 0.0;
        return n;
    }

    void update(const ze::nav::geo::LLA& position, unsigned flags) override {
        const Timed t(*this);
        m_Map.update(position, flags);
    }
    void clearLocalMap() override {
        const Timed t(*this);
        m_Map.clearLocalMap();
    }
    void getLinkIdsInArea(const ze::nav::geo::LLA& centre, double radius,
                          std::vector<LocalMap::LinkId>& ids) override {
        const Timed t(*this);
        m_Map.getLinkIdsInArea(centre, radius, ids);
    }
    boost::shared_ptr<ILink> getLink(const LocalMap::LinkId& id) override {
        const Timed t(*this);
        return m_Map.getLink(id);
    }
    void getAreaIdsInArea(const ze::nav::geo::LLA& centre, double radius,
                          std::vector<LocalMap::AreaId>& ids) override {
        const Timed t(*this);
        m_Map.getAreaIdsInArea(centre, radius, ids);
    }
    bool isInArea(const ze::nav::geo::LLA& position, unsigned type) override {
        const Timed t(*this);
        return m_Map.isInArea(position, type);
    }
    boost::shared_ptr<IArea> getArea(const LocalMap::AreaId& id) override {
        const Timed t(*this);
        return m_Map.getArea(id);
    }
    void getPoisInArea(const ze::nav::geo::LLA& centre, double distance, std::vector<LocalMap::PoiId>& ids) override {
        const Timed t(*this);
        m_Map.getPoisInArea(centre, distance, ids);
    }
    boost::shared_ptr<IPoi> getPoi(const LocalMap::PoiId& id) override {
        const Timed t(*this);
        return m_Map.getPoi(id);
    }
    bool isNearPoi(const ze::nav::geo::LLA& position, double radius) override {
        const Timed t(*this);
        return m_Map.isNearPoi(position, radius);
    }
    std::string getDbFingerprint() override { return m_Map.getDbFingerprint(); }
    int testOffMap() override { return m_Map.testOffMap(); }
    bool isOffMap() override {
        const Timed t(*this);
        return m_Map.isOffMap();
    }
    LocalMap::LocalMapState getState() override { return m_Map.getState(); }
    int requestDbFingerprint() override { return m_Map.requestDbFingerprint(); }

private:
    struct Timed {
        explicit Timed(TimedLocalMap& owner) : m_Owner(owner), m_Start(Clock::now()) {}
        ~Timed() { m_Owner.m_Nanos += nanosSince(m_Start); }
        TimedLocalMap& m_Owner;
        Clock::time_point m_Start;
    };

    ILocalMap& m_Map;
    double m_Nanos = 0.0;
};

// The database source, counting the link-id requests (a refresh).
class CountingSource : public ILocalMapDataRequest {
public:
    explicit CountingSource(boost::shared_ptr<ILocalMapDataRequest> source) : m_Source(std::move(source)) {}
    size_t refreshes() const { return m_Refreshes; }

    void setResponse(ILocalMapDataResponse* response) override { m_Source->setResponse(response); }
    bool isRemote() override { return m_Source->isRemote(); }
    int requestLinkIdsInArea(const ze::nav::geo::LLA& centre, double radius) override {
        ++m_Refreshes;
        return m_Source->requestLinkIdsInArea(centre, radius);
    }
    int requestLinks(const std::vector<LocalMap::LinkId>& ids) override { return m_Source->requestLinks(ids); }
    int requestAreaIdsInArea(const ze::nav::geo::LLA& centre, double radius) override {
        return m_Source->requestAreaIdsInArea(centre, radius);
    }
    int requestAreas(const std::vector<LocalMap::AreaId>& ids) override { return m_Source->requestAreas(ids); }
    int requestPoiIdsInArea(const ze::nav::geo::LLA& centre, double radius) override {
        return m_Source->requestPoiIdsInArea(centre, radius);
    }
    int requestPois(const std::vector<LocalMap::PoiId>& ids) override { return m_Source->requestPois(ids); }
    int requestTestOffMap(const ze::nav::geo::LLA& centre) override { return m_Source->requestTestOffMap(centre); }
    int requestDbFingerprint() override { return m_Source->requestDbFingerprint(); }

private:
    boost::shared_ptr<ILocalMapDataRequest> m_Source;
    size_t m_Refreshes = 0;
};

// A drive over the roads: points 2 m apart with the heading of their
// segment and the link they lie on.
struct DrivePoint {
    ze::nav::geo::Wgs84 m_Position;
    double m_Heading;
    LinkKey m_Link;
};

std::vector<DrivePoint> loopDrive(const ze::test::SyntheticLayout& layout,
                                  const std::vector<ze::test::SyntheticRoad>& roads) {
    // Round the block from crossing (2, 2) to (50, 2), (50, 52), (2, 52):
    // rows 2 and 52 and columns 2 and 50 are complete and two-way.
    const int n = layout.m_Crossings;
    std::vector<int> crossings;
    for (int c = 2; c < 50; ++c) crossings.push_back(2 * n + c);
    for (int r = 2; r < 52; ++r) crossings.push_back(r * n + 50);
    for (int c = 50; c > 2; --c) crossings.push_back(52 * n + c);
    for (int r = 52; r >= 2; --r) crossings.push_back(r * n + 2);
    std::map<std::pair<int, int>, const ze::test::SyntheticRoad*> byEnds;
    for (const ze::test::SyntheticRoad& road : roads) {
        byEnds[{road.m_From, road.m_To}] = &road;
    }
    std::vector<std::pair<ze::nav::geo::Wgs84, LinkKey>> shape;  // each point with the link after it
    for (size_t i = 0; i + 1 < crossings.size(); ++i) {
        const int from = crossings[i];
        const int to = crossings[i + 1];
        std::vector<ze::nav::geo::Wgs84> points;
        LinkKey link;
        if (const auto along = byEnds.find({from, to}); along != byEnds.end()) {
            points = along->second->m_Shape;
            link = LinkKey{along->second->m_Id, false};
        } else if (const auto against = byEnds.find({to, from}); against != byEnds.end()) {
            points.assign(against->second->m_Shape.rbegin(), against->second->m_Shape.rend());
            link = LinkKey{against->second->m_Id, true};
        } else {
            std::fprintf(stderr, "no road between crossings %d and %d\n", from, to);
            return {};
        }
        for (size_t p = 0; p + 1 < points.size(); ++p) {
            shape.emplace_back(points[p], link);
        }
    }
    // Points every 2 m along the shapes; the heading of each is that of
    // the chord from 5 m behind to 5 m ahead, so that it turns smoothly
    // through a bend as a vehicle's does.
    std::vector<double> along(shape.size(), 0.0);
    for (size_t i = 1; i < shape.size(); ++i) {
        along[i] = along[i - 1] + shape[i - 1].first.distance(shape[i].first);
    }
    const auto at = [&](double s, LinkKey* link) {
        const double held = std::min(std::max(s, 0.0), along.back());
        const size_t i = std::min<size_t>(
            static_cast<size_t>(std::upper_bound(along.begin(), along.end(), held) - along.begin()),
            shape.size() - 1);
        const size_t from = i == 0 ? 0 : i - 1;
        ze::nav::geo::Wgs84 p = shape[from].first;
        p.move(held - along[from], shape[from].first.bearing(shape[i].first));
        if (link != nullptr) {
            *link = shape[from].second;
        }
        return p;
    };
    std::vector<DrivePoint> drive;
    for (double s = 0.0; s < along.back(); s += kStep) {
        DrivePoint point;
        point.m_Position = at(s, &point.m_Link);
        point.m_Heading = at(s - 5.0, nullptr).bearing(at(s + 5.0, nullptr));
        drive.push_back(point);
    }
    return drive;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

double mean(const std::vector<double>& values) {
    double sum = 0.0;
    for (const double v : values) {
        sum += v;
    }
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

}  // namespace

// Every round over a fresh local map and matcher; with everything, GNSS
// fixes and pitch too.
void runRounds(const std::string& path, const std::vector<DrivePoint>& drive, bool everything) {
    std::printf("%s\n", everything ? "with GNSS fixes every second and pitch:" : "with the dead reckoning alone:");
    ze::test::BenchRounds stepMean("step, mean (us)");
    ze::test::BenchRounds stepP99("step, p99 (us)");
    ze::test::BenchRounds mapMean("  of it the local map's calls, mean (us)");
    ze::test::BenchRounds ownMean("  of it the matcher's own work, mean (us)");
    ze::test::BenchRounds ownP99("  the matcher's own work, p99 (us)");
    ze::test::BenchRounds plainMean("step without a refresh, mean (us)");
    ze::test::BenchRounds plainMapMean("  of it the local map's calls, mean (us)");
    ze::test::BenchRounds refreshMean("step with a refresh, mean (us)");
    ze::test::BenchRounds refreshMapMean("  of it the local map's calls, mean (us)");
    ze::test::BenchRounds rate("matched results per second (thousands)");
    ze::test::BenchRounds appraisal("  GNSS appraisal (setGps), mean per fix (us)");
    double matchedShare = 0.0;
    double matchedAtChanges = 0.0;
    size_t refreshSteps = 0;
    double candidates = 0.0;
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, kHeadingNoise);
    std::normal_distribution<double> fixNoise(0.0, kFixNoise);
    for (int round = 0; round < kRounds; ++round) {
        ze::test::CountingDbHook hook;
        const auto source = boost::make_shared<CountingSource>(LocalMapDatabaseRequest::create(path));
        LocalMapImpl localMap(500, 300, source, LocalMap::LocalMapState(), &hook, "");
        TimedLocalMap timed(localMap);
        MapMatch matcher(&timed);
        matcher.loadState(Positioning::MapMatchState());
        std::vector<double> total;
        std::vector<double> map;
        std::vector<double> own;
        std::vector<double> plain;
        std::vector<double> plainMap;
        std::vector<double> refreshing;
        std::vector<double> refreshingMap;
        total.reserve(drive.size());
        size_t right = 0;
        size_t rightAtChanges = 0;
        std::vector<bool> onLink(drive.size(), false);
        size_t candidateSum = 0;
        double mileage = 0.0;
        Sensors::Gps fix;
        std::vector<double> appraising;
        for (size_t i = 0; i < drive.size(); ++i) {
            const DrivePoint& point = drive[i];
            ze::nav::geo::Wgs84 position = point.m_Position;
            const double h = point.m_Heading * kPi / 180.0;
            position.moveBy(kLateral * std::cos(h), -kLateral * std::sin(h));
            Positioning::DeadReckoning dr;
            BaseConverter::toHeader(Header{static_cast<uint32_t>(1000 + i * kStep / kSpeed * 1000.0),
                                           static_cast<uint32_t>(i), 1},
                                    *dr.mutable_header());
            BaseConverter::toPosition(position, *dr.mutable_position(), true);
            dr.set_heading(static_cast<float>(std::fmod(point.m_Heading + noise(random) + 360.0, 360.0)));
            dr.set_speed(static_cast<float>(kSpeed * 3.6));
            dr.set_distance(i == 0 ? 0.0f : static_cast<float>(kStep));
            mileage += i == 0 ? 0.0 : kStep;
            dr.set_mileage(mileage);
            const uint32_t timestamp = dr.header().timestamp();
            const bool fixDue = everything && i % kResultsPerFix == 0;
            if (everything) {
                const double turned = i == 0 ? 0.0 : std::remainder(point.m_Heading - drive[i - 1].m_Heading, 360.0);
                dr.set_yaw_rate(static_cast<float>(-turned * kSpeed / kStep));
                dr.set_pitch(static_cast<float>(kHillPitch * std::sin(2.0 * kPi * mileage / kHillLength)));
                if (fixDue) {
                    fix.Clear();
                    BaseConverter::toHeader(Header{timestamp, static_cast<uint32_t>(i), 1}, *fix.mutable_header());
                    ze::nav::geo::Wgs84 at = point.m_Position;
                    at.moveBy(fixNoise(random), fixNoise(random));
                    Sensors::GpsBase& base = *fix.mutable_gps_base();
                    base.set_fix_type(Sensors::GpsBase::FIX_TYPE_3D);
                    BaseConverter::toPosition(at, *base.mutable_position(), true);
                    base.set_heading(static_cast<float>(point.m_Heading));
                    base.set_speed(static_cast<float>(kSpeed * 3.6));
                    fix.mutable_gps_appraise()->set_cn0_ok(true);
                }
            }
            Positioning::MapMatched out;
            MapFeedback feedback;
            const size_t before = source->refreshes();
            (void)timed.takeNanos();
            const Clock::time_point start = Clock::now();
            if (fixDue) {
                // As the worker does: the matcher appraises the fix before
                // the engine takes it; the result carries it.
                matcher.setGps(fix);
                appraising.push_back(nanosSince(start) / 1000.0);
            }
            if (everything) {
                *dr.mutable_gps() = fix;
            }
            matcher.mapMatch(dr, out, feedback);
            const double us = nanosSince(start) / 1000.0;
            const double mapUs = timed.takeNanos() / 1000.0;
            total.push_back(us);
            map.push_back(mapUs);
            own.push_back(us - mapUs);
            if (source->refreshes() != before) {
                refreshing.push_back(us);
                refreshingMap.push_back(mapUs);
            } else {
                plain.push_back(us);
                plainMap.push_back(mapUs);
            }
            candidateSum += static_cast<size_t>(out.link_positions_size());
            const auto names = [&out](const LinkKey& link) {
                return out.match_mode() == MapMatchModeManager::kOnRoad && out.link_positions_size() > 0 &&
                       out.link_positions(0).link_id() == link.m_Id &&
                       out.link_positions(0).link_direction() == link.m_Direction;
            };
            if (names(point.m_Link)) {
                ++right;
                ++rightAtChanges;
            } else if ((i > 0 && names(drive[i - 1].m_Link)) || (i + 1 < drive.size() && names(drive[i + 1].m_Link))) {
                // Within one result of a change of link: the crossing lies
                // between the two.
                ++rightAtChanges;
            }
        }
        const double m = mean(total);
        stepMean.add(m);
        stepP99.add(percentile(total, 0.99));
        mapMean.add(mean(map));
        ownMean.add(mean(own));
        ownP99.add(percentile(own, 0.99));
        plainMean.add(mean(plain));
        plainMapMean.add(mean(plainMap));
        refreshMean.add(mean(refreshing));
        refreshMapMean.add(mean(refreshingMap));
        rate.add(m > 0.0 ? 1000.0 / m : 0.0);
        appraisal.add(mean(appraising));
        matchedShare = static_cast<double>(right) / static_cast<double>(drive.size());
        matchedAtChanges = static_cast<double>(rightAtChanges) / static_cast<double>(drive.size());
        refreshSteps = refreshing.size();
        candidates = static_cast<double>(candidateSum) / static_cast<double>(drive.size());
        std::printf("  round %d: mean %.2f us, p99 %.2f us (local map %.2f us, own %.2f us)\n", round + 1, m,
                    percentile(total, 0.99), mean(map), mean(own));
    }
    std::printf("  %zu steps per round, %zu of them with a refresh; %.1f candidates per result; %.1f %% of the "
                "results on road on the driven link (%.1f %% with either link within one result of a change)\n",
                drive.size(), refreshSteps, candidates, 100.0 * matchedShare, 100.0 * matchedAtChanges);
    std::printf("  %-52s %9s %9s\n", "", "min", "median");
    ze::test::printRow(stepMean, "target <= 20");
    ze::test::printRow(stepP99, "target <= 200");
    ze::test::printRow(mapMean);
    ze::test::printRow(ownMean);
    ze::test::printRow(ownP99);
    ze::test::printRow(plainMean);
    ze::test::printRow(plainMapMean);
    ze::test::printRow(refreshMean);
    ze::test::printRow(refreshMapMean);
    ze::test::printRow(rate, "target >= 50");
    if (everything) {
        ze::test::printRow(appraisal);
    }
}

int main() {
    // Records go to a recorder, the default levels (debug on) as deployed,
    // and none to standard output.
    ze::test::LogRecording recording;
    ze::base::log::LogHelper::setOutput(ze::base::log::LogHelper::getOutput() & ~ze::base::log::kMaskConsole);
    ze::test::TempDir dir;
    if (!dir.valid()) {
        std::fprintf(stderr, "no scratch directory\n");
        return 1;
    }
    ze::test::SyntheticLayout layout;
    layout.m_Crossings = kCrossings;
    layout.m_Spacing = kSpacing;
    const std::vector<ze::test::SyntheticRoad> roads = ze::test::syntheticRoads(layout);
    const std::string path = dir.path("localmap.db");
    std::string error;
    if (!ze::test::writeLocalMapTileDatabase(path, ze::test::syntheticLinks(roads), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::vector<DrivePoint> drive = loopDrive(layout, roads);
    if (drive.empty()) {
        return 1;
    }
    std::printf("map match step on the synthetic tile network (%d x %d crossings %.0f m apart, %zu roads), "
                "a %.1f km loop, a result every %.0f m at %.0f km/h, %d rounds\n",
                kCrossings, kCrossings, kSpacing, roads.size(), drive.size() * kStep / 1000.0, kStep, kSpeed * 3.6,
                kRounds);

    for (const bool everything : {false, true}) {
        runRounds(path, drive, everything);
    }
    return 0;
}
