/*
 * Reports a failed assertion as one line on standard error, such as a.cpp#12:CHECK(x > 0) failed,
 * and ends the process if it is fatal.
 */
#include "core/Assertion.h"

#include <cstdlib>
#include <iostream>
#include <sstream>

namespace ze::core {

const char* assertionKindName(int kind) {
    switch (kind) {
        case kRequire: return "REQUIRE";
        case kProof: return "PROOF";
        case kCheck: return "CHECK";
        case kUnreachable: return "UNREACHABLE";
        default: return "ASSERTION";
    }
}

void reportAssertion(int kind, int fatal, const char* expression, const char* file, int line) {
    // Built first so that reports of two threads do not interleave.
    std::ostringstream text;
    text << (file != nullptr ? file : "") << "#" << line << ":" << assertionKindName(kind) << "("
         << (expression != nullptr ? expression : "") << ") failed\n";
    std::cerr << text.str() << std::flush;
    // Only the value 1 aborts; with anything else the caller carries on after the report.
    if (fatal == 1) {
        std::abort();
    }
}

}  // namespace ze::core
