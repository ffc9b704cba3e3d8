#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdarg>
#include <typeinfo>

namespace google::protobuf {
class MessageLite;
}

namespace ze::base::log {

// A log context seen through a level mask rather than a level: mask 0x1 logs
// at DEBUG, 0x2 WARN, 0x4 ERROR, 0x8 FATAL, 0x10 VERBOSE; any other mask up to
// 16 at DEBUG when one of its bits is enabled, and above 16 at DEBUG too.
class IContext {
public:
    virtual ~IContext() = default;

    virtual void log(unsigned mask, const char* fmt, ...) __attribute__((format(printf, 3, 4))) = 0;
    virtual void logV(unsigned mask, const char* fmt, va_list args) __attribute__((format(printf, 3, 0))) = 0;
    virtual void logMessage(unsigned mask, const google::protobuf::MessageLite& message) = 0;

    // The factories behind the Context constructors (see Context.h).
    static boost::shared_ptr<IContext> create(const std::type_info& owner, const char* suffix, unsigned mask);
    static boost::shared_ptr<IContext> create(const char* name, unsigned mask, const char* suffix);
};

}  // namespace ze::base::log
