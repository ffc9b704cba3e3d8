#pragma once

// getPrettyName: a readable name of a type, for reports that name work items.
//
// Threads: any.
//
// Failure path: none; a name that does not demangle comes back as it is.
//
// Example:
//   const std::string name = basics::getPrettyName(typeid(*job));  // "ze::app::CallJob<...>"

#include <string>
#include <typeinfo>

namespace ze::base::basics {

// The demangled name with Boost.TypeIndex's cvr-saver wrapper removed; the
// mangled name (without a leading "*") when demangling fails.
std::string getPrettyName(const std::type_info& type);

}  // namespace ze::base::basics
