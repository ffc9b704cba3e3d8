/*
 * Turns a list of grid crossings into a simulated drive with its sensor samples. Synthetic roads
 * become a road network, the crossings a route on it, the route a trajectory with stops, and the
 * simulator reads the sensors off that trajectory. All of these share one flat frame, in metres
 * east and north of the first crossing. samplesUntil moves a cursor through the drive, while the
 * true position can be asked for at a time of the caller's choice. The free functions at the end
 * read the time of a sample and pass it to a receiver.
 */
#include "test/GridDrive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace ze::test {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Numbers the crossings row by row, as the ends of the roads must be numbered too: with 5
// crossings to a row, (2, 3) becomes 3 * 5 + 2 = 17.
int crossingIndex(const SyntheticLayout& layout, const std::pair<int, int>& crossing) {
    return crossing.second * layout.m_Crossings + crossing.first;
}

// Where two successive steps have no road between them, the test is marked as failed and the route
// goes on without that link. Fewer than two crossings give a route with no links.
std::unique_ptr<Route> gridRoute(const RoadNetwork& network, const SyntheticLayout& layout,
                                 const std::vector<SyntheticRoad>& roads,
                                 const std::vector<std::pair<int, int>>& crossings) {
    // Keyed by direction, so a road driven backwards is found by the second lookup below. Of
    // several roads with the same ends, the last one counts.
    std::map<std::pair<int, int>, uint64_t> byEnds;
    for (const SyntheticRoad& road : roads) {
        byEnds[{road.m_From, road.m_To}] = road.m_Id;
    }
    // Along a row or a column through every crossing between.
    std::vector<std::pair<int, int>> steps;
    for (const std::pair<int, int>& c : crossings) {
        // True when exactly one coordinate changes. From (0, 0) to (3, 0) this adds (1, 0) and (2,
        // 0) before the target. A diagonal is left out because stepping both coordinates could
        // miss the target and never end; it goes straight to the road lookup.
        if (!steps.empty() && (c.first == steps.back().first) != (c.second == steps.back().second)) {
            // A copy, since push_back may move the elements of steps.
            const std::pair<int, int> from = steps.back();
            const int dx = c.first > from.first ? 1 : c.first < from.first ? -1 : 0;
            const int dy = c.second > from.second ? 1 : c.second < from.second ? -1 : 0;
            for (std::pair<int, int> p{from.first + dx, from.second + dy}; p != c; p.first += dx, p.second += dy) {
                steps.push_back(p);
            }
        }
        steps.push_back(c);
    }
    auto route = std::make_unique<Route>(network);
    for (size_t i = 1; i < steps.size(); ++i) {
        const int from = crossingIndex(layout, steps[i - 1]);
        const int to = crossingIndex(layout, steps[i]);
        if (const auto along = byEnds.find({from, to}); along != byEnds.end()) {
            route->link(along->second, false);
        } else if (const auto against = byEnds.find({to, from}); against != byEnds.end()) {
            route->link(against->second, true);
        } else {
            ADD_FAILURE() << "no road between crossings " << from << " and " << to;
        }
    }
    return route;
}

// The route's trajectory, with a stop on the longest leg between waypoints of
// every m_StopEvery-th road.
Trajectory trajectoryOf(const Route& route, const DriveSettings& s) {
    // The caller's other stop settings are kept, but its leg numbers are replaced by those worked
    // out here.
    TrajectoryStops stops = s.m_Stops;
    stops.m_Legs.clear();
    std::vector<std::pair<double, double>> points;
    for (size_t road = 0; road < route.legs().size(); ++road) {
        size_t longest = 0;
        double longestLength = -1.0;
        for (const std::pair<double, double>& p : route.legs()[road].m_Points) {
            // Successive roads meet in a shared point. Adding it twice would create a leg of no
            // length and shift the numbers of the legs after it.
            if (!points.empty() && std::hypot(p.first - points.back().first, p.second - points.back().second) <= 1e-6) {
                continue;
            }
            if (!points.empty()) {
                const double length = std::hypot(p.first - points.back().first, p.second - points.back().second);
                if (length > longestLength) {
                    longestLength = length;
                    // Leg i runs from waypoint i to i + 1. With four points stored, the new one
                    // ends leg 3, hence size() - 1 before the push.
                    longest = points.size() - 1;
                }
            }
            points.push_back(p);
        }
        // With m_StopEvery at 3, roads 2, 5 and 8 get a stop, counted from 0. The first test also
        // keeps a zero out of the modulo, and the last skips a road that added no leg.
        if (s.m_StopEvery > 0 && road % static_cast<size_t>(s.m_StopEvery) ==
                                     static_cast<size_t>(s.m_StopEvery) - 1 && longestLength > 0.0) {
            stops.m_Legs.push_back(longest);
        }
    }
    return Trajectory::alongWaypoints(points, s.m_Speed, s.m_CornerRadius, stops);
}

