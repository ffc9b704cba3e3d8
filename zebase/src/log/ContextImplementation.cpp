#include "log/ContextImplementation.h"

#include <boost/make_shared.hpp>
#include <google/protobuf/message_lite.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "Globals.h"
#include "RecordSection.h"
#include "Senders.h"
#include "log/Context.h"
#include "log/DltTender.pb.h"
#include "log/GlobalContextLogging.h"
#include "log/IContextLogging.h"
#include "log/Limiter.h"
#include "log/LogBag.h"
#include "log/LogHelper.h"
#include "os/Clock.h"
#include "os/Mutex.h"
#include "os/Timer.h"
#include "strings/Hash.h"

namespace ze::base::log {

namespace {

std::atomic<bool> g_ContextHash{true};

// printf-style records are formatted into this many bytes (NUL included); a
// longer text keeps its first kFormatLimit - 1 characters and gets the size
// marker appended in the room behind them.
constexpr int kFormatLimit = 1024;
constexpr int kMarkerRoom = 100;

constexpr uint32_t kReregisterMs = 300000;

int levelOfMask(unsigned mask) {
    static const int kLevels[16] = {5, 3, 5, 2, 5, 5, 5, 1, 5, 5, 5, 5, 5, 5, 5, 6};
    if (mask >= 1 && mask <= 16) {
        return kLevels[mask - 1];
    }
    return kLevelDebug;
}

int mostDetailedLevel(uint32_t flags) {
    if (flags & kMaskVerbose) return kLevelVerbose;
    if (flags & kMaskDebug) return kLevelDebug;
    if (flags & kMaskWarn) return kLevelWarn;
    if (flags & kMaskError) return kLevelError;
    if (flags & kMaskFatal) return kLevelFatal;
    return kLevelVerbose;
}

std::string hashedId(const std::string& name, uint32_t seed) {
    const uint32_t hash = strings::hashString(name, seed);
    std::string id(4, '0');
    for (int k = 0; k < 4; ++k) {
        id[k] = static_cast<char>('0' + ((hash >> (6 * k)) & 63u));
    }
    return id;
}

// The message logger a record goes to: the installed one read without the
// lock, valid for the caller's record section; the first record of the
// process creates the start-up queue (then `holder` keeps it).
IMessageLogger* loggerForRecord(boost::shared_ptr<IMessageLogger>& holder) {
    if (IMessageLogger* logger = loggerInRecord()) {
        return logger;
    }
    holder = LogHelper::getMessageLogger(true);
    return holder.get();
}

bool echoWanted(uint32_t flags) {
    return (LogHelper::getOutput() & kMaskConsole) != 0 && (flags & kMaskConsole) != 0 &&
           (flags & kFlagDisabled) == 0;
}

}  // namespace

ContextImplementation::ContextImplementation(const std::string& baseName, const char* suffix, unsigned mask)
    : m_Flags(mask & kUserMaskBits), m_Anchor(new Anchor) {
    m_Anchor->m_Name = baseName;
    m_Anchor->m_Id = baseName.substr(0, 4);
    if (suffix != nullptr) {
        m_Anchor->m_Name += "::";
        m_Anchor->m_Name += suffix;
    }
    if (g_ContextHash.load()) {
        enlist();
    }
}

ContextImplementation::~ContextImplementation() {
    Globals* g = globals();
    if (g == nullptr) {
        return;
    }
    os::MutexLocker lock(g->m_Mutex);
    if (m_Pending) {
        auto it = std::find(g->m_Pending.begin(), g->m_Pending.end(), this);
        if (it != g->m_Pending.end()) {
            g->m_Pending.erase(it);
        }
        m_Pending = false;
    }
    // Nothing may resolve (and so list) this context again.
    m_Flags.fetch_or(kFlagResolved);
    removeFromRegistries();
}

void ContextImplementation::rememberListing(const boost::shared_ptr<IContextLogging>& registry) {
    if (const auto* own = dynamic_cast<const GlobalContextLogging*>(registry.get())) {
        const boost::shared_ptr<InstanceList>& list = own->getInstanceList();
        if (std::find(m_ListedIn.begin(), m_ListedIn.end(), list) == m_ListedIn.end()) {
            m_ListedIn.push_back(list);
        }
        return;
    }
    for (const auto& weak : m_ListedInHost) {
        if (weak.lock() == registry) {
            return;
        }
    }
    m_ListedInHost.push_back(registry);
}

void ContextImplementation::removeFromRegistries() {
    // Also a disabled context may still be listed (a rule can set the disabled
    // bit), and one listed by a registry that was replaced but is still held
    // elsewhere, or that nobody holds any more but whose destructor has yet
    // to run: each must forget it before its memory goes. The caller holds
    // the logging lock, which guards the instance lists.
    Globals* g = globals();
    boost::shared_ptr<IContextLogging> current = g != nullptr ? g->m_Registry : boost::shared_ptr<IContextLogging>();
    for (const boost::shared_ptr<InstanceList>& list : m_ListedIn) {
        list->remove(this);
    }
    m_ListedIn.clear();
    bool currentDone = false;
    std::vector<boost::weak_ptr<IContextLogging> > hosts;
    hosts.swap(m_ListedInHost);
    for (const auto& weak : hosts) {
        if (boost::shared_ptr<IContextLogging> r = weak.lock()) {
            r->removeInstance(this);
            currentDone = currentDone || r == current;
        }
    }
    if (current && !currentDone) {
        current->removeInstance(this);
    }
}

void ContextImplementation::enlist() {
    Globals* g = globals();
    if (g == nullptr) {
        return;
    }
    os::MutexLocker lock(g->m_Mutex);
    if (g->m_Registry) {
        resolve();
        return;
    }
    if (!m_Pending) {
        m_Pending = true;
        g->m_Pending.push_back(this);
    }
}

uint32_t ContextImplementation::resolveForTest() {
    resolve();
    return m_Flags.load(std::memory_order_relaxed);
}

void ContextImplementation::resolve() {
    if (!hasRegistry()) {
        return;
    }
    Globals* g = globals();
    if (g == nullptr) {
        return;
    }
    {
        // A thread that finds another one resolving waits here until it is
        // done, so nobody reads the id while it is being written. The owner
        // of the lock re-enters (a record logged while resolving) and goes on
        // with the flags as they are.
        os::MutexLocker lock(g->m_Mutex);
        uint32_t flags = m_Flags.load();
        if ((flags & (kFlagResolving | kFlagResolved)) != 0) {
            return;
        }
        const boost::shared_ptr<IContextLogging> reg = g->m_Registry;
        if (!reg) {
            return;
        }
        m_Flags.store(flags | kFlagResolving);
        reg->addInstance(this);
        rememberListing(reg);

        const std::string& name = m_Anchor->m_Name;
        std::string id;
        if (!reg->getContextId(name, id)) {
            id = hashedId(name, reg->getHashSeed());
            reg->registerContextId(name, id);
        }
        // Written only under this lock; readers off it get copies.
        if (m_Anchor->m_Id != id) {
            m_Anchor->m_Id = id;
        }

        flags = m_Flags.load();
        std::string enabledBy = m_EnabledBy;
        if (reg->matchEnableValue(name, enabledBy, flags)) {
            m_EnabledBy = enabledBy;
        }
        m_Flags.store((flags & ~kFlagsOfResolution) | kFlagResolved, std::memory_order_release);
    }
    if (g_ContextHash.load()) {
        announce(true);
    }
}

void ContextImplementation::announce(bool force) { announce(force, os::Clock::current().nowTicks()); }

bool ContextImplementation::announcementSettled(uint32_t flags, uint32_t nowMs) const {
    const uint64_t registered = m_Registered.load(std::memory_order_acquire);
    const auto stored = static_cast<uint32_t>(registered);
    if (stored == 0 || static_cast<uint32_t>(registered >> 32) != registryGeneration() ||
        nowMs + 1u - stored > kReregisterMs) {
        return false;
    }
    // Announced with its level at every record, unless our registry would
    // pass nothing on (the output switch lacks the bit).
    const bool announces = (flags & kMaskAnnounce) != 0 && (flags & kFlagDisabled) == 0;
    return !announces || (ownRegistry() && (LogHelper::getOutput() & kMaskAnnounce) == 0);
}

void ContextImplementation::announce(bool force, uint64_t nowTicks) {
    if (!hasRegistry()) {
        return;
    }
    const uint32_t nowMs = static_cast<uint32_t>(nowTicks / os::Timer::kTicksPerMs);
    if (!force) {
        const uint32_t flags = m_Flags.load(std::memory_order_relaxed);
        if ((flags & kFlagResolved) == 0 || announcementSettled(flags, nowMs)) {
            return;
        }
    }
    Globals* g = globals();
    if (g == nullptr) {
        return;
    }
    os::MutexLocker lock(g->m_Mutex);
    const boost::shared_ptr<IContextLogging> reg = g->m_Registry;
    if (!reg) {
        return;
    }
    const uint64_t generation = static_cast<uint64_t>(registryGeneration()) << 32;
    const std::string id = m_Anchor->m_Id;
    uint32_t stored = reg->getRegisterTime(id);
    const uint32_t flags = m_Flags.load();
    const bool active = (flags & kFlagDisabled) == 0;
    if ((flags & kMaskAnnounce) != 0 && active) {
        reg->registerApplication(m_Anchor, mostDetailedLevel(flags), active);
    }
    if (stored == 0 || nowMs + 1u - stored > kReregisterMs) {
        if (reg->registerContext(m_Anchor, flags, m_EnabledBy.empty() ? nullptr : m_EnabledBy.c_str())) {
            stored = nowMs + 1u;
            reg->setRegisterTime(id, stored);
        } else {
            // Refused: asked again at the next record.
            stored = 0;
        }
    }
    m_Registered.store(generation | stored, std::memory_order_release);
}

void ContextImplementation::setMask(unsigned mask) {
    if (isShutDown()) {
        return;
    }
    uint32_t old = m_Flags.load();
    while (!m_Flags.compare_exchange_weak(old, (old & ~kUserMaskBits) | (mask & kUserMaskBits))) {
    }
}

void ContextImplementation::applyRule(const std::string& enabledBy, uint32_t flags) {
    m_EnabledBy = enabledBy;
    // A rule's mask with the resolving bit would leave the context resolving
    // for good, and every level test would wait for the lock.
    m_Flags.store(flags & ~kFlagsOfResolution, std::memory_order_release);
}

std::string ContextImplementation::getId() const {
    Globals* g = globals();
    if (g == nullptr) {
        return m_Anchor->m_Id;  // nothing resolves after shutdown
    }
    os::MutexLocker lock(g->m_Mutex);
    return m_Anchor->m_Id;
}

const boost::shared_ptr<Anchor>& ContextImplementation::recordAnchor(boost::shared_ptr<Anchor>& copy) const {
    // A resolved context's id is settled (the release store of the flags in
    // resolve() publishes it). Until then another thread may resolve and
    // write the id at any moment, so the logger gets a copy of the record as
    // it stands; a queued record keeps that id in any case.
    if ((m_Flags.load(std::memory_order_acquire) & kFlagResolved) != 0) {
        return m_Anchor;
    }
    Globals* g = globals();
    if (g == nullptr) {
        return m_Anchor;
    }
    os::MutexLocker lock(g->m_Mutex);
    copy = boost::make_shared<Anchor>(*m_Anchor);
    return copy;
}

void ContextImplementation::log(unsigned mask, const char* fmt, ...) {
    if (!isEnabled(mask)) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    sendFormat(this, nullptr, levelOfMask(mask), fmt, args);
    va_end(args);
}

void ContextImplementation::logV(unsigned mask, const char* fmt, va_list args) {
    if (!isEnabled(mask)) {
        return;
    }
    sendFormat(this, nullptr, levelOfMask(mask), fmt, args);
}

void ContextImplementation::logMessage(unsigned mask, const google::protobuf::MessageLite& message) {
    if (!isEnabled(mask)) {
        return;
    }
    sendMessage(this, levelOfMask(mask), message);
}

void ContextImplementation::emitFormat(Limiter* limiter, int level, const char* format, va_list args) {
    if (format == nullptr) {
        return;
    }
    char buffer[kFormatLimit + kMarkerRoom];
    const int length = vsnprintf(buffer, kFormatLimit, format, args);
    if (length < 1) {
        return;
    }
    if (length <= kFormatLimit - 1) {
        emitText(buffer, static_cast<std::size_t>(length), limiter, level);
        return;
    }
    snprintf(buffer + kFormatLimit - 1, kMarkerRoom, "...size error:%d", length);
    emitText(buffer, std::strlen(buffer), limiter, level);
}

void ContextImplementation::emitText(const char* text, Limiter* limiter, int level) {
    if (text == nullptr) {
        return;
    }
    // A record carries its text in 16-bit length fields further down (DLT);
    // a text that cannot fit is cut with the same marker as a formatted one.
    const std::size_t length = std::strlen(text);
    if (length > kMaxTextLength) {
        std::string cut(text, kMaxTextLength);
        cut += "...size error:";
        cut += std::to_string(length);
        emitText(cut.c_str(), cut.size(), limiter, level);
        return;
    }
    emitText(text, length, limiter, level);
}

void ContextImplementation::emitText(const char* text, std::size_t length, Limiter* limiter, int level) {
    std::string description;
    if (limiter != nullptr) {
        os::MutexLocker console(LogBag::consoleMutex());
        if (limiter->isLimited(text)) {
            return;
        }
        description = limiter->getDescription();
    }

    const RecordSection section;
    boost::shared_ptr<IMessageLogger> holder;
    IMessageLogger* const logger = loggerForRecord(holder);
    // One reading of the clock for the whole record.
    const uint64_t nowTicks = os::Clock::current().nowTicks();
    announce(false, nowTicks);
    if (logger != nullptr) {
        NDltTender::DltTender tender = LogHelper::makeTender();
        boost::shared_ptr<Anchor> copy;
        logger->logText(recordAnchor(copy), std::string(text, length), description, level,
                        static_cast<uint32_t>(nowTicks / 10u), &tender);
    }

    if (echoWanted(m_Flags.load(std::memory_order_relaxed))) {
        const std::string name = LogBag::consoleName(this);
        LogBag::formatLineWithDescription(std::cout, name, level, limiter != nullptr ? &description : nullptr, text);
    }
}

void ContextImplementation::emitMessage(int level, const google::protobuf::MessageLite& message) {
    const RecordSection section;
    boost::shared_ptr<IMessageLogger> holder;
    IMessageLogger* const logger = loggerForRecord(holder);
    if (logger != nullptr) {
        NDltTender::DltTender tender = LogHelper::makeTender();
        boost::shared_ptr<Anchor> copy;
        logger->logMessage(recordAnchor(copy), level, message, &tender);
    }
    announce(false, os::Clock::current().nowTicks());

    if (echoWanted(m_Flags.load(std::memory_order_relaxed))) {
        const std::string name = LogBag::consoleName(this);
        const std::string ecu = LogBag::getEcuId();
        const std::string app = LogBag::getApplicationId();
        const std::string type = message.GetTypeName();
        const std::size_t size = message.ByteSizeLong();
        os::MutexLocker console(LogBag::consoleMutex());
        std::cout << ecu << ':' << app << ':' << name << ' ' << type << " size=" << size << std::endl;
    }
}

void ContextImplementation::setLogContextHash(bool on) {
    g_ContextHash.store(on);
    Globals* g = globals();
    if (g == nullptr) {
        return;
    }
    // The list is taken over and resolved under the lock: a context being
    // destroyed on another thread waits for it and so stays alive meanwhile.
    os::MutexLocker lock(g->m_Mutex);
    std::vector<ContextImplementation*> pending;
    pending.swap(g->m_Pending);
    for (ContextImplementation* context : pending) {
        context->m_Pending = false;
    }
    if (on) {
        for (ContextImplementation* context : pending) {
            context->resolve();
        }
    }
}

}  // namespace ze::base::log
