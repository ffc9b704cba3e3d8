#include "version/Version.h"

#include <typeinfo>

#include "log/Context.h"
#include "version/TagRegistry.h"

namespace ze::base::version {
namespace {

// Character arrays, not std::string: constant initialisation cannot be
// observed half done by another library's static initialiser.
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;

// In the object file that every reader of the list links, so the base
// library's own tag is present wherever the list is read.
const Tag s_BaseTag(TagInfo(KIND_LIBRARY, "zebase", "0000000", "dummy-dirty"));

const char* const kKindNames[] = {"UNDEFINED", "CLASS", "FILE",      "LIBRARY",    "DLL",
                                  "FUNIT",     "MANAGER", "INTERFACE", "APPLICATION"};

}  // namespace

size_t Version::getTagCount() {
    return g_TagRegistry == nullptr ? 0 : g_TagRegistry->size();
}

const TagInfo& Version::getTag(unsigned index) {
    if (g_TagRegistry == nullptr || index >= g_TagRegistry->size()) {
        // Never destroyed, so a lookup from a late static destructor is safe.
        static const TagInfo* const empty = new TagInfo();
        return *empty;
    }
    return (*g_TagRegistry)[index];
}

const char* Version::getBuildDate() {
    return kBuildDate;
}

const char* Version::getBuildTime() {
    return kBuildTime;
}

std::string Version::getKindName(int kind) {
    if (kind >= 0 && kind < static_cast<int>(sizeof(kKindNames) / sizeof(kKindNames[0]))) {
        return kKindNames[kind];
    }
    return "UNKNOWN<" + std::to_string(kind) + ">";
}

std::string Version::getBuildText(const TagInfo& tag) {
    std::string text = std::string(kBuildDate) + " " + kBuildTime;
    if (!tag.m_Revision.empty() || !tag.m_Tag.empty()) {
        text += " |";
        if (!tag.m_Revision.empty()) {
            text += " Revision:" + tag.m_Revision;
        }
        if (!tag.m_Tag.empty()) {
            text += " Tag:" + tag.m_Tag;
        }
    }
    if (!tag.m_Description.empty()) {
        text += " | " + tag.m_Description;
    }
    return text;
}

std::string Version::toString(const TagInfo& tag) {
    return getKindName(tag.m_Kind) + ": " + tag.m_Name + " | " + getBuildText(tag);
}

void Version::print() {
    log::ContextStandard context(typeid(Version));
    const size_t count = getTagCount();
    for (size_t i = 1; i <= count; ++i) {
        context.debug("VERSION [%zu/%zu] %s", i, count, toString(getTag(static_cast<unsigned>(i - 1))).c_str());
    }
}

}  // namespace ze::base::version
