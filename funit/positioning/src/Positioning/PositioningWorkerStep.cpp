// The worker's periodic step and the way from a dead-reckoning result to a
// published one: arbitration with external solutions, map matching and its
// feedback, the IPC event, the log and the flat record. Also the simulation
// driver, which runs the same way on the samples' timestamps.
#include "MapMatch/MapMatchModeManager.h"
#include "Positioning/DeadReckoningConverter.h"
#include "Positioning/PositioningWorker.h"
#include "common/MapFeedback.h"

namespace ze::funit::positioning {

using ze::base::os::MutexLocker;

// One pass of the live cycle: pending requests first, then the engine's time, then a result if one
// is wanted. The return value is the interval now in force. The lock is taken anew for each part,
// so samples can come in between.
uint32_t PositioningWorker::oneStep() {
    if (m_DbChangeRequest.exchange(false)) {
        // A change reported while the reset runs is applied at the next
        // step.
        m_Log.debug("DB update request");
        const MutexLocker lock(m_Mutex);
        m_MapMatch->resetOnDbUpdate();
    }
    {
        const MutexLocker lock(m_Mutex);
        // The count is not changed here: as long as it is above 0, every step repeats the call
        // with the pending position.
        if (m_LinkPositionRetries > 0) {
            m_Log.debug("SetLinkPositionRetry %d", m_LinkPositionRetries);
            setLinkPosition(m_PendingLinkPosition);
        }
    }
    // In simulation the samples' timestamps step the engine through runSimulation(). Only the
    // database reset and the link position retry above still depend on this periodic call.
    if (m_Simulation) {
        return m_BaseInterval;
    }
    const MutexLocker lock(m_Mutex);
    // The engine is brought up to its current time before the test below, so that both the test
    // and the result refer to that time.
    m_DeadReckoning->timeUpdate(m_DeadReckoning->getTime());
    if (isResultWanted()) {
        handleDeadReckoningResult(m_DeadReckoning->createResult());
        updateLongInterval();
    }
    return m_LongInterval != 0 ? m_LongInterval : m_BaseInterval;
}

// A long interval makes every step a result, because the steps are then already as far apart as
// the results should be.
bool PositioningWorker::isResultWanted() const {
    return m_PublishRequest.load() || m_DeadReckoning->isResultDue() || m_LongInterval != 0;
}

void PositioningWorker::updateLongInterval() {
    const uint32_t interval = m_DeadReckoning->getUpdateInterval();
    // 0 stands for "step at the base interval". With a base of 100 ms, an engine interval of 50
    // gives 0, while 100 gives 100 and 1000 gives 1000.
    m_LongInterval = interval < m_BaseInterval ? 0 : interval;
}

// Walks the engine from m_SimulationClock up to its latest sample time, publishing on the way as
// oneStep() would. The calling setter holds m_Mutex throughout.
void PositioningWorker::runSimulation(uint32_t sensorTime) {
    if (sensorTime <= m_SimulationClock) {
        // A sample that is not later than the clock sets the clock back without a step, so a
        // recording that starts over is followed from its new time.
        m_SimulationClock = sensorTime;
        return;
    }
    if (!m_DeadReckoning->isInitialized()) {
        // Until the engine is initialized the clock only follows the samples, rounded down to a
        // whole second: 12345 becomes 12000.
        m_SimulationClock = sensorTime / 1000 * 1000;
        return;
    }
    const uint32_t latest = m_DeadReckoning->getTime();
    const uint32_t first = m_LongInterval != 0 ? m_LongInterval : m_BaseInterval;
    if (latest > m_SimulationClock && latest - m_SimulationClock > kSimulationCatchUpMs && latest > first) {
        // A jump of hours or days is not walked in steps under the lock: one
        // step lands on it.
        m_Log.debug("Simulation clock jumps from %u to %u", m_SimulationClock, latest);
        // Leaves exactly one step for the loop: with latest at 7200000 and a step of 100, the
        // clock becomes 7199900 and the single pass ends on 7200000. The test for latest > first
        // keeps this subtraction from wrapping below 0.
        m_SimulationClock = latest - first;
    }
    while (m_SimulationClock < latest) {
        // The interval is read again in each pass because a result may have changed it. The last
        // step can go beyond latest: from 1000 to 1250 in steps of 100 the clock ends at 1300.
        m_SimulationClock += m_LongInterval != 0 ? m_LongInterval : m_BaseInterval;
        m_DeadReckoning->timeUpdate(m_SimulationClock);
        if (isResultWanted()) {
            handleDeadReckoningResult(m_DeadReckoning->createResult());
            updateLongInterval();
        }
    }
}

// Lets an engine result through only while no external solution is in force. Its callers already
// hold m_Mutex and it is locked again here, so the mutex must allow repeated locking by one
// thread.
void PositioningWorker::handleDeadReckoningResult(const Positioning::DeadReckoning& result) {
    const MutexLocker lock(m_Mutex);
    // The unsigned 32-bit difference stays right when the millisecond counter wraps: last
    // 4294967290 and now 10 give 16. The hold is checked only here, so it ends with the first
    // engine result after it has run out.
    if (m_LastExternalMs != 0 && static_cast<uint32_t>(monotonicMs() - m_LastExternalMs) > kExternalHoldMs) {
        m_LastExternalMs = 0;
        m_ExternalDeadReckoning.reset();
        m_Log.debug("Enable internal dead reckoning again");
    }
    if (m_LastExternalMs == 0) {
        processDeadReckoningResult(result);
    }
}

// An external solution is published at once, without waiting for a step, and each one restarts the
// hold that keeps the engine's results back.
void PositioningWorker::setExternalDeadReckoning(const Positioning::DeadReckoning& sample) {
    const MutexLocker lock(m_Mutex);
    if (m_LastExternalMs == 0) {
        m_Log.debug("External dead reckoning received, disable internal dead reckoning");
    }
    // 0 means "internal": a clock that reads 0 ms counts as 1.
    const uint32_t now = monotonicMs();
    m_LastExternalMs = now != 0 ? now : 1;
    Positioning::DeadReckoning completed = sample;
    m_ExternalDeadReckoning.update(completed);
    processDeadReckoningResult(completed);
}

// Builds, publishes and clears one result. The caller must hold m_Mutex.
void PositioningWorker::processDeadReckoningResult(const Positioning::DeadReckoning& result) {
    // The engine's own result may change under its feedback.
    const uint32_t inputTimestamp = result.header().timestamp();
    Positioning::DeadReckoning& dr = *m_Result.mutable_dead_reckoning();
    if (&dr != &result) {
        dr = result;
    }
    // Only 0/0 counts as no position. A single zero is a real place: latitude 0 with longitude 10
    // passes.
    if (dr.has_position() && (dr.position().latitude() != 0.0 || dr.position().longitude() != 0.0)) {
        if (m_DeadReckoning && !m_DeadReckoning->isInitialized()) {
            ze::nav::geo::Wgs84 position;
            double heading = 0.0;
            m_DeadReckoning->getPosition(position, heading);
            // The exact comparison is meant: the heading is taken over only if the solution
            // carries the very position the engine holds.
            if ((position.m_Latitude != 0.0 || position.m_Longitude != 0.0) &&
                position.m_Latitude == dr.position().latitude() && position.m_Longitude == dr.position().longitude()) {
                dr.set_heading(static_cast<float>(heading));
            }
        }
    } else if (m_DefaultPosition.m_Longitude != 0.0 || m_DefaultPosition.m_Latitude != 0.0) {
        // inputTimestamp was read before this, so publish() still compares the time the solution
        // came with.
        dr.mutable_header()->set_timestamp(monotonicMs());
        Base::Position& position = *dr.mutable_position();
        position.set_latitude(m_DefaultPosition.m_Latitude);
        position.set_longitude(m_DefaultPosition.m_Longitude);
        position.set_altitude(0.0f);
        dr.set_heading(m_DefaultHeading);
    }
    if (m_DeadReckoning) {
        m_DeadReckoning->nextSpatialSequence();
        *m_Result.mutable_spatial_dead_reckoning() = m_DeadReckoning->getSpatialDeadReckoning();
    }

    Positioning::MapMatched& matched = *m_Result.mutable_map_matched();
    MapFeedback feedback;
    if (m_MapMatch && m_DeadReckoning) {
        m_MapMatch->mapMatch(dr, matched, feedback);
        // Without movement the engine gets neither feedback nor match. The GPS appraisal setting
        // below is passed on regardless.
        if (dr.distance() != 0.0f) {
            m_DeadReckoning->setMapFeedback(feedback);
            m_DeadReckoning->setMapMatched(matched);
        }
        m_DeadReckoning->setReduceGpsAppraise(feedback.m_ReduceGpsAppraise);
    } else {
        *matched.mutable_header() = dr.header();
        *matched.mutable_position() = dr.position();
        // Without a matcher or an engine the solution itself serves as the match, marked as off
        // road, so the matched part is filled in either case.
        matched.set_heading(dr.heading());
        matched.set_match_mode(MapMatchModeManager::kOffRoad);
    }
    m_Result.set_result_type(1);

    if (m_DeadReckoning) {
        // Taken at every result: the engine collects its measurement
        // records until they are.
        m_DeadReckoning->getCalibration(m_TakenCalibration);
        if (m_DebugCalibration) {
            *addSample().mutable_calibration() = m_TakenCalibration;
        }
    }
    publish(inputTimestamp, dr);

    // Must follow publish(), since dr lies inside m_Result. It also removes the samples collected
    // for this result.
    m_Result.Clear();
    // The next sensor gap is measured from here. Requests raised up to now are answered by the
    // result just published.
    m_LastResultTime = m_LatestSensorTime;
    m_PublishRequest.store(false);
}

void PositioningWorker::publish(uint32_t inputTimestamp, const Positioning::DeadReckoning& dr) {
    if (m_Server.getClientCount() > 0) {
        m_Server.sendPosResult(m_Result);
        m_ResultLog.debugMessage(m_Result);
    } else {
        m_Log.debugMessage(m_Result);
    }
    // The callback gets only solutions later than the last one it was given: after 5000, another
    // 5000 is skipped and 5100 is passed. It runs with m_Mutex held, so a slow callback holds up
    // the setters and the step.
    if (m_ResultCallback && inputTimestamp > m_LastFlatTimestamp) {
        DeadReckoningData record;
        DeadReckoningConverter::toDeadReckoningData(dr, record);
        if (m_UseSystemTimestamps) {
            record.timestamp = monotonicMs();
        }
        m_ResultCallback(record);
        // Keeps the input time even if the record carries the system time, so that the test above
        // compares times of one kind.
        m_LastFlatTimestamp = inputTimestamp;
    }
}

}  // namespace ze::funit::positioning
