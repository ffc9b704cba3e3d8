#pragma once

// Map-matcher test helpers. Needs the positioning library (link
// funit_positioning), the hand-drawn networks (ze_testsupport_roads) and,
// for MatcherDrive, the trajectory simulator (ze_testsupport_sensors).
//
//   MapMatchProbe   a matcher whose protected operations and members are
//                   public, with a step context to call them in
//   drResult        a dead-reckoning result written in one expression
//   MatcherDrive    replays a drive along a Route (test/RoadNetworks.h) into
//                   a matcher the way the positioning worker does: one
//                   dead-reckoning result every few metres, derived from the
//                   closed-form trajectory through the route's waypoints
//                   with the errors a dead reckoning makes (an offset
//                   across the road, a heading bias and noise, a distance
//                   scale), each step kept with the truth of the route.
//                   Optionally GNSS fixes (handed to setGps first, then
//                   carried by every result, as the engine does), the
//                   pitch of a road's slope as the dead reckoning reports
//                   it (one pitch delay late), driving in reverse, and a
//                   drive that goes on from where another one ended
//
// Threads: test code, one thread.
//
// Example:
//   ze::test::RoadNetworkMap map(ze::test::straightRoad());
//   ze::test::MapMatchProbe matcher(map);
//   matcher.setVehicle(network.at(50, 1), 90.0);
//   const LinkPositionPtr lp = LinkPosition::create(1, map.link(1), 50.0);
//   matcher.updateLinkPosition(*lp, matcher.m_VehiclePosition, 90.0, 0.0);
//
//   ze::test::Route route(network);
//   route.link(1, false).link(2, false);
//   const std::vector<ze::test::MatchedStep> steps = ze::test::MatcherDrive(matcher, route, 13.9).run();

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "MapMatch/MapMatch.h"
#include "common/BaseConverter.h"
#include "geo/Wgs84.h"
#include "positioning/Positioning.pb.h"
#include "positioning/Sensors.pb.h"
#include "test/RoadNetworks.h"
#include "test/TrajectorySimulator.h"

namespace ze::test {

class MapMatchProbe : public ze::funit::positioning::MapMatch {
public:
    explicit MapMatchProbe(ze::funit::positioning::ILocalMap& localMap) : MapMatch(&localMap) {}

    using MapMatch::addCarParkGnss;
    using MapMatch::addLinksOffroadGnss;
    using MapMatch::admitCandidate;
    using MapMatch::best;
    using MapMatch::buildTollProfile;
    using MapMatch::compareGnssQuality;
    using MapMatch::detectWrongWayBackwards;
    using MapMatch::findEtcLink;
    using MapMatch::findRampLink;
    using MapMatch::gnssMatchTerm;
    using MapMatch::handleAreas;
    using MapMatch::hideByEtc;
    using MapMatch::markBadSlope;
    using MapMatch::markBySlope;
    using MapMatch::matchesHistory;
    using MapMatch::normaliseHidden;
    using MapMatch::positionJump;
    using MapMatch::searchNewEtcLinksWhenNeeded;
    using MapMatch::setPositionFeedback;
    using MapMatch::testControlAccessDistance;
    using MapMatch::updateCarParkArea;
    using MapMatch::updateCarParkFeedback;
    using MapMatch::updateGnssMute;
    using MapMatch::updateSlopeCorrelation;
    using MapMatch::updateSpeedCorrelation;
    using MapMatch::confirmWrongWayByGnss;
    using MapMatch::createSuccessors;
    using MapMatch::decideMode;
    using MapMatch::decideSearch;
    using MapMatch::deleteCandidates;
    using MapMatch::deleteDoubleLinks;
    using MapMatch::distanceToJunction;
    using MapMatch::expandNext;
    using MapMatch::expandPrev;
    using MapMatch::filterSearchResult;
    using MapMatch::isInTollZone;
    using MapMatch::isOppositeOfStraight;
    using MapMatch::isReachable;
    using MapMatch::markAdviceLinks;
    using MapMatch::reverseCandidates;
    using MapMatch::searchAround;
    using MapMatch::searchLinks;
    using MapMatch::searchNewLinks;
    using MapMatch::searchThreshold;
    using MapMatch::updateCandidates;
    using MapMatch::updateLinkPosition;

