/*
 * Makes printable names: a type's raw name without a leading '*', and a word for a kind number,
 * UNKNOWN when the number is not listed.
 */
#include "application/Conjunction.h"

namespace ze::app::manager {

std::string mangledName(const std::type_info& type) {
    const char* raw = type.name();
    return std::string(raw[0] == '*' ? raw + 1 : raw);
}

std::string IConjunction::kindWord(int kind) {
    switch (kind) {
        case kProxy: return "PROXY";
        case kPointer: return "POINTER";
        case kAgent: return "AGENT";
        case kString: return "STRING";
        default: return "UNKNOWN";
    }
}

}  // namespace ze::app::manager
