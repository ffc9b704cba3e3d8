/*
 * Carries log records from a component's Context to the process-wide registry, and manages that
 * registry. Printf-style, boost::format, stream and protobuf records all end in sendFormat,
 * sendText or sendMessage, which give up after shutdown, open a RecordSection and call the
 * installed IContextLogging, obtaining one first if none is installed. The section keeps the
 * registry usable without taking the lock. Replacing the registry, moving contexts to another one
 * and exchanging the enable rules happen under the mutex in Globals, and a replaced registry is
 * released only after the records still using it.
 */
#include "log/Context.h"

#include <boost/format.hpp>

#include <atomic>
#include <iomanip>
#include <map>
#include <sstream>

#include "Globals.h"
#include "RecordSection.h"
#include "Senders.h"
#include "log/ContextPreparation.h"
#include "log/IContextLogging.h"
#include "log/LogAssertions.h"
#include "log/LogBag.h"
#include "os/Clock.h"
#include "strings/StringUtils.h"

namespace ze::base::log {

namespace {

std::atomic<unsigned> g_MaxSize{1024};

// Broken invariants found below logging are reported through it: every
// component that logs links this file, so the reporter is in place for all.
[[maybe_unused]] const bool s_FatalReporterInstalled = (basics::setFatalReporter(&reportFatalAssertion), true);

// boost::format throws from str() when arguments are missing. It is caught here so that a bad log
// statement cannot throw into the component that logs.
std::string formatText(const boost::format& text) {
    try {
        return text.str();
    } catch (const std::exception& e) {
        // A format with missing arguments still says what went wrong.
        return std::string("boost::format error: ") + e.what();
    }
}

}  // namespace

boost::shared_ptr<IContext> IContext::create(const std::type_info& owner, const char* suffix, unsigned mask) {
    return boost::shared_ptr<IContext>(new ContextImplementation(ContextPreparation::demangle(owner), suffix, mask));
}

// A null name is replaced by empty text before it reaches the implementation.
boost::shared_ptr<IContext> IContext::create(const char* name, unsigned mask, const char* suffix) {
    return boost::shared_ptr<IContext>(new ContextImplementation(name != nullptr ? name : "", suffix, mask));
}

namespace {

// The registry a record goes through: the installed one read without the
// lock, valid for the caller's record section; the first record of the
// process creates it (then `holder` keeps it).
IContextLogging* registryForRecord(boost::shared_ptr<IContextLogging>& holder) {
    // Call this only inside a RecordSection, and use the result only while both the section and
    // `holder` live: on the quick path the section alone keeps the pointer valid, on the slow one
    // `holder` does.
    if (IContextLogging* reg = registryInRecord()) {
        return reg;
    }
    holder = registry(true);
    return holder.get();
}

}  // namespace

// A Handle is a shared_ptr allocated on the heap, which gives the caller one reference to the
// context. It has to go back through destroyHandle, or the context is never released.
IContext::Handle IContext::createHandle(const std::type_info& owner, const char* suffix, unsigned mask) {
    return new boost::shared_ptr<IContext>(create(owner, suffix, mask));
}

IContext::Handle IContext::createHandle(const char* name, unsigned mask, const char* suffix) {
    return new boost::shared_ptr<IContext>(create(name, mask, suffix));
}

void IContext::destroyHandle(Handle handle) { delete handle; }

void IContext::logTo(Handle handle, unsigned mask, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    logToV(handle, mask, fmt, args);
    va_end(args);
}

void IContext::logToV(Handle handle, unsigned mask, const char* fmt, va_list args) {
    // Covers a null handle as well as one whose shared_ptr is empty; the record is dropped.
    if (handle != nullptr && *handle) {
        (*handle)->logV(mask, fmt, args);
    }
}

void sendFormat(ContextImplementation* context, Limiter* limiter, int level, const char* fmt, va_list args) {
    if (isShutDown()) {
        return;
    }
    // Opened before the registry is looked up and declared before `holder`, so it is destroyed
    // last and spans the lookup, the call and the release of `holder`.
    const RecordSection section;
    boost::shared_ptr<IContextLogging> holder;
    if (IContextLogging* reg = registryForRecord(holder)) {
        reg->logFormat(context, limiter, level, fmt, args);
    }
}

void sendText(ContextImplementation* context, const char* text, Limiter* limiter, int level) {
    if (isShutDown()) {
        return;
    }
    const RecordSection section;
    boost::shared_ptr<IContextLogging> holder;
    if (IContextLogging* reg = registryForRecord(holder)) {
        reg->logText(context, text, limiter, level);
    }
}

void sendMessage(ContextImplementation* context, int level, const google::protobuf::MessageLite& message) {
    if (isShutDown()) {
        return;
    }
    const RecordSection section;
    boost::shared_ptr<IContextLogging> holder;
    if (IContextLogging* reg = registryForRecord(holder)) {
        reg->logMessage(context, level, message);
    }
}

// m_Context owns the object, and m_Impl is the same object seen as the type the send functions
// take. The cast gives null for another kind of IContext, and the methods below use m_Impl
// unchecked, so `context` must hold a ContextImplementation.
Context::Context(const boost::shared_ptr<IContext>& context)
    : m_Context(context), m_Impl(dynamic_cast<ContextImplementation*>(context.get())) {}

Context::Context(const char* name, unsigned mask, const char* suffix) : Context(IContext::create(name, mask, suffix)) {}

Context::Context(const std::type_info& owner, const char* suffix, unsigned mask)
    : Context(IContext::create(owner, suffix, mask)) {}

namespace {
// "A" and "B" give "A::B"; a null prefix with "B" gives just "B", and two nulls give empty text.
std::string joinedSuffix(const char* prefix, const char* suffix) {
    std::string text = prefix != nullptr ? prefix : "";
    if (suffix != nullptr) {
        if (!text.empty()) {
            text += "::";
        }
        text += suffix;
    }
    return text;
}
}  // namespace

// The joined string is a temporary that lives until create() has returned, long enough for its
// c_str().
Context::Context(const std::type_info& owner, const char* prefix, unsigned mask, const char* suffix)
    : Context(IContext::create(owner, joinedSuffix(prefix, suffix).c_str(), mask)) {}

Context::~Context() = default;
ContextStandard::~ContextStandard() = default;
ContextExtended::~ContextExtended() = default;

// Does not test the mask, unlike the overloads generated below; the record goes straight to the
// registry.
void Context::sendFormatted(Limiter* limiter, int level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    log::sendFormat(m_Impl, limiter, level, fmt, args);
    va_end(args);
}

// Generates three functions for a level: two overloads called NAME, and NAMEMessage. The mask
// decides whether a record is made and the level is what the registry is told, so the two in a row
// must belong together.
#define ZE_LOG_OTHERS(NAME, MASK, LEVEL)                                          \
    void Context::NAME(const boost::format& text) { sendBoostFormat(MASK, LEVEL, text); } \
    void Context::NAME(std::ostream* text) { sendStream(MASK, LEVEL, text); }     \
    void Context::NAME##Message(const google::protobuf::MessageLite& message) {   \
        if (m_Impl->isEnabled(MASK)) {                                            \
            log::sendMessage(m_Impl, LEVEL, message);                             \
        }                                                                         \
    }

