/*
 * Decides whether the vehicle is on the road, off the road or in a car park, from fuzzy values
 * that are updated with the distance travelled. A caller first feeds new measurements through
 * update and then calls evaluateOffRoad or evaluateLinkMatch; both end in evaluate, which runs the
 * mode rules in a fixed order. The rules read the current position and best link from the
 * deliverer and switch the mode in the shared mode manager, so a later rule sees what an earlier
 * one decided. getState and loadState carry the fuzzy values and the mode distance out and back
 * in.
 */
#include "MapMatch/MapMatchStateManager.h"

#include <cfloat>

#include "basics/Fatal.h"
#include "common/BaseConverter.h"
#include "log/Levels.h"

namespace ze::funit::positioning {

namespace {

using Modes = MapMatchModeManager;

// A stored float; a plain conversion of a double beyond the float range is
// undefined.
float toStored(double value) {
    // Clamping keeps the conversion defined for a very large distance. NaN fails both comparisons
    // and is passed on as NaN.
    if (value > FLT_MAX) {
        return FLT_MAX;
    }
    if (value < -FLT_MAX) {
        return -FLT_MAX;
    }
    return static_cast<float>(value);
}

const char* stateOf(const FuzzyValue& value) {
    return FuzzyValue::stateName(value.computeState());
}

}  // namespace

// The link heading and distance values start at 1.0, which evaluateLinkMatch reads as a mismatch,
// so a link has to prove itself first. All other values start at 0.0.
MapMatchStateManager::MapMatchStateManager(IDeliverer& deliverer, MapMatchModeManager& modes)
    : m_Log(typeid(MapMatchStateManager), nullptr, ze::base::log::kQuietMask),
      m_Deliverer(deliverer),
      m_Modes(modes),
      m_BestLinkHeading(1.0, 10.0, &m_Log, "BestLinkHeading"),
      m_BestLinkDistance(1.0, 10.0, &m_Log, "BestLinkDistance"),
      m_OnRoad(0.0, 25.0, &m_Log, "OnRoad"),
      m_GpsFixThreshold(0.0, 10.0, &m_Log, "GpsFixThreshold"),
      m_GpsDistancePlus(0.0, 50.0, &m_Log, "GpsDistancePlus"),
      m_GpsDistanceMinus(0.0, 100.0, &m_Log, "GpsDistanceMinus"),
      m_Ramp(0.0, 50.0, &m_Log, "Ramp"),
      m_InsideCarparkArea(0.0, 15.0, &m_Log, "InsideCarparkArea"),
      m_InsideCarpark(0.0, 10.0, &m_Log, "InsideCarpark") {}

MapMatchStateManager::~MapMatchStateManager() = default;

// Passes an unlimited distance in place of the distance travelled, so that a reset or a restored
// value takes hold at once and not gradually.
void MapMatchStateManager::set(FuzzyValue& value, double x) {
    value.update(x, FuzzyValue::kUnlimited);
}

// Must run before each evaluation, because it raises the flag that evaluate demands and clears.
// The raw distance is kept beside the fuzzy one for the 25.0 limit in step 1.
void MapMatchStateManager::update(double onRoad, double heading, double distance, double travelled) {
    m_OnRoad.update(onRoad, travelled);
    m_BestLinkHeading.update(heading, travelled);
    m_BestLinkDistance.update(distance, travelled);
    m_LastBestLinkDistance = distance;
    m_UpdateFlag = true;
}

// Does not raise m_UpdateFlag, so this call cannot replace update before an evaluation.
void MapMatchStateManager::updateOnRoad(double value, double distance) {
    m_OnRoad.update(value, distance);
}

void MapMatchStateManager::updateRamp(double value, double distance) {
    m_Ramp.update(value, distance);
}

// Wraps a plain number as a fuzzy value so that both entry points share the same rules.
FuzzyValue MapMatchStateManager::evaluateOffRoad(double offRoad) {
    return evaluate(FuzzyValue(offRoad, 1.0, &m_Log, "OffRoad"));
}

// The two flags choose which criterion may reject the link alone. With a heading value of 0.8 and
// a distance value of 0.1, the values are combined by | if heading is set, but by & if only
// distance is set.
FuzzyValue MapMatchStateManager::evaluateLinkMatch(bool heading, bool distance) {
    const bool mismatch =
        (heading && m_BestLinkHeading.getValue() > 0.5) || (distance && m_BestLinkDistance.getValue() > 0.5);
    const FuzzyValue combined =
        mismatch ? (m_BestLinkHeading | m_BestLinkDistance) : (m_BestLinkHeading & m_BestLinkDistance);
    return evaluate(FuzzyValue(combined.getValue(), 1.0, &m_Log, combined.getName()));
}

// Each step asks for the mode afresh because a step before it may have changed it. The off-road
// degree x drives steps 1 and 3: up to 0.3 allows the road, above 0.5 leaves it, and values
// between cause neither change, which keeps the mode from flickering.
FuzzyValue MapMatchStateManager::evaluate(const FuzzyValue& offRoad) {
    ZE_ASSERT_FATAL_AS(m_UpdateFlag, "m_UpdateFlag");
    m_UpdateFlag = false;

    const double x = offRoad.getValue();
    // Without dead reckoning the default message stands in, so the rules below need no null
    // checks.
    const Positioning::DeadReckoning* current = m_Deliverer.getDeadReckoning();
    const Positioning::DeadReckoning& dr =
        current != nullptr ? *current : Positioning::DeadReckoning::default_instance();
    const bool hasBest = m_Deliverer.hasBestLinkPosition();
    const double bestQuality = m_Deliverer.getBestQuality();
    const bool bestParking = m_Deliverer.isBestLinkParking();
    const bool bestServiceAccess = m_Deliverer.isBestLinkServiceAccess();
    const double speed = dr.speed();
    const double mileage = dr.mileage();
    const double travelled = dr.distance();
    const Sensors::Gps& gps = dr.gps();

    // 1. Off road onto the road.
    if (m_Modes.getMode() == Modes::kOffRoad && x <= 0.3 && m_OnRoad.getValue() > 0.5) {
        // The -1.0 means no usable fix and can never pass the test for more than 5.0 below. The
        // fix value read here dates from the previous evaluation, since step 4 updates it later.
        double gnssDistance = -1.0;
        if (m_GpsFixThreshold.getValue() > 0.7) {
            gnssDistance = BaseConverter::fromPosition(gps.gps_base().position())
                               .distance(BaseConverter::fromPosition(dr.position()));
        }
        // One of the three reasons is enough. With a link distance of 30, no fix and an on-road
        // value of 0.6 the mode stays off road; it changes once that value exceeds 0.7.
        if (m_LastBestLinkDistance < 25.0 || gnssDistance > 5.0 || m_OnRoad.getValue() > 0.7) {
            m_Modes.setMode(Modes::kOnRoad, "");
            set(m_GpsDistancePlus, 0.0);
        }
    }

    // 2. Out of a car park.
    if (m_Modes.getMode() == Modes::kCarPark) {
        // Clearing m_InsideCarpark does not end the car-park mode. No rule here reads that value;
        // it is only reported through getState.
        if (speed > 30.0 && m_InsideCarparkArea.getValue() <= 0.3) {
            set(m_InsideCarpark, 0.0);
        }
        if (m_GpsFixThreshold.getValue() > 0.7 && m_OnRoad.getValue() > 0.7 && hasBest && !bestParking) {
            set(m_InsideCarpark, 0.0);
        }
        // When the car park was recognised by its area, leaving the area is enough. The on-road
        // value then picks between road and off road.
        if (m_InsideCarparkArea.getValue() <= 0.3 && m_InsideArea) {
            m_Modes.setMode(m_OnRoad.getValue() > 0.7 ? Modes::kOnRoad : Modes::kOffRoad, "carpark off: area");
            set(m_GpsDistancePlus, 0.0);
        }
        if (!m_InsideArea) {
            // Without a known area the link match has to prove the exit: a quality above 90 while
            // the fix is weak, above 80 once it is good.
            if (m_GpsFixThreshold.getValue() <= 0.7) {
                if (m_InsideCarparkArea.getValue() <= 0.3 && m_OnRoad.getValue() > 0.7 && hasBest &&
                    bestQuality > 90.0) {
                    m_Modes.setMode(Modes::kOnRoad, "carpark off: mm > 90");
                    set(m_GpsDistancePlus, 0.0);
                }
            } else if (m_InsideCarparkArea.getValue() <= 0.3) {
                if (m_OnRoad.getValue() > 0.7 && hasBest && bestQuality > 80.0) {
                    m_Modes.setMode(Modes::kOnRoad, "carpark off: gnss fix, mm > 80");
                }
                set(m_GpsDistancePlus, 0.0);
            }
        }
    }

    // 3. Off the road from any other mode (an unknown one included, which no
    // rule would leave otherwise).
    const unsigned mode3 = m_Modes.getMode();
    // Zeroing m_OnRoad makes step 1 wait for fresh evidence before it returns to the road. Zeroing
    // m_GpsDistanceMinus lets step 7 judge the stretch without GNSS from the point where the road
    // was left.
    if (mode3 != Modes::kOffRoad && mode3 != Modes::kCarPark && x > 0.5) {
        m_Modes.setMode(Modes::kOffRoad, "");
        set(m_GpsDistanceMinus, 0.0);
        set(m_OnRoad, 0.0);
    }

    // 4. A good fix: valid, 3D, carrier-to-noise good.
    const bool goodFix = gps.header().status() == Base::STATUS_VALID &&
                         gps.gps_base().fix_type() == Sensors::GpsBase::FIX_TYPE_3D && gps.gps_appraise().cn0_ok();
    // Steps 5 to 7 already use this new value, while steps 1 and 2 worked with the old one.
    m_GpsFixThreshold.update(goodFix ? 1.0 : 0.0, travelled);

    // 5. Into a car park inside a car-park area.
    if (mileage > 500.0 && m_InsideCarparkArea.getValue() > 0.3) {
        // Off the road, the area alone is enough. On the road the vehicle may just be passing, so
        // a weak fix, low speed, a parking or service link and an area value above 0.7 are needed
        // as well.
        if (m_Modes.getMode() == Modes::kOffRoad) {
            m_Modes.setMode(Modes::kCarPark, "carpark on: inside area, offroad");
            set(m_InsideCarpark, 1.0);
        } else if (m_Modes.getMode() == Modes::kOnRoad) {
            if (m_GpsFixThreshold.getValue() <= 0.3 && speed < 30.0 && hasBest && (bestServiceAccess || bestParking) &&
                m_InsideCarparkArea.getValue() > 0.7) {
                m_Modes.setMode(Modes::kCarPark, "carpark on: inside area, onroad, no gnss, speed < 30, link attr");
                set(m_InsideCarpark, 1.0);
            }
        }
    }

    // 6. Distances with and without GNSS.
    if (m_Modes.getMode() == Modes::kOnRoad && m_GpsFixThreshold.getValue() > 0.7) {
        m_GpsDistancePlus.update(1.0, travelled);
    } else if (m_Modes.getMode() != Modes::kOnRoad && m_GpsFixThreshold.getValue() <= 0.3) {
        m_GpsDistanceMinus.update(1.0, travelled);
    }

    // 7. Into a car park without GNSS.
    if (mileage > 500.0) {
        if (m_Modes.getMode() == Modes::kOffRoad) {
            // Describes a vehicle that has just left the road and lost GNSS: good reception or a
            // ramp before, little distance without a fix since, and less than 100 in off-road
            // mode.
            if (m_GpsFixThreshold.getValue() <= 0.5 && speed < 30.0 && m_GpsDistanceMinus.getValue() <= 0.3 &&
                (m_GpsDistancePlus.getValue() > 0.7 || m_Ramp.getValue() > 0.5) &&
                m_Modes.getModeDistance(Modes::kOffRoad) < 100.0) {
                m_Modes.setMode(Modes::kCarPark, "carpark on: no gnss, speed < 30, ramp, offroad < 100");
                set(m_InsideCarpark, 1.0);
            }
        } else if (m_Modes.getMode() == Modes::kOnRoad) {
            if (m_GpsFixThreshold.getValue() <= 0.5 && speed < 30.0 && hasBest && bestParking) {
                m_Modes.setMode(Modes::kCarPark, "carpark on: no gnss, speed < 30, parking link");
                set(m_InsideCarpark, 1.0);
            }
        }
        // Remembered for the next evaluation, where step 2 uses it to choose between leaving by
        // area and leaving by link match.
        m_InsideArea = m_Modes.getMode() == Modes::kCarPark && m_InsideCarparkArea.getValue() > 0.3;
    }

    // 8.
    if (m_Log.isVerboseEnabled()) {
        // The arguments must follow the format's order of name, state and value; only offroad has
        // its name in the format itself.
        m_Log.verbose(
            "%s=%.1fm %s:=%s(%.2f) offroad:=%s(%.2f) %s:=%s(%.2f) %s:=%s(%.2f) %s:=%s(%.2f) %s:=%s(%.2f) "
            "%s:=%s(%.2f)",
            m_Modes.getModeName(), m_Modes.getModeDistance(m_Modes.getMode()), m_OnRoad.getName().c_str(),
            stateOf(m_OnRoad), m_OnRoad.getValue(), stateOf(offRoad), x, m_GpsFixThreshold.getName().c_str(),
            stateOf(m_GpsFixThreshold), m_GpsFixThreshold.getValue(), m_GpsDistancePlus.getName().c_str(),
            stateOf(m_GpsDistancePlus), m_GpsDistancePlus.getValue(), m_GpsDistanceMinus.getName().c_str(),
            stateOf(m_GpsDistanceMinus), m_GpsDistanceMinus.getValue(), m_InsideCarparkArea.getName().c_str(),
            stateOf(m_InsideCarparkArea), m_InsideCarparkArea.getValue(), m_Ramp.getName().c_str(), stateOf(m_Ramp),
            m_Ramp.getValue());
    }
    return offRoad;
}

// The mode distance goes through toStored because it can keep growing, unlike the fuzzy degrees.
void MapMatchStateManager::getState(Positioning::MapMatchState& state) const {
    state.set_on_road(static_cast<float>(m_OnRoad.getValue()));
    state.set_best_link_heading(static_cast<float>(m_BestLinkHeading.getValue()));
    state.set_best_link_distance(static_cast<float>(m_BestLinkDistance.getValue()));
    state.set_gps_fix_threshold(static_cast<float>(m_GpsFixThreshold.getValue()));
    state.set_gps_distance_plus(static_cast<float>(m_GpsDistancePlus.getValue()));
    state.set_gps_distance_minus(static_cast<float>(m_GpsDistanceMinus.getValue()));
    state.set_inside_carpark_area(static_cast<float>(m_InsideCarparkArea.getValue()));
    state.set_inside_carpark(static_cast<float>(m_InsideCarpark.getValue()));
    state.set_mode_distance(toStored(m_Modes.getModeDistance(m_Modes.getMode())));
}

// Restores the fuzzy values at once through set. m_Ramp, m_InsideArea and the update flag are left
// alone, so update is still required before the next evaluation.
void MapMatchStateManager::loadState(const Positioning::MapMatchState& state) {
    set(m_OnRoad, state.on_road());
    set(m_BestLinkHeading, state.best_link_heading());
    set(m_BestLinkDistance, state.best_link_distance());
    set(m_GpsFixThreshold, state.gps_fix_threshold());
    set(m_GpsDistancePlus, state.gps_distance_plus());
    set(m_GpsDistanceMinus, state.gps_distance_minus());
    set(m_InsideCarparkArea, state.inside_carpark_area());
    set(m_InsideCarpark, state.inside_carpark());
    // The stored distance is added, not assigned, so loading the same state twice would count it
    // twice.
    m_Modes.addDistance(state.mode_distance());
}

}  // namespace ze::funit::positioning
