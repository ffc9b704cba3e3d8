#pragma once

#include <boost/shared_ptr.hpp>

#include <ostream>
#include <string>
#include <utility>

#include "config/IValue.h"

namespace ze::base::config {

// A named section of keys. Keys compare without ASCII case and are walked in
// that order.
class ISection {
public:
    virtual ~ISection() = default;

    // Stores a new value holding `text`; an existing key is replaced only
    // with `overwrite`, and then takes the new writing of the key.
    virtual void set(const std::string& key, const std::string& text, bool overwrite) = 0;
    // Adds `text` at the end of the key's value, creating the key.
    virtual void append(const std::string& key, const std::string& text) = 0;
    // The value, or a shared empty one for a missing key (never null).
    virtual boost::shared_ptr<IValue> get(const std::string& key) const = 0;
    virtual bool has(const std::string& key) const = 0;
    virtual bool isEmpty() const = 0;
    virtual const std::string& getName() const = 0;
    virtual void dump() const = 0;
    // "[name]" and the assignment lines of every key; with skipIncludeKeys the
    // section "main" leaves out the keys that include files.
    virtual void print(std::ostream& out, bool skipIncludeKeys) const = 0;
    virtual unsigned count() const = 0;
    // ("", empty pointer) when index is out of range.
    virtual std::pair<std::string, boost::shared_ptr<IValue>> entryAt(int index) const = 0;
};

}  // namespace ze::base::config
