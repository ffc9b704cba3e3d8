#pragma once

// The two reports of a deployment: the factory dump (every registered
// factory with the desires and publications of a sample manager, as debug
// lines) and the DeployLog record (what one start did, instance by
// instance).
//
// Threads: the dump on the thread that calls it; the record is built from
// records whose conjunctions no longer change.
//
// Example:
//   DeployReport::informationDump(false);
//   const NDeployLog::DeployLog record = DeployReport::build(1, true, records, path);

#include <cstdint>
#include <string>

#include "application/Deploy.h"
#include "application/DeployLog.pb.h"

namespace ze::app::deploy {

class DeployReport {
public:
    static void informationDump(bool createSimple);
    static NDeployLog::DeployLog build(uint32_t sequence, bool result, const Deploy::Instances& records,
                                       const std::string& path);

    // The resource kind of the record: 1 proxy, 2 pointer, 3 agent,
    // 4 string, 0 anything else.
    static int32_t kindOf(const manager::IConjunction& conjunction);
    static int32_t kindOf(const manager::Desire::Nature& desire);
};

}  // namespace ze::app::deploy
