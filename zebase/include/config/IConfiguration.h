#pragma once

#include <boost/shared_ptr.hpp>

#include <istream>
#include <ostream>
#include <string>
#include <utility>

#include "config/ISection.h"

namespace ze::base::config {

// A configuration: named sections, names compared without ASCII case.
// Hosts may hand over their own implementation as an external configuration
// (see Configuration.h); it is only ever read through sectionCount, sectionAt,
// section and hasSection.
//
// The interface has no virtual destructor, so that its table of operations
// stays as hosts know it; it is held through boost::shared_ptr made from the
// implementing type, whose deleter destroys that type.
class IConfiguration {
public:
    virtual void clear() = 0;
    // The section, or a shared empty one (never null).
    virtual const boost::shared_ptr<ISection>& section(const std::string& name) = 0;
    virtual bool hasSection(const std::string& name) = 0;
    // The loads answer false when the input could not be read; the loader
    // has then logged why. Bad lines inside an input are logged and skipped.
    // The command line; argument 0 is skipped. Always true.
    [[nodiscard]] virtual bool loadArgs(int argc, char** argv, bool undefinedRefsEmpty, bool expandEnv) = 0;
    // Whether the file could be read.
    [[nodiscard]] virtual bool loadFile(const std::string& path, bool scrambled) = 0;
    [[nodiscard]] virtual bool loadString(const std::string& text) = 0;
    [[nodiscard]] virtual bool loadStream(std::istream& in, bool undefinedRefsEmpty, bool expandEnv) = 0;
    virtual void dump(bool withSections) = 0;
    virtual void print(std::ostream& out, bool skipIncludeKeys) = 0;
    virtual unsigned sectionCount() = 0;
    // ("", empty pointer) when index is out of range.
    virtual std::pair<std::string, boost::shared_ptr<ISection>> sectionAt(int index) = 0;

protected:
    IConfiguration() = default;
    IConfiguration(const IConfiguration&) = default;
    IConfiguration& operator=(const IConfiguration&) = default;
    ~IConfiguration() = default;
};

}  // namespace ze::base::config
