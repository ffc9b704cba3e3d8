#include "common/InstallationPosition.h"

#include <cmath>
#include <cstdio>

namespace ze::funit::positioning {

void logInstallationPosition(ze::base::log::Context& log, const Sensors::InstallationPosition& position,
                             const char* label) {
    if (!log.isDebugEnabled()) {
        return;
    }
    const Sensors::InstAngles& gyro = position.inst_gyro().inst_angles();
    const Sensors::InstAngles& acc = position.inst_acc_3d().inst_angles();
    const Sensors::InstPosition& offset = position.inst_acc_3d().inst_position();
    char text[512];
    std::snprintf(text, sizeof(text),
                  "%s gyro yaw/pitch/roll %f/%f/%f acc yaw/pitch/roll/x/y/z %f/%f/%f/%d/%d/%d", label,
                  static_cast<double>(gyro.yaw()), static_cast<double>(gyro.pitch()),
                  static_cast<double>(gyro.roll()), static_cast<double>(acc.yaw()), static_cast<double>(acc.pitch()),
                  static_cast<double>(acc.roll()), static_cast<int>(offset.x()), static_cast<int>(offset.y()),
                  static_cast<int>(offset.z()));
    log.debug("%s", text);
}

bool hasFiniteAngles(const Sensors::InstallationPosition& position) {
    const Sensors::InstAngles& gyro = position.inst_gyro().inst_angles();
    const Sensors::InstAngles& acc = position.inst_acc_3d().inst_angles();
    for (const float angle : {gyro.yaw(), gyro.pitch(), gyro.roll(), acc.yaw(), acc.pitch(), acc.roll()}) {
        if (!std::isfinite(angle)) {
            return false;
        }
    }
    return true;
}

}  // namespace ze::funit::positioning
