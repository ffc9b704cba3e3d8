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

    // Handles for code that holds a context as a plain pointer (C-style
    // callers): a new heap-held shared pointer to a new context, released
    // with destroyHandle (null allowed).
    using Handle = boost::shared_ptr<IContext>*;
    static Handle createHandle(const std::type_info& owner, const char* suffix, unsigned mask);
    static Handle createHandle(const char* name, unsigned mask, const char* suffix);
    static void destroyHandle(Handle handle);
    // printf-style through the handle's context (logV); nothing for a null
    // handle.
    static void logTo(Handle handle, unsigned mask, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    static void logToV(Handle handle, unsigned mask, const char* fmt, va_list args)
        __attribute__((format(printf, 3, 0)));
};

}  // namespace ze::base::log