    using MapMatch::m_CandidateCounter;
    using MapMatch::m_Candidates;
    using MapMatch::m_CurrentDr;
    using MapMatch::m_CurrentFeedback;
    using MapMatch::m_EnteredAreas;
    using MapMatch::m_FeedbackForbidden;
    using MapMatch::m_GnssCandidate;
    using MapMatch::m_GnssMuted;
    using MapMatch::m_Flags;
    using MapMatch::m_Header;
    using MapMatch::m_LaneChange;
    using MapMatch::m_LastEtcData;
    using MapMatch::m_MatchedHeading;
    using MapMatch::m_MatchedPosition;
    using MapMatch::m_Mileage;
    using MapMatch::m_Modes;
    using MapMatch::m_MuteDistance;
    using MapMatch::m_PitchSeen;
    using MapMatch::m_ReduceDistanceForControlAccess;
    using MapMatch::m_ServiceArea;
    using MapMatch::m_Speed;
    using MapMatch::m_States;
    using MapMatch::m_VehicleHeading;
    using MapMatch::m_VehiclePosition;
    using MapMatch::m_VehicleSlope;

    void setVehicle(const ze::nav::geo::LLA& position, double heading) {
        m_VehiclePosition = position;
        m_VehicleHeading = static_cast<float>(heading);
    }
    // Makes dr (and the feedback, when given) the current dead-reckoning
    // result, as inside a step, until the next call (or endStep); the
    // vehicle's header, position, heading, mileage and speed are taken from
    // it, as the step takes them.
    void beginStep(const Positioning::DeadReckoning& dr, ze::funit::positioning::MapFeedback* feedback = nullptr) {
        m_CurrentDr = &dr;
        m_CurrentFeedback = feedback;
        m_Header = ze::funit::positioning::BaseConverter::fromHeader(dr.header());
        m_VehiclePosition = ze::funit::positioning::BaseConverter::fromPosition(dr.position());
        m_VehicleHeading = dr.heading();
        m_Mileage = dr.mileage();
        m_Speed = dr.speed();
    }
    void endStep() {
        m_CurrentDr = nullptr;
        m_CurrentFeedback = nullptr;
    }
};

// A valid result at the position.
inline Positioning::DeadReckoning drResult(const ze::nav::geo::LLA& position, double heading, double speedKmh,
                                           double distance, double mileage, uint32_t timestamp, uint32_t counter) {
    Positioning::DeadReckoning dr;
    ze::funit::positioning::Header header{timestamp, counter, 1};
    ze::funit::positioning::BaseConverter::toHeader(header, *dr.mutable_header());
    ze::funit::positioning::BaseConverter::toPosition(position, *dr.mutable_position(), true);
    dr.set_heading(static_cast<float>(heading));
    dr.set_speed(static_cast<float>(speedKmh));
    dr.set_distance(static_cast<float>(distance));
    dr.set_mileage(mileage);
    return dr;
}

// What a dead reckoning gets wrong.
struct DrErrors {
    double m_Lateral = 0.0;       // metres right of the true heading
    double m_HeadingBias = 0.0;   // degrees
    double m_HeadingNoise = 0.0;  // standard deviation, degrees
    double m_DistanceScale = 1.0;
    uint32_t m_Seed = 1;
};

// One replayed result.
struct MatchedStep {
    double m_Path = 0.0;  // metres driven
    ze::nav::geo::Wgs84 m_True;
    double m_TrueHeading = 0.0;
    Route::Leg m_Leg;      // the truth
    size_t m_LegIndex = 0;
    double m_RoadDistance = 0.0;  // metres from the true position to the nearest link
    Positioning::DeadReckoning m_Dr;
    Positioning::MapMatched m_Matched;
    ze::funit::positioning::MapFeedback m_Feedback;

    // On road, and the best candidate is the leg's link.
    bool matches(const Route::Leg& leg) const {
        if (!leg.m_OnRoad || m_Matched.match_mode() != ze::funit::positioning::MapMatchModeManager::kOnRoad ||
            m_Matched.link_positions_size() == 0) {
            return false;
        }
        const Positioning::LinkPosition& best = m_Matched.link_positions(0);
        return best.link_id() == leg.m_Link.m_Id && best.link_direction() == leg.m_Link.m_Direction;
    }
    bool matchesTruth() const { return matches(m_Leg); }
};

class MatcherDrive {
public:
    // speed in m/s; corners of the route are driven on arcs of cornerRadius
    // metres.
    // The vehicle drives the route's waypoints, or the given ones (a
    // U-turn between a link's two directions, which share one line).
    MatcherDrive(ze::funit::positioning::IMapMatch& matcher, const Route& route, double speed,
                 double cornerRadius = 10.0, const DrErrors& errors = DrErrors(),
                 const std::vector<std::pair<double, double>>& waypoints = {})
        : m_Matcher(matcher),
          m_Route(route),
          m_Waypoints(waypoints.empty() ? route.waypoints() : waypoints),
          m_Trajectory(Trajectory::alongWaypoints(m_Waypoints, speed, cornerRadius)),
          m_Speed(speed),
          m_Errors(errors),
          m_Roads(route.network()),
          m_Random(errors.m_Seed),
          m_GnssRandom(errors.m_Seed + 1) {}