ZE_LOG_OTHERS(error, kMaskError, kLevelError)
ZE_LOG_OTHERS(warning, kMaskWarn, kLevelWarn)
ZE_LOG_OTHERS(debug, kMaskDebug, kLevelDebug)
ZE_LOG_OTHERS(verbose, kMaskVerbose, kLevelVerbose)

#undef ZE_LOG_OTHERS

void Context::sendBoostFormat(unsigned mask, int level, const boost::format& text) {
    // Tested before formatting, so a disabled level does not pay for building the text.
    if (!m_Impl->isEnabled(mask)) {
        return;
    }
    // The named copy keeps the pointer from c_str() valid during the call. The text is complete by
    // now, so it goes through sendText and not as a format.
    const std::string s = formatText(text);
    log::sendText(m_Impl, s.c_str(), nullptr, level);
}

void Context::sendStream(unsigned mask, int level, std::ostream* text) {
    if (!m_Impl->isEnabled(mask)) {
        return;
    }
    // A stream can arrive here as the result of an expression with <<, which has type
    // std::ostream&, so the real type is recovered at run time. Null and streams of other kinds
    // log nothing.
    const auto* stream = dynamic_cast<const std::ostringstream*>(text);
    if (stream == nullptr) {
        return;
    }
    const std::string s = stream->str();
    log::sendText(m_Impl, s.c_str(), nullptr, level);
}

