#pragma once

#include <string>
#include <typeinfo>

namespace ze::base::log {

// Context names from types.
class ContextPreparation {
public:
    // The demangled name without template arguments (the brackets stay),
    // parenthesised parts (such as an anonymous namespace and the colons
    // after it), trailing stars and blanks. On a demangler failure the raw
    // name is used and one line goes to standard error.
    static std::string demangle(const char* mangledName);
    static std::string demangle(const std::type_info& type) { return demangle(type.name()); }
    // The textual simplification alone, on an already demangled name.
    static std::string simplify(const std::string& demangled);
};

}  // namespace ze::base::log
