#pragma once

#include <boost/format/format_fwd.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdarg>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <typeinfo>

#include "log/ContextImplementation.h"
#include "log/IContext.h"
#include "log/Levels.h"

// The printf-style entry points: always inlined, so that the call site
// tests the level and hands its arguments on (__builtin_va_arg_pack) only
// when the record is wanted; the compiler checks the format against them.
#define ZE_LOG_ENTRY_ATTRIBUTES(FORMAT_INDEX, FIRST_ARGUMENT) \
    __attribute__((format(printf, FORMAT_INDEX, FIRST_ARGUMENT), always_inline)) inline

namespace ze::base::log {

class IContextLogging;
class Limiter;

// A named log context: what every logging class holds (as ContextStandard).
//
//     ContextStandard m_Log{typeid(*this)};            // named after the class
//     static ContextStandard s_Log("ze::pos::Worker"); // named by a string
//     m_Log.debug("VERSION [%zu/%zu] %s", i, n, text);
//     if (m_Log.isDebugEnabled()) { ...costly preparation... }
//
// Formats must be literals (the compiler checks them against the arguments);
// a ready text goes as debug("%s", text.c_str()) or through logText. A
// boost::format whose arguments do not fit it is logged as the text
// "boost::format error: " and the library's reason instead of throwing: a
// log line must never end a thread.
//
// Every entry point tests its level bit first and only then formats and
// sends, so a disabled level costs a load and a test: no lock, no allocation,
// no formatting. The printf-style entry points make that test inline, at the
// call site, and call out of line only to format an enabled record. The
// first test of a context resolves it against the process registry (its id
// and the level rules); later tests are lock-free.
//
// Names from a type are the demangled type name without template arguments,
// pointer stars or blanks, so typeid(this) and typeid(*this) give the same
// name. A suffix is appended after "::". Masks are cut to their low 28 bits.
class Context {
public:
    Context(const char* name, unsigned mask = kDefaultMask, const char* suffix = nullptr);
    Context(const std::type_info& owner, const char* suffix = nullptr, unsigned mask = kDefaultMask);
    // The suffix becomes prefix + "::" + suffix (either may be null).
    Context(const std::type_info& owner, const char* prefix, unsigned mask, const char* suffix);
    virtual ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The format is checked here, at the call site of each entry point; its
    // hand-over to sendFormatted needs no second check.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Level 1. There is no limited form; assertions reach FATAL through
    // logFormat with their limiter.
    ZE_LOG_ENTRY_ATTRIBUTES(2, 3) void fatal(const char* fmt, ...) {
        if (__builtin_expect(m_Impl->isEnabled(kMaskFatal), 0)) {
            sendFormatted(nullptr, kLevelFatal, fmt, __builtin_va_arg_pack());
        }
    }

    ZE_LOG_ENTRY_ATTRIBUTES(2, 3) void error(const char* fmt, ...) {
        if (__builtin_expect(m_Impl->isEnabled(kMaskError), 0)) {
            sendFormatted(nullptr, kLevelError, fmt, __builtin_va_arg_pack());
        }
    }
    ZE_LOG_ENTRY_ATTRIBUTES(3, 4) void errorLimited(Limiter* limiter, const char* fmt, ...) {
        if (__builtin_expect(m_Impl->isEnabled(kMaskError), 0)) {
            sendFormatted(limiter, kLevelError, fmt, __builtin_va_arg_pack());
        }
    }
    void error(const boost::format& text);
    // Sends the text of an std::ostringstream; any other stream sends nothing.
    void error(std::ostream* text);
    void errorMessage(const google::protobuf::MessageLite& message);

    ZE_LOG_ENTRY_ATTRIBUTES(2, 3) void warning(const char* fmt, ...) {
        if (__builtin_expect(m_Impl->isEnabled(kMaskWarn), 0)) {
            sendFormatted(nullptr, kLevelWarn, fmt, __builtin_va_arg_pack());
        }
    }
    ZE_LOG_ENTRY_ATTRIBUTES(3, 4) void warningLimited(Limiter* limiter, const char* fmt, ...) {
        if (__builtin_expect(m_Impl->isEnabled(kMaskWarn), 0)) {
            sendFormatted(limiter, kLevelWarn, fmt, __builtin_va_arg_pack());
        }
    }
    void warning(const boost::format& text);
    void warning(std::ostream* text);
    void warningMessage(const google::protobuf::MessageLite& message);

    ZE_LOG_ENTRY_ATTRIBUTES(2, 3) void debug(const char* fmt, ...) {
        if (__builtin_expect(m_Impl->isEnabled(kMaskDebug), 0)) {
            sendFormatted(nullptr, kLevelDebug, fmt, __builtin_va_arg_pack());
        }
    }
    ZE_LOG_ENTRY_ATTRIBUTES(3, 4) void debugLimited(Limiter* limiter, const char* fmt, ...) {
        if (__builtin_expect(m_Impl->isEnabled(kMaskDebug), 0)) {
            sendFormatted(limiter, kLevelDebug, fmt, __builtin_va_arg_pack());
        }
    }
    void debug(const boost::format& text);
    void debug(std::ostream* text);
    void debugMessage(const google::protobuf::MessageLite& message);