void Context::setMask(unsigned mask) { m_Impl->setMask(mask); }

// This and the next two functions pass the record on without testing the mask.
void Context::logFormat(Limiter* limiter, int level, const char* fmt, va_list args) {
    log::sendFormat(m_Impl, limiter, level, fmt, args);
}

void Context::logText(const char* text, Limiter* limiter, int level) { log::sendText(m_Impl, text, limiter, level); }

void Context::logMessage(int level, const google::protobuf::MessageLite& message) {
    log::sendMessage(m_Impl, level, message);
}

void Context::setLogContainerMaxSize(unsigned size) {
    if (isShutDown()) {
        return;
    }
    {
        // The announcement is logged, and its context destroyed, while g_MaxSize still has the old
        // value.
        ContextStandard context(typeid(Context));
        context.debug("setLogContainerMaxSize(%u)", size);
    }
    g_MaxSize.store(size);
}

// Relaxed order is enough for a number on its own: no other data are published through it, and a
// reader racing with a change gets either the old or the new size.
unsigned Context::getLogContainerMaxSize() { return g_MaxSize.load(std::memory_order_relaxed); }

uint64_t Context::getTimestamp() { return os::Clock::current().nowTicks() / 10u; }

void Context::setContextLogging(const boost::shared_ptr<IContextLogging>& registry) {
    Globals* g = globals();
    if (g == nullptr) {
        return;
    }
    // Declared outside the locked block, so the old registry is not released while the mutex is
    // held.
    boost::shared_ptr<IContextLogging> previous;
    {
        os::MutexLocker lock(g->m_Mutex);
        previous = installRegistry(*g, registry);
    }
    // Records under way may still pass through it; the last of them lets go.
    retireAfterRecords(std::move(previous));
}

void Context::moveContextLogging(const boost::shared_ptr<IContextLogging>& registry) {
    Globals* g = globals();
    if (g == nullptr) {
        return;
    }
    boost::shared_ptr<IContextLogging> previous;
    {
        os::MutexLocker lock(g->m_Mutex);
        previous = g->m_Registry;
        std::vector<ContextImplementation*> contexts;
        // With either registry missing, or both the same, the list stays empty and the loop after
        // the installation does nothing; the registry is still installed.
        if (previous && registry && previous != registry) {
            // Taken off the previous registry, which would silence them when it
            // goes. No context can be destroyed meanwhile: that takes this lock.
            previous->getInstances(contexts);
            // Walks the copied list, so removing entries from the registry does not disturb the
            // loop.
            for (ContextImplementation* context : contexts) {
                previous->removeInstance(context);
            }
        }
        // The result is dropped because `previous` was already taken above, where the contexts had
        // to be removed from it.
        static_cast<void>(installRegistry(*g, registry));
        // Has to follow the installation: a context resolved before it would be matched against
        // the registry being replaced.
        for (ContextImplementation* context : contexts) {
            // Same flags, resolution bits cleared: the next level test resolves
            // the context against the new registry (its ids, its rules).
            context->applyRule(context->getEnabledBy(), context->getFlags());
        }
    }
    // Records under way may still pass through it; the last of them lets go.
    retireAfterRecords(std::move(previous));
}

// Copied under the lock: the pointer is replaced by other threads.
boost::shared_ptr<IContextLogging> Context::getContextLogging() { return registry(false); }

// Goes through setContextLogging, so the old registry is released in the same deferred way.
void Context::resetContextLogging() { setContextLogging(boost::shared_ptr<IContextLogging>()); }

