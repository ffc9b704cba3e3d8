#pragma once

#include <vector>

#include "version/Tag.h"

namespace ze::base::version {

// The process-wide list, in registration order; null until the first Tag.
extern std::vector<TagInfo>* g_TagRegistry;

}  // namespace ze::base::version