    // GNSS fixes every periodMs of the drive (from its start on), at the
    // true position moved by `lateral` metres to the right and by normal
    // noise of `noise` metres (standard deviation, east and north alike),
    // with the true heading and speed; with cn0Ok the fix is a good one for
    // the matcher's fix threshold.
    struct GnssFixes {
        uint32_t m_PeriodMs = 1000;
        Sensors::GpsBase::FixType m_FixType = Sensors::GpsBase::FIX_TYPE_3D;
        double m_Lateral = 0.0;
        double m_Noise = 0.0;
        bool m_Cn0Ok = true;
    };
    MatcherDrive& gnss(const GnssFixes& fixes) {
        m_Gnss = fixes;
        m_WithGnss = true;
        return *this;
    }
    // The road's slope (percent, climbing positive) at each metre of the
    // drive's path: the results carry its pitch as the dead reckoning
    // reports it, the slope of delayMs earlier (the pitch delay).
    MatcherDrive& slope(std::function<double(double path)> percent, uint32_t delayMs = 2000) {
        m_Slope = std::move(percent);
        m_PitchDelayMs = delayMs;
        return *this;
    }
    // The vehicle backs along the waypoints: it faces the other way, and
    // the results' distances are negative (the mileage still grows).
    MatcherDrive& reversing() {
        m_Reversing = true;
        return *this;
    }
    // Mileage, time and counter go on from the last of these steps.
    MatcherDrive& after(const std::vector<MatchedStep>& steps) {
        if (!steps.empty()) {
            const Positioning::DeadReckoning& last = steps.back().m_Dr;
            m_StartMileage = last.mileage();
            m_StartTimeMs = last.header().timestamp() + 100;
            m_StartCounter = last.header().counter();
        }
        return *this;
    }

