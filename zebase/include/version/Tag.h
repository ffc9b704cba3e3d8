#pragma once

#include <string>

namespace ze::base::version {

// Kinds of component that announce themselves with a tag.
enum TagKind {
    KIND_UNDEFINED = 0,
    KIND_CLASS = 1,
    KIND_FILE = 2,
    KIND_LIBRARY = 3,
    KIND_DLL = 4,
    KIND_FUNIT = 5,
    KIND_MANAGER = 6,
    KIND_INTERFACE = 7,
    KIND_APPLICATION = 8,
};

// What one component says about itself: kind, name, source revision and
// source-control tag.
struct TagInfo {
    TagInfo() = default;
    TagInfo(int kind, const std::string& name, const std::string& revision, const std::string& tag)
        : m_Kind(kind), m_Name(name), m_Revision(revision), m_Tag(tag) {}

    int m_Kind = KIND_UNDEFINED;
    std::string m_Name;
    std::string m_Description;
    std::string m_Revision;
    std::string m_Tag;
};

// Registrar: a static object of this type appends its record to the
// process-wide list while its library loads. The list is a plain pointer that
// is zero before any constructor runs, so a registrar may run from any static
// initialiser, in whatever order the linker chose.
//
// A registrar lives in a static archive's object file; the linker keeps that
// object only when something references it. Place each registrar beside code
// its library's users reach anyway, or link the archive whole.
class Tag {
public:
    explicit Tag(const TagInfo& info);
    // The first registrar destroyed at exit releases the whole list; the
    // others then find nothing to release.
    virtual ~Tag();
    Tag(const Tag&) = delete;
    Tag& operator=(const Tag&) = delete;
};

}  // namespace ze::base::version
