/*
 * Writes the mounting angles and offsets of the gyro and accelerometer to the debug log, and tests
 * whether the six angles are finite. The two functions are independent: logging does not check the
 * angles first.
 */
#include "common/InstallationPosition.h"

#include <cmath>
#include <cstdio>

namespace ze::funit::positioning {

void logInstallationPosition(ze::base::log::Context& log, const Sensors::InstallationPosition& position,
                             const char* label, int angleDigits) {
    // Leaves before any formatting work when the line would be dropped anyway.
    if (!log.isDebugEnabled()) {
        return;
    }
    const Sensors::InstAngles& gyro = position.inst_gyro().inst_angles();
    const Sensors::InstAngles& acc = position.inst_acc_3d().inst_angles();
    const Sensors::InstPosition& offset = position.inst_acc_3d().inst_position();
    // The order matches the placeholders in both format strings below, so all three have to change
    // together.
    const double angles[6] = {static_cast<double>(gyro.yaw()), static_cast<double>(gyro.pitch()),
                              static_cast<double>(gyro.roll()),  static_cast<double>(acc.yaw()),
                              static_cast<double>(acc.pitch()),  static_cast<double>(acc.roll())};
    char text[512];
    // A positive angleDigits counts significant digits, zero or less selects six decimals: 12.3456
    // prints as 12.3 with 3 and as 12.345600 with 0.
    if (angleDigits > 0) {
        std::snprintf(text, sizeof(text),
                      "%s gyro yaw/pitch/roll %.*g/%.*g/%.*g acc yaw/pitch/roll/x/y/z %.*g/%.*g/%.*g/%d/%d/%d", label,
                      angleDigits, angles[0], angleDigits, angles[1], angleDigits, angles[2], angleDigits, angles[3],
                      angleDigits, angles[4], angleDigits, angles[5], static_cast<int>(offset.x()),
                      static_cast<int>(offset.y()), static_cast<int>(offset.z()));
    } else {
        std::snprintf(text, sizeof(text), "%s gyro yaw/pitch/roll %f/%f/%f acc yaw/pitch/roll/x/y/z %f/%f/%f/%d/%d/%d",
                      label, angles[0], angles[1], angles[2], angles[3], angles[4], angles[5],
                      static_cast<int>(offset.x()), static_cast<int>(offset.y()), static_cast<int>(offset.z()));
    }
    // Passed as an argument, so a percent sign in the label is not read as a format.
    log.debug("%s", text);
}

bool hasFiniteAngles(const Sensors::InstallationPosition& position) {
    const Sensors::InstAngles& gyro = position.inst_gyro().inst_angles();
    const Sensors::InstAngles& acc = position.inst_acc_3d().inst_angles();
    // Both NaN and infinity fail the test, and the first such angle decides the result.
    for (const float angle : {gyro.yaw(), gyro.pitch(), gyro.roll(), acc.yaw(), acc.pitch(), acc.roll()}) {
        if (!std::isfinite(angle)) {
            return false;
        }
    }
    return true;
}

}  // namespace ze::funit::positioning
