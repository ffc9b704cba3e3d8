/*
 * Returns a fixed text in place of a call stack, ignoring its argument.
 */
#include "os/StackTrace.h"

namespace ze::base::os {

std::string StackTrace::getCallStack(unsigned) { return "Creating callstack dump not implemented\n"; }

}  // namespace ze::base::os
