#pragma once

#include <string>

namespace ze::base::os {

class StackTrace {
public:
    // The call stack as text. Not implemented on this platform: always
    // "Creating callstack dump not implemented\n".
    static std::string getCallStack(unsigned framesToSkip);
};

}  // namespace ze::base::os
