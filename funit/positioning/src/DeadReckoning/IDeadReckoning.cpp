/*
 * Defines the IDeadReckoning destructor out of line, in this one translation unit.
 */
#include "DeadReckoning/IDeadReckoning.h"

namespace ze::funit::positioning {

IDeadReckoning::~IDeadReckoning() = default;

}  // namespace ze::funit::positioning
