#include "log/LogBag.h"

#include <atomic>
#include <cctype>

#include "Globals.h"
#include "log/Context.h"
#include "log/Header.h"
#include "log/ContextImplementation.h"
#include "log/IContextLogging.h"
#include "log/Levels.h"
#include "log/Limiter.h"
#include "os/Mutex.h"
#include "strings/Hash.h"
#include "strings/NumberParsing.h"
#include "strings/StringUtils.h"

namespace ze::base::log {

namespace {

// Never destroyed: console lines may still be written while other statics are
// torn down at exit.
struct BagState {
    os::Mutex m_Console;
    std::string m_EcuId = "----";
    std::string m_ApplicationId = "----";
};

BagState& bag() {
    static BagState* s_State = new BagState;
    return *s_State;
}

std::atomic<uint32_t>& seed() {
    static std::atomic<uint32_t> s_Seed{strings::hashCString("----", 0)};
    return s_Seed;
}

std::string trimmed(std::string text) {
    strings::trim(text, " \t");
    return text;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// Read as "%x" would on the 32-bit target: "0x" optional, saturating at
// 0xffffffff. Any text that "%d" could read and "%x" could not starts with
// something other than a hexadecimal digit, which leaves the fallback; so
// does a sign or white space, which "%x" itself would take.
unsigned parseRuleMask(const std::string& text, unsigned fallback) {
    if (text.empty() || !isHexDigit(text[0])) {
        return fallback;
    }
    uint32_t value = 0;
    return strings::parseHex32(text, value) ? value : fallback;
}

const char* LogBag::getLevelName(int level) {
    switch (level) {
        case kLevelNone: return "NONE";
        case kLevelFatal: return "FATAL";
        case kLevelError: return "ERROR";
        case kLevelWarn: return "WARN";
        case kLevelInfo: return "INFO";
        case kLevelDebug: return "DEBUG";
        case kLevelVerbose: return "VERBOSE";
        default: return "?";
    }
}

void LogBag::formatLineWithDescription(std::ostream& out, const std::string& name, int level,
                                       const std::string* description, const char* text) {
    BagState& state = bag();
    os::MutexLocker lock(state.m_Console);
    out << state.m_EcuId << "::" << state.m_ApplicationId << "::" << name << "::" << getLevelName(level) << " \""
        << (text != nullptr ? text : "") << '"';
    if (description != nullptr) {
        out << ' ' << *description;
    }
    out << std::endl;
}

void LogBag::formatLine(std::ostream& out, const std::string& name, int level, Limiter* limiter, const char* text) {
    os::MutexLocker lock(bag().m_Console);
    if (limiter == nullptr) {
        formatLineWithDescription(out, name, level, nullptr, text);
        return;
    }
    const std::string description = limiter->getDescription();
    formatLineWithDescription(out, name, level, &description, text);
}

std::string LogBag::consoleName(ContextImplementation* context) {
    std::string name;
    const boost::shared_ptr<IContextLogging> reg = registry(false);
    if (!reg || !reg->getContextNameById(context->getId(), name)) {
        // Not resolved yet (the record that created the registry, or a context
        // built while the hash switch was off): its own name, not none.
        name = context->getName();
    }
    return name;
}

void LogBag::formatContextLine(std::ostream& out, ContextImplementation* context, int level, Limiter* limiter,
                               const char* text) {
    // The name is looked up before the console mutex is taken: the logging
    // lock must never be taken while the console mutex is held.
    formatLine(out, consoleName(context), level, limiter, text);
}

void LogBag::formatRecord(std::ostream& out, const Header& record) {
    const ExtendedHeader& extended = record.extended();
    std::string name;
    const boost::shared_ptr<IContextLogging> reg = registry(false);
    if (!reg || !reg->getContextNameById(extended.m_ContextId, name)) {
        name = extended.m_ContextId;
    }
    std::string text;
    if (!extended.toText(text)) {
        // Non-verbose: the message id and its data.
        for (const boost::shared_ptr<Argument>& argument : extended.arguments()) {
            text += (text.empty() ? "" : " ") + argument->toString();
        }
    }
    const std::string& ecu = record.m_EcuId.empty() ? record.storage().m_EcuId : record.m_EcuId;
    os::MutexLocker lock(bag().m_Console);
    out << ecu << ':' << extended.m_ApplicationId << ':' << name << " \"" << text << '"' << std::endl;
}

void LogBag::applyContextDefinitions(const std::vector<std::string>& values) {
    const boost::shared_ptr<IContextLogging> reg = registry(true);
    if (!reg) {
        return;
    }
    for (const std::string& value : values) {
        const std::size_t gap = value.find_first_of(" \t");
        if (gap == std::string::npos) {
            ContextStandard context(typeid(LogBag));
            context.warning("Invalid 'Context' definition: %s", value.c_str());
            continue;
        }
        reg->setEnableValue(trimmed(value.substr(0, gap)), parseRuleMask(trimmed(value.substr(gap + 1)), kDefaultMask));
    }
    reg->reapplyEnableValues();
}

std::string LogBag::getEcuId() {
    os::MutexLocker lock(bag().m_Console);
    return bag().m_EcuId;
}

void LogBag::getIds(std::string& ecu, std::string& application) {
    os::MutexLocker lock(bag().m_Console);
    ecu = bag().m_EcuId;
    application = bag().m_ApplicationId;
}

std::string LogBag::getApplicationId() {
    os::MutexLocker lock(bag().m_Console);
    return bag().m_ApplicationId;
}

void LogBag::setEcuId(const std::string& id) {
    os::MutexLocker lock(bag().m_Console);
    bag().m_EcuId = id;
}

void LogBag::setApplicationId(const std::string& id) {
    os::MutexLocker lock(bag().m_Console);
    bag().m_ApplicationId = id;
}

uint32_t LogBag::getHashSeed() { return seed().load(); }

void LogBag::setHashSeed(uint32_t value) { seed().store(value); }

os::Mutex& LogBag::consoleMutex() { return bag().m_Console; }

}  // namespace ze::base::log