SensorSimulator simulatorFor(const Trajectory& trajectory, const ze::nav::geo::Wgs84& origin,
                             const DriveSettings& s) {
    SensorSimulator simulator(trajectory, s.m_Seed);
    // The bias goes to the third gyroscope axis only; the other two get zero.
    simulator.startAt(s.m_StartMs)
        .origin(origin.m_Longitude, origin.m_Latitude)
        .gyroscopeScale(s.m_GyroScale)
        .gyroscopeBias(0.0, 0.0, s.m_GyroBias)
        .gyroscopeNoise(s.m_GyroNoise)
        .accelerometerNoise(s.m_AccelerometerNoise)
        .gnssNoise(s.m_GnssNoise, s.m_GnssSpeedNoise, s.m_GnssCourseNoise)
        .gnssLatency(s.m_GnssLatency);
    for (const auto& [from, until] : s.m_Outages) {
        simulator.gnssOutage(from, until);
    }
    return simulator;
}

}  // namespace

// A flat approximation for short distances. At 60 degrees of latitude the cosine is 0.5, so a
// degree of longitude gives half as many metres as a degree of latitude.
std::pair<double, double> metresFrom(const ze::nav::geo::LLA& origin, const ze::nav::geo::LLA& position) {
    // moveBy's step undone: the east offset on the origin's parallel.
    const double r = origin.getRadius();
    const double east = (position.m_Longitude - origin.m_Longitude) * kPi / 180.0 * r *
                        std::cos(origin.m_Latitude * kPi / 180.0);
    const double north = (position.m_Latitude - origin.m_Latitude) * kPi / 180.0 * r;
    return {east, north};
}

// Roads that meet at a crossing must get the same node, or they would not be connected. The first
// road to name a crossing fixes where its node lies. Each shape needs at least one point, as its
// front and back are read.
RoadNetwork syntheticRoadNetwork(const std::vector<SyntheticRoad>& roads, const ze::nav::geo::LLA& origin) {
    RoadNetwork network(origin);
    std::map<int, int> nodes;  // crossing to node
    const auto node = [&](int crossing, const ze::nav::geo::Wgs84& at) {
        const auto found = nodes.find(crossing);
        if (found != nodes.end()) {
            return found->second;
        }
        const auto [east, north] = metresFrom(origin, at);
        return nodes[crossing] = network.node(east, north);
    };
    for (const SyntheticRoad& road : roads) {
        const int from = node(road.m_From, road.m_Shape.front());
        const int to = node(road.m_To, road.m_Shape.back());
        std::vector<std::pair<double, double>> via;
        // Inner points only, as both ends are nodes already: a shape of four points passes on
        // points 1 and 2, one of two points none.
        for (size_t i = 1; i + 1 < road.m_Shape.size(); ++i) {
            via.push_back(metresFrom(origin, road.m_Shape[i]));
        }
        RoadAttributes attributes;
        attributes.roadClass = road.m_RoadClass;
        // Only the value 3 leaves a road open in both directions.
        attributes.oneWay = road.m_TravelDirection != 3;
        network.road(road.m_Id, from, to, attributes, via);
    }
    return network;
}

// The members build on one another: network on origin, route on network, tracker on route,
// simulator on route and origin. Initialisation follows their order of declaration in the class,
// not the order written here, so that declaration order must be kept. Without crossings the origin
// is crossing (0, 0).
GridDrive::GridDrive(const SyntheticLayout& layout, const std::vector<std::pair<int, int>>& crossings,
                     const DriveSettings& settings)
    : m_Settings(settings),
      m_Origin(syntheticCrossing(layout, crossings.empty() ? 0 : crossings.front().first,
                                 crossings.empty() ? 0 : crossings.front().second)),
      m_Network(syntheticRoadNetwork(syntheticRoads(layout), m_Origin)),
      m_Route(gridRoute(m_Network, layout, syntheticRoads(layout), crossings)),
      m_Tracker(std::make_unique<RouteTracker>(*m_Route)),
      m_Simulator(simulatorFor(trajectoryOf(*m_Route, settings), m_Origin, settings)),
      m_Next(settings.m_StartMs) {
    // The trajectory is built again from the same settings just for its length. Fractions are cut
    // off: 12.3456 s becomes 12345 ms.
    m_DurationMs = static_cast<uint32_t>(trajectoryOf(*m_Route, settings).duration() * 1000.0);
}

