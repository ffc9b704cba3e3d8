#pragma once

#include <boost/shared_ptr.hpp>

#include <string>

namespace ze::base::log {

// The name record of one log context, shared with the message loggers that
// receive its records.
struct Anchor {
    // Full context name, suffix included.
    std::string m_Name;
    // Four-character id: the first characters of the base name until the
    // context resolves, then the registry's id for the name.
    std::string m_Id;
    // Per-context data a message logger may attach (its own registration).
    boost::shared_ptr<void> m_Handle;
};

}  // namespace ze::base::log
