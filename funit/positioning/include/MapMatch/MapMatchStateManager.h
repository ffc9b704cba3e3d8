#pragma once

// MapMatchStateManager: decides the match mode (off road, on road, car park)
// from named fuzzy values: how well the best candidate fits (heading and
// distance), whether the vehicle is on the road, whether GNSS has a good fix,
// how far it drove with and without one, whether it is on a ramp or inside a
// car-park area. At every step the matcher updates the values with what it
// measured (update, updateOnRoad, updateRamp, and the values it reaches
// through getGpsFixThreshold, getInsideCarparkArea, getInsideCarpark) and
// evaluates once (evaluateOffRoad or evaluateLinkMatch); the evaluation runs
// the rules, which switch modes through the mode manager with a reason
// ("carpark on: ...", "carpark off: ..."). The facts about the running step
// come from the matcher through IDeliverer. The values are stored in and
// restored from Positioning.MapMatchState.
//
// Fuzzy values log their state changes, and the rules a summary line at
// VERBOSE, on this class's context (quiet by default).
//
// Threads: none of its own; the matcher's thread under its mutex.
//
// Failure path: an evaluation without an update before it breaks the calling
// order and ends the process (fatal assertion "m_UpdateFlag").
//
// Example:
//   MapMatchModeManager modes;
//   MapMatchStateManager states(matcher, modes);   // matcher: an IDeliverer
//   states.update(best.getQuality() / 100, headingMismatch, distanceMismatch, drDistance);
//   const FuzzyValue offRoad = states.evaluateLinkMatch(headingHint, distanceHint);

#include "MapMatch/MapMatchModeManager.h"
#include "basics/NoCopy.h"
#include "common/FuzzyValue.h"
#include "log/Context.h"
#include "positioning/Positioning.pb.h"

namespace ze::funit::positioning {

class MapMatchStateManager : private ze::base::basics::NoCopy {
public:
    // What the rules read about the running map-matching step.
    class IDeliverer {
    public:
        virtual ~IDeliverer() = default;
        // The step's dead-reckoning result; null outside a step (the rules
        // then read an empty message).
        virtual const Positioning::DeadReckoning* getDeadReckoning() = 0;
        virtual bool hasBestLinkPosition() = 0;
        // 0..100; 0 without a best candidate.
        virtual double getBestQuality() = 0;
        virtual bool isBestLinkParking() = 0;
        virtual bool isBestLinkServiceAccess() = 0;
    };

    // Both are not owned and must outlive the state manager.
    MapMatchStateManager(IDeliverer& deliverer, MapMatchModeManager& modes);
    virtual ~MapMatchStateManager();

    // The best candidate's fit: on road 0..1, heading and distance mismatch
    // 0..1 (1: does not fit), each blended in over the travelled distance (0
    // or below changes nothing). Allows one evaluation.
    void update(double onRoad, double heading, double distance, double travelled);
    void updateOnRoad(double value, double distance);
    void updateRamp(double value, double distance);
    FuzzyValue& getGpsFixThreshold() { return m_GpsFixThreshold; }
    FuzzyValue& getInsideCarparkArea() { return m_InsideCarparkArea; }
    FuzzyValue& getInsideCarpark() { return m_InsideCarpark; }

    // Runs the rules with that off-road value and answers it (window 1).
    FuzzyValue evaluateOffRoad(double offRoad);
    // Runs the rules with the off-road value made of the two mismatches: the
    // larger when a flag is set for a mismatch above 0.5, else the smaller.
    FuzzyValue evaluateLinkMatch(bool heading, bool distance);

    // The eight stored values and the distance since entering the current
    // mode; the match mode, candidates and other fields are the matcher's.
    void getState(Positioning::MapMatchState& state) const;
    // Takes the eight values (held in 0..1) and adds the mode distance to
    // the current mode.
    void loadState(const Positioning::MapMatchState& state);

    // For the matcher's result and the tests.
    const FuzzyValue& getBestLinkHeading() const { return m_BestLinkHeading; }
    const FuzzyValue& getBestLinkDistance() const { return m_BestLinkDistance; }
    const FuzzyValue& getOnRoad() const { return m_OnRoad; }
    const FuzzyValue& getGpsDistancePlus() const { return m_GpsDistancePlus; }
    const FuzzyValue& getGpsDistanceMinus() const { return m_GpsDistanceMinus; }
    const FuzzyValue& getRamp() const { return m_Ramp; }
    bool isInsideArea() const { return m_InsideArea; }

private:
    FuzzyValue evaluate(const FuzzyValue& offRoad);
    static void set(FuzzyValue& value, double x);

    ze::base::log::ContextStandard m_Log;
    IDeliverer& m_Deliverer;
    MapMatchModeManager& m_Modes;
    FuzzyValue m_BestLinkHeading;
    FuzzyValue m_BestLinkDistance;
    FuzzyValue m_OnRoad;
    FuzzyValue m_GpsFixThreshold;
    FuzzyValue m_GpsDistancePlus;
    FuzzyValue m_GpsDistanceMinus;
    FuzzyValue m_Ramp;
    FuzzyValue m_InsideCarparkArea;
    FuzzyValue m_InsideCarpark;
    // The distance value of the last update.
    double m_LastBestLinkDistance = 0.0;
    bool m_InsideArea = false;
    bool m_UpdateFlag = false;
};

}  // namespace ze::funit::positioning
