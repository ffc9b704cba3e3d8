#pragma once

// DeadReckoningFactory: the one engine the positioning worker drives,
// chosen by configuration section "DR", key "mode": 2 the simple engine
// without a filter, any other value the six-state calibration engine.
//
// Threads: the caller's; reading the configuration locks for itself.
//
// Example:
//   std::unique_ptr<DeadReckoningBase> engine = createDeadReckoning([this] { recommendSave(); });
//   engine->start(storedState, false);

#include <memory>

#include "DeadReckoning/DeadReckoningBase.h"

namespace ze::funit::positioning {

constexpr int kSimpleDeadReckoningMode = 2;

// By the given mode, on the given clock (the process's when none is given);
// never empty.
std::unique_ptr<DeadReckoningBase> createDeadReckoning(int mode, PersistencyRecommendationCallback callback);
std::unique_ptr<DeadReckoningBase> createDeadReckoning(int mode, PersistencyRecommendationCallback callback,
                                                       ze::base::os::Clock& clock);
// By "DR", "mode" (default 0: the calibration engine).
std::unique_ptr<DeadReckoningBase> createDeadReckoning(PersistencyRecommendationCallback callback);

}  // namespace ze::funit::positioning
