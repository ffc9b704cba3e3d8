#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <ostream>
#include <string>

#include "config/Color.h"
#include "config/SplitOptions.h"

namespace ze::base::config {

// One configuration value: the ordered list of strings that the assignments
// to its key stored. Every typed getter reads the string at `index` and
// answers `def` when there is no such string or it does not parse; getters
// never fail and never log.
class IValue {
public:
    virtual ~IValue() = default;

    // A new value holding only the string at index (empty when out of range).
    virtual boost::shared_ptr<IValue> at(unsigned index) const = 0;
    virtual const std::string& getString(unsigned index, const std::string& def) const = 0;
    // The first string, or an empty one.
    virtual const std::string& getFirst() const = 0;
    // true/on/yes and false/off/no in any case, else a number compared with 0.
    virtual bool getBool(unsigned index, bool def) const = 0;
    virtual uint16_t getUInt16(unsigned index, uint16_t def) const = 0;
    virtual int16_t getInt16(unsigned index, int16_t def) const = 0;
    virtual int getInt(unsigned index, int def) const = 0;
    virtual unsigned getUInt(unsigned index, unsigned def) const = 0;
    virtual unsigned getHex(unsigned index, unsigned def) const = 0;
    virtual int64_t getInt64(unsigned index, int64_t def) const = 0;
    virtual uint64_t getUInt64(unsigned index, uint64_t def) const = 0;
    virtual uint64_t getHex64(unsigned index, uint64_t def) const = 0;
    // Read as 32 bits, as unsigned long is on the target.
    virtual unsigned long getULong(unsigned index, unsigned long def) const = 0;
    virtual float getFloat(unsigned index, float def) const = 0;
    virtual double getDouble(unsigned index, double def) const = 0;
    // "r g b" or "r g b a" with components 0 to 255; alpha 255 when left out.
    virtual Color getColor(unsigned index, const Color& def) const = 0;
    // New values holding the pieces of the string at index.
    virtual boost::shared_ptr<IValue> split(const std::string& separator, const std::string& trimChars,
                                            unsigned index) const = 0;
    virtual boost::shared_ptr<IValue> splitByOptions(const SplitOptions& options, unsigned index) const = 0;
    virtual bool isEmpty() const = 0;
    virtual unsigned count() const = 0;
    // {"a","b"}: the strings quoted, nothing escaped.
    virtual std::string toString() const = 0;
    // key=first, key+=second ...: one assignment line per string.
    virtual void print(std::ostream& out, const std::string& key) const = 0;
};

}  // namespace ze::base::config
