#pragma once

namespace ze::base::basics {

// Base of classes whose objects own a lock, a registration or a resource that
// must not be duplicated.
class NoCopy {
protected:
    NoCopy() = default;
    ~NoCopy() = default;

public:
    NoCopy(const NoCopy&) = delete;
    NoCopy& operator=(const NoCopy&) = delete;
};

}  // namespace ze::base::basics
