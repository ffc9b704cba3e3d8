/*
 * Builds the dead-reckoning engine that a mode number selects. The shorter overloads fill in what
 * the caller leaves out, first the mode from the "DR" configuration section and then the current
 * clock, and both end in the three-argument one, where the engine is made.
 */
#include "DeadReckoning/DeadReckoningFactory.h"

#include <utility>

#include "DeadReckoning/DeadReckoningCalibrationA.h"
#include "DeadReckoning/SimpleDeadReckoning.h"
#include "config/Configuration.h"
#include "os/Clock.h"

namespace ze::funit::positioning {

std::unique_ptr<DeadReckoningBase> createDeadReckoning(int mode, PersistencyRecommendationCallback callback,
                                                       ze::base::os::Clock& clock) {
    if (mode == kSimpleDeadReckoningMode) {
        return std::make_unique<SimpleDeadReckoning>(std::move(callback), clock);
    }
    // A mode number that selects nothing else ends here too, so an unknown setting still gives an
    // engine and not null.
    return std::make_unique<DeadReckoningCalibrationA>(std::move(callback), clock);
}

std::unique_ptr<DeadReckoningBase> createDeadReckoning(int mode, PersistencyRecommendationCallback callback) {
    return createDeadReckoning(mode, std::move(callback), ze::base::os::Clock::current());
}

std::unique_ptr<DeadReckoningBase> createDeadReckoning(PersistencyRecommendationCallback callback) {
    const int mode = ze::base::config::Configuration::getSection("DR").getInt("mode", 0);
    return createDeadReckoning(mode, std::move(callback));
}

}  // namespace ze::funit::positioning