    // A result every `spacing` metres of the drive, to its end.
    std::vector<MatchedStep> run(double spacing = 2.0) {
        std::vector<MatchedStep> steps;
        if (m_Waypoints.empty() || !(m_Speed > 0.0) || !(spacing > 0.0)) {
            return steps;
        }
        RouteTracker tracker(m_Route);
        std::normal_distribution<double> noise(0.0, 1.0);
        const double end = m_Trajectory.duration();
        const double step = spacing / m_Speed;
        double previousPath = 0.0;
        uint32_t counter = m_StartCounter;
        Sensors::Gps fix;
        double nextFix = 0.0;
        constexpr double kPi = 3.14159265358979323846;
        for (double t = 0.0; t <= end + 1e-9; t += step) {
            const VehicleState state = m_Trajectory.at(t);
            const uint32_t timestamp = m_StartTimeMs + static_cast<uint32_t>(std::lround(t * 1000.0));
            MatchedStep s;
            s.m_Path = state.m_Travelled;
            s.m_TrueHeading = state.m_Heading;
            s.m_True = m_Route.network().at(m_Waypoints.front().first + state.m_East,
                                            m_Waypoints.front().second + state.m_North);
            s.m_Leg = tracker.legAt(m_Waypoints.front().first + state.m_East,
                                    m_Waypoints.front().second + state.m_North, state.m_Heading);
            s.m_LegIndex = tracker.legIndex();
            s.m_RoadDistance = roadDistance(s.m_True);

            const double h = state.m_Heading * kPi / 180.0;
            if (m_WithGnss && t + 1e-9 >= nextFix) {
                fix = gnssFix(s.m_True, state, h, timestamp, counter);
                m_Matcher.setGps(fix);
                nextFix += m_Gnss.m_PeriodMs / 1000.0;
            }
            ze::nav::geo::Wgs84 measured = s.m_True;
            measured.moveBy(m_Errors.m_Lateral * std::cos(h), -m_Errors.m_Lateral * std::sin(h));
            double heading = state.m_Heading + (m_Reversing ? 180.0 : 0.0) + m_Errors.m_HeadingBias +
                             (m_Errors.m_HeadingNoise > 0.0 ? m_Errors.m_HeadingNoise * noise(m_Random) : 0.0);
            heading = std::fmod(std::fmod(heading, 360.0) + 360.0, 360.0);
            const double path = state.m_Travelled * m_Errors.m_DistanceScale;
            const double driven = path - previousPath;
            ++counter;
            s.m_Dr = drResult(measured, heading, state.m_Speed * 3.6, m_Reversing ? -driven : driven,
                              m_StartMileage + path, timestamp, counter);
            s.m_Dr.set_yaw_rate(static_cast<float>(state.m_YawRate));
            if (m_Slope) {
                const double delayed = m_Trajectory.at(std::max(t - m_PitchDelayMs / 1000.0, 0.0)).m_Travelled;
                s.m_Dr.set_pitch(static_cast<float>(std::atan(m_Slope(delayed) / 100.0) * 180.0 / kPi));
            }
            if (m_WithGnss) {
                *s.m_Dr.mutable_gps() = fix;
            }
            previousPath = path;
            m_Matcher.mapMatch(s.m_Dr, s.m_Matched, s.m_Feedback);
            steps.push_back(std::move(s));
        }
        return steps;
    }

private:
    Sensors::Gps gnssFix(const ze::nav::geo::Wgs84& truth, const VehicleState& state, double h, uint32_t timestamp,
                         uint32_t counter) {
        std::normal_distribution<double> noise(0.0, 1.0);
        ze::nav::geo::Wgs84 position = truth;
        position.moveBy(m_Gnss.m_Lateral * std::cos(h), -m_Gnss.m_Lateral * std::sin(h));
        if (m_Gnss.m_Noise > 0.0) {
            const double east = m_Gnss.m_Noise * noise(m_GnssRandom);
            const double north = m_Gnss.m_Noise * noise(m_GnssRandom);
            position.moveBy(east, north);
        }
        Sensors::Gps gps;
        ze::funit::positioning::BaseConverter::toHeader(ze::funit::positioning::Header{timestamp, counter, 1},
                                                        *gps.mutable_header());
        Sensors::GpsBase& base = *gps.mutable_gps_base();
        base.set_fix_type(m_Gnss.m_FixType);
        ze::funit::positioning::BaseConverter::toPosition(position, *base.mutable_position(), true);
        base.set_heading(static_cast<float>(state.m_Heading));
        base.set_speed(static_cast<float>(std::fabs(state.m_Speed) * 3.6));
        gps.mutable_gps_appraise()->set_cn0_ok(m_Gnss.m_Cn0Ok);
        return gps;
    }

    // Metres to the nearest segment of any link.
    double roadDistance(const ze::nav::geo::LLA& position) {
        std::vector<LocalMap::LinkId> ids;
        m_Roads.getLinkIdsInArea(position, 1000.0, ids);
        double nearest = 1e9;
        for (const LocalMap::LinkId& id : ids) {
            const boost::shared_ptr<ze::funit::positioning::ILink> link = m_Roads.link(id.id(), id.direction());
            const std::vector<ze::nav::geo::Wgs84>& shape = link->getShape();
            for (size_t i = 1; i < shape.size(); ++i) {
                double ax = 0.0;
                double ay = 0.0;
                double bx = 0.0;
                double by = 0.0;
                position.offsetTo(shape[i - 1], ax, ay);
                position.offsetTo(shape[i], bx, by);
                const double ex = bx - ax;
                const double ey = by - ay;
                const double length2 = ex * ex + ey * ey;
                double t = length2 > 0.0 ? -(ax * ex + ay * ey) / length2 : 0.0;
                t = std::min(std::max(t, 0.0), 1.0);
                nearest = std::min(nearest, std::hypot(ax + t * ex, ay + t * ey));
            }
        }
        return nearest;
    }

    ze::funit::positioning::IMapMatch& m_Matcher;
    const Route& m_Route;
    std::vector<std::pair<double, double>> m_Waypoints;
    Trajectory m_Trajectory;
    double m_Speed;
    DrErrors m_Errors;
    RoadNetworkMap m_Roads;
    std::mt19937 m_Random;
    // The fixes' noise of its own: a drive with GNSS has the same dead
    // reckoning as one without.
    std::mt19937 m_GnssRandom;
    bool m_WithGnss = false;
    GnssFixes m_Gnss;
    std::function<double(double)> m_Slope;
    uint32_t m_PitchDelayMs = 2000;
    bool m_Reversing = false;
    double m_StartMileage = 0.0;
    uint32_t m_StartTimeMs = 1000;
    uint32_t m_StartCounter = 0;
};

}  // namespace ze::test
