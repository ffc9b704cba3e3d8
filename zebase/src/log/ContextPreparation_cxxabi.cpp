/*
 * Makes compact, readable type names from names mangled under the Itanium C++ ABI. demangle() runs
 * the ABI's demangler and, if that fails, reports to stderr and keeps the raw name. Either result
 * then passes through simplify(), which works on plain text and knows nothing of C++ syntax beyond
 * brackets, stars and spaces.
 */
#include <cxxabi.h>

#include <cstdlib>
#include <iostream>

#include "log/ContextPreparation.h"

namespace ze::base::log {

// For example, "(anonymous namespace)::Box<std::vector<int> >*" becomes "Box<>": the parentheses
// go together with the colons behind them, then the template arguments, then the trailing star.
std::string ContextPreparation::simplify(const std::string& demangled) {
    std::string out;
    if (demangled.find_first_of("<(") == std::string::npos) {
        out = demangled;
    } else {
        const std::size_t n = demangled.size();
        std::size_t i = 0;
        while (i < n) {
            const char c = demangled[i];
            if (c == '(') {
                const std::size_t close = demangled.find(')', i + 1);
                if (close == std::string::npos) {
                    ++i;  // only the '(' goes
                    continue;
                }
                i = close + 1;
                while (i < n && demangled[i] == ':') {
                    ++i;
                }
            } else if (c == '<') {
                out += '<';
                int depth = 1;
                std::size_t j = i + 1;
                // Stops on the bracket that brings depth to 0 without stepping past it; if none
                // matches, the rest of the text is dropped.
                while (j < n && depth > 0) {
                    if (demangled[j] == '<') {
                        ++depth;
                    } else if (demangled[j] == '>') {
                        --depth;
                    }
                    if (depth > 0) {
                        ++j;
                    }
                }
                i = j;  // at the matching '>', copied next; or the end
            } else {
                out += c;
                ++i;
            }
        }
    }
    while (!out.empty() && out.back() == '*') {
        out.pop_back();
    }
    std::string result;
    result.reserve(out.size());
    for (const char c : out) {
        if (c != ' ') {
            result += c;
        }
    }
    return result;
}

std::string ContextPreparation::demangle(const char* mangledName) {
    std::string raw = mangledName != nullptr ? mangledName : "";
    // GCC may put a '*' in front of a type_info name; it is not part of the mangling, and the
    // demangler would reject it.
    if (!raw.empty() && raw[0] == '*') {
        raw.erase(0, 1);
    }
    // The buffer has to come from malloc because __cxa_demangle may resize it; on failure the call
    // returns null and the buffer is still ours to free.
    size_t length = 200;
    char* buffer = static_cast<char*>(std::malloc(length));
    int status = 0;
    char* result = abi::__cxa_demangle(raw.c_str(), buffer, &length, &status);
    std::string demangled;
    if (status == 0 && result != nullptr) {
        demangled = result;
    } else {
        demangled = raw;
        switch (status) {
            case -1: std::cerr << "abi::__cxa_demangle: memory allocation failure." << std::endl; break;
            case -2: std::cerr << "abi::__cxa_demangle: mangled name is not valid [" << raw << "]." << std::endl; break;
            case -3: std::cerr << "abi::__cxa_demangle: invalid arguments passed." << std::endl; break;
            default: std::cerr << "abi::__cxa_demangle: unexpected return code: " << status << "." << std::endl; break;
        }
    }
    // The demangler may have grown the buffer with realloc.
    std::free(result != nullptr ? result : buffer);
    return simplify(demangled);
}

}  // namespace ze::base::log
