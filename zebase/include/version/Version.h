#pragma once

#include <cstddef>
#include <string>

#include "version/Tag.h"

namespace ze::base::version {

// Reading the process-wide list of version tags.
class Version {
public:
    static size_t getTagCount();
    // The record at index, or an empty record (kind UNDEFINED) beyond the list.
    static const TagInfo& getTag(unsigned index);

    // Date and time the base library was built, as the compiler gives them
    // ("Jun 19 2020", "00:00:00"). Constant data: readable from any static
    // initialiser.
    static const char* getBuildDate();
    static const char* getBuildTime();

    // The printed name of a kind ("LIBRARY", "UNKNOWN<12>").
    static std::string getKindName(int kind);
    // Build stamp, then revision, tag and description where present.
    static std::string getBuildText(const TagInfo& tag);
    // "LIBRARY: zebase | Jun 19 2020 00:00:00 | Revision:0000000 Tag:dummy-dirty"
    static std::string toString(const TagInfo& tag);
    // Logs every tag at DEBUG as "VERSION [i/n] " and its text.
    static void print();
};

}  // namespace ze::base::version
