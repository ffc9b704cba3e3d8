#include "basics/PrettyName.h"

#include <boost/core/demangle.hpp>
#include <boost/type_index/stl_type_index.hpp>

#include <exception>

namespace ze::base::basics {

std::string getPrettyName(const std::type_info& type) {
    const char* raw = type.name();
    if (*raw == '*') {
        ++raw;
    }
    try {
        return boost::typeindex::stl_type_index(type).pretty_name();
    } catch (const std::exception&) {
        // "Type name demangling failed": one more try, which answers the
        // mangled name itself when it fails too.
    }
    return boost::core::demangle(raw);
}

}  // namespace ze::base::basics