    ZE_LOG_ENTRY_ATTRIBUTES(2, 3) void verbose(const char* fmt, ...) {
        if (__builtin_expect(m_Impl->isEnabled(kMaskVerbose), 0)) {
            sendFormatted(nullptr, kLevelVerbose, fmt, __builtin_va_arg_pack());
        }
    }
    ZE_LOG_ENTRY_ATTRIBUTES(3, 4) void verboseLimited(Limiter* limiter, const char* fmt, ...) {
        if (__builtin_expect(m_Impl->isEnabled(kMaskVerbose), 0)) {
            sendFormatted(limiter, kLevelVerbose, fmt, __builtin_va_arg_pack());
        }
    }
    void verbose(const boost::format& text);
    void verbose(std::ostream* text);
    void verboseMessage(const google::protobuf::MessageLite& message);
#pragma GCC diagnostic pop

    // Level tests (resolving the context on first use).
    bool isEnabled(unsigned mask) const { return m_Impl->isEnabled(mask); }
    bool isFatalEnabled() const { return m_Impl->isEnabled(kMaskFatal); }
    bool isErrorEnabled() const { return m_Impl->isEnabled(kMaskError); }
    bool isWarningEnabled() const { return m_Impl->isEnabled(kMaskWarn); }
    bool isDebugEnabled() const { return m_Impl->isEnabled(kMaskDebug); }
    bool isVerboseEnabled() const { return m_Impl->isEnabled(kMaskVerbose); }
    bool isConsoleEnabled() const { return m_Impl->isEnabled(kMaskConsole); }
    bool isAnnounceEnabled() const { return m_Impl->isEnabled(kMaskAnnounce); }
    bool isDefaultMarkEnabled() const { return m_Impl->isEnabled(kMaskDefaultMarker); }
    // Not disabled; does not resolve.
    bool isActive() const { return m_Impl->isActive(); }
    const std::string& getName() const { return m_Impl->getName(); }
    // The four-character id (the registry's once resolved).
    std::string getId() const { return m_Impl->getId(); }
    uint32_t getFlags() const { return m_Impl->getFlags(); }

    // Replaces the low 28 bits of the flags.
    void setMask(unsigned mask);

    // The senders behind the entry points; the caller has tested the level.
    __attribute__((format(printf, 4, 0))) void logFormat(Limiter* limiter, int level, const char* fmt, va_list args);
    void logText(const char* text, Limiter* limiter, int level);
    void logMessage(int level, const google::protobuf::MessageLite& message);

    ContextImplementation* getImplementation() const { return m_Impl; }

    // Upper bound of one message in bytes (1024 until the logging set-up
    // changes it).
    static void setLogContainerMaxSize(unsigned size);
    static unsigned getLogContainerMaxSize();
    // Monotonic time in 0.1 ms of Clock::current(): the timestamp of every
    // record.
    static uint64_t getTimestamp();

    // The process-wide context registry. A host may install its own so that
    // host and library share one; an empty pointer removes the installed one.
    static void setContextLogging(const boost::shared_ptr<IContextLogging>& registry);
    // The same, and the contexts the previous registry lists move over to
    // the new one (they resolve against it at their next level test) rather
    // than fall silent with it. How a host hands its registry over.
    static void moveContextLogging(const boost::shared_ptr<IContextLogging>& registry);
    static boost::shared_ptr<IContextLogging> getContextLogging();
    static void resetContextLogging();

    // Replaces all level rules by the lines "pattern = mask" of text (mask in
    // hexadecimal, "0x" optional) and re-applies them; false without registry.
    static bool setEnableValues(const std::string& text);
    static void printEnableValues(std::ostream& out);
    static void printContextNames(std::ostream& out);
    static void printContextInstances(std::ostream& out);

protected:
    explicit Context(const boost::shared_ptr<IContext>& context);

private:
    // The out-of-line half of the printf-style entry points: formats and
    // sends; the caller has tested the level.
    __attribute__((format(printf, 4, 5))) void sendFormatted(Limiter* limiter, int level, const char* fmt, ...);
    void sendBoostFormat(unsigned mask, int level, const boost::format& text);
    void sendStream(unsigned mask, int level, std::ostream* text);

    boost::shared_ptr<IContext> m_Context;
    // The implementation behind m_Context, found once, so that a level test
    // needs no downcast.
    ContextImplementation* m_Impl;
};

// The context class that components hold.
class ContextStandard : public Context {
public:
    using Context::Context;
    ~ContextStandard() override;
};

// The registry's own duplicate-id context.
class ContextExtended : public Context {
public:
    using Context::Context;
    ~ContextExtended() override;
};

}  // namespace ze::base::log

#undef ZE_LOG_ENTRY_ATTRIBUTES
