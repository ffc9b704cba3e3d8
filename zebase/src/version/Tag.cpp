#include "version/Tag.h"

#include "version/TagRegistry.h"

namespace ze::base::version {

// Constant-initialised: null before the first registrar runs.
std::vector<TagInfo>* g_TagRegistry = nullptr;

Tag::Tag(const TagInfo& info) {
    if (g_TagRegistry == nullptr) {
        g_TagRegistry = new std::vector<TagInfo>();
    }
    g_TagRegistry->push_back(info);
}

Tag::~Tag() {
    delete g_TagRegistry;
    g_TagRegistry = nullptr;
}

}  // namespace ze::base::version