bool Context::setEnableValues(const std::string& text) {
    Globals* g = globals();
    if (g == nullptr) {
        return false;
    }
    // One lock around the whole exchange: no context resolves against half a
    // rule set.
    os::MutexLocker lock(g->m_Mutex);
    const boost::shared_ptr<IContextLogging> reg = g->m_Registry;
    if (!reg) {
        return false;
    }
    // The text replaces the whole rule set, it does not add to it: empty input leaves no rules.
    // The two early returns above leave the existing rules as they were.
    reg->clearEnableValues();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        strings::split(line, "=", fields, true, " \t");
        // A line without "=" yields no second field and is skipped; fields after the second are
        // ignored.
        if (fields.size() >= 2) {
            reg->setEnableValue(fields[0], parseRuleMask(fields[1], kDefaultMask));
        }
    }
    // Done once, after the last line, so the contexts are matched against the complete set.
    reg->reapplyEnableValues();
    return true;
}

void Context::printEnableValues(std::ostream& out) {
    // false means a registry is not created just to be printed; without one there is no output.
    const boost::shared_ptr<IContextLogging> reg = registry(false);
    if (!reg) {
        return;
    }
    std::vector<std::pair<std::string, unsigned> > rules;
    reg->getEnableValues(rules);
    for (const auto& rule : rules) {
        // Shows the low 16 bits only, so 0x1001f is printed as 0x1f. std::dec resets the base,
        // which would otherwise stay hexadecimal for the caller's later output.
        out << rule.first << " = 0x" << std::hex << (rule.second & 0xffffu) << std::dec << '\n';
    }
}

void Context::printContextNames(std::ostream& out) {
    Globals* g = globals();
    if (g == nullptr) {
        return;
    }
    // Held while writing to `out` too, so the stream must not wait for a thread that needs this
    // mutex.
    os::MutexLocker lock(g->m_Mutex);
    const boost::shared_ptr<IContextLogging> reg = g->m_Registry;
    if (!reg) {
        return;
    }
    std::vector<std::pair<std::string, std::string> > names;
    reg->getContextNames(names);
    out << "index\tname\thash\n";
    std::size_t index = 0;
    for (const auto& entry : names) {
        out << ++index << '\t' << entry.first << '\t' << entry.second << '\n';
    }
}

void Context::printContextInstances(std::ostream& out) {
    // One output row, shared by the contexts that have the same name.
    struct Line {
        unsigned m_Count = 0;
        std::string m_Id;
        uint32_t m_Flags = 0;
        std::string m_EnabledBy;
    };
    // What is printed is copied under the lock: a listed context may be
    // destroyed by its owner as soon as the lock is released.
    std::map<std::string, Line> lines;
    {
        Globals* g = globals();
        if (g == nullptr) {
            return;
        }
        os::MutexLocker lock(g->m_Mutex);
        const boost::shared_ptr<IContextLogging> reg = g->m_Registry;
        if (!reg) {
            return;
        }
        std::vector<ContextImplementation*> instances;
        reg->getInstances(instances);
        for (ContextImplementation* context : instances) {
            Line& line = lines[context->getName()];
            // True only for the first context of a name. Three contexts called "A" give one row
            // with a count of 3 and the id, flags and rule of the first one listed.
            if (line.m_Count++ == 0) {
                line.m_Id = context->getAnchor()->m_Id;
                line.m_Flags = context->getFlags();
                line.m_EnabledBy = context->getEnabledBy();
            }
        }
    }
    out << "index\tinstances\tname\thash\tenable\tby\n";
    std::size_t index = 0;
    // The map is ordered by name, so the index follows that order and not the order of
    // registration.
    for (const auto& entry : lines) {
        const Line& line = entry.second;
        out << ++index << '\t' << line.m_Count << '\t' << entry.first << '\t' << line.m_Id << "\t0x" << std::hex
            << (line.m_Flags & 0xffffu) << std::dec << "\t\"" << line.m_EnabledBy << "\"\n";
    }
}

}  // namespace ze::base::log