uint32_t GridDrive::endMs() const { return m_Settings.m_StartMs + m_DurationMs; }

// Includes untilMs itself and carries on where the last call ended. With a start at 1000 and a
// period of 20, a call with 1050 covers 1000, 1020 and 1040, and the next begins at 1060. An
// earlier time gives an empty list. The gyroscope period must not be 0, or the loop would not
// advance; the odometer and acceleration periods are divisors and must not be 0 either.
std::vector<Positioning::SensorData> GridDrive::samplesUntil(uint32_t untilMs) {
    std::vector<Positioning::SensorData> samples;
    const uint32_t period = m_Settings.m_GyroPeriod;
    for (; m_Next <= untilMs; m_Next += period) {
        const uint32_t ms = m_Next;
        const uint32_t since = ms - m_Settings.m_StartMs;
        samples.emplace_back();
        *samples.back().mutable_angular_velocity() = m_Simulator.angularVelocity(ms);
        // Checked at gyroscope steps only, so a period that is no multiple of theirs is stretched:
        // 50 with a gyroscope period of 20 gives a sample every 100 ms.
        if (since % m_Settings.m_OdometerPeriod == 0) {
            samples.emplace_back();
            *samples.back().mutable_odometer() = m_Simulator.odometer(ms, m_Settings.m_MetresPerPulse);
        }
        if (since % m_Settings.m_AccelerationPeriod == 0) {
            samples.emplace_back();
            *samples.back().mutable_acceleration() = m_Simulator.acceleration(ms);
        }
        // A period of 0 switches the fixes off and is tested before the modulo. During an outage
        // the sample is left out altogether.
        if (m_Settings.m_GnssPeriod != 0 && since % m_Settings.m_GnssPeriod == 0 && m_Simulator.gnssAvailable(ms)) {
            samples.emplace_back();
            *samples.back().mutable_gps() = m_Simulator.gnss(ms);
            if (m_Settings.m_KeepFixes) {
                m_Fixes.push_back(samples.back().gps());
            }
        }
    }
    return samples;
}

// Taken from the simulated state and so free of sensor noise; it neither uses nor moves the cursor
// of samplesUntil.
ze::nav::geo::Wgs84 GridDrive::truePosition(uint32_t ms) const {
    const VehicleState s = m_Simulator.state(ms);
    ze::nav::geo::Wgs84 p = m_Origin;
    p.moveBy(s.m_East, s.m_North);
    return p;
}

// Matches the simulated position and heading to the route, not the noisy samples.
const Route::Leg& GridDrive::legAt(uint32_t ms) {
    const VehicleState s = m_Simulator.state(ms);
    return m_Tracker->legAt(s.m_East, s.m_North, s.m_Heading);
}

// Returns 0 for a sample of none of these kinds, which a caller cannot tell from a real time of 0.
uint32_t sampleTime(const Positioning::SensorData& sample) {
    if (sample.has_gps()) {
        return sample.gps().header().timestamp();
    }
    if (sample.has_odometer()) {
        return sample.odometer().header().timestamp();
    }
    if (sample.has_angular_velocity()) {
        return sample.angular_velocity().header().timestamp();
    }
    if (sample.has_acceleration()) {
        return sample.acceleration().header().timestamp();
    }
    return 0;
}

// Passes on one kind per sample, which is how samplesUntil fills them; in a sample with several,
// those after the first match are dropped.
void deliver(const Positioning::SensorData& sample, ze::funit::positioning::ISensorResult& receiver) {
    if (sample.has_angular_velocity()) {
        receiver.setAngularVelocity(sample.angular_velocity());
    } else if (sample.has_odometer()) {
        receiver.setOdometer(sample.odometer());
    } else if (sample.has_gps()) {
        receiver.setGps(sample.gps());
    } else if (sample.has_acceleration()) {
        receiver.setAcceleration(sample.acceleration());
    } else {
        ADD_FAILURE() << "a sample of a kind drives do not send";
    }
}

}  // namespace ze::test
