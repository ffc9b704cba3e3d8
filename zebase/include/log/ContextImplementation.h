#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "basics/NoCopy.h"
#include "log/Anchor.h"
#include "log/IContext.h"
#include "log/Levels.h"

namespace ze::base::log {

class IContextLogging;
class Limiter;
struct InstanceList;

// The one implementation behind every log context: its flags word, its name
// record and the record path from a context to the current message logger.
// Created only through IContext::create. Registries (ours or a host's) reach
// the members marked "registry side" while holding the logging lock.
class ContextImplementation final : public IContext, private basics::NoCopy {
public:
    // A plain text longer than this is cut to it and marked with
    // "...size error:" and its full length, so that it still fits the 16-bit
    // length fields of a DLT frame together with its headers.
    static constexpr std::size_t kMaxTextLength = 64000;

    ~ContextImplementation() override;

    __attribute__((format(printf, 3, 4))) void log(unsigned mask, const char* fmt, ...) override;
    __attribute__((format(printf, 3, 0))) void logV(unsigned mask, const char* fmt, va_list args) override;
    void logMessage(unsigned mask, const google::protobuf::MessageLite& message) override;

    // The level test: resolves the context on first use, then is a load, an
    // AND and a test of the disabled bit, without lock or call.
    bool isEnabled(uint32_t mask) {
        uint32_t flags = m_Flags.load(std::memory_order_relaxed);
        if ((flags & kFlagResolved) == 0) {
            flags = resolveForTest();
        }
        return (flags & mask) != 0 && (flags & kFlagDisabled) == 0;
    }
    // Without resolving.
    bool isActive() const { return (m_Flags.load(std::memory_order_relaxed) & kFlagDisabled) == 0; }
    uint32_t getFlags() const { return m_Flags.load(std::memory_order_relaxed); }
    // Replaces the low 28 bits, keeping the state bits.
    void setMask(unsigned mask);

    const boost::shared_ptr<Anchor>& getAnchor() const { return m_Anchor; }
    const std::string& getName() const { return m_Anchor->m_Name; }
    // The id as it stands; read under the logging lock, since a resolution on
    // another thread may be writing it.
    std::string getId() const;

    // Registry side: the pattern of the level rule that last set the flags.
    const std::string& getEnabledBy() const { return m_EnabledBy; }
    // Registry side: the result of a rule match. It replaces the whole word
    // but for the resolution bits, which are cleared, so that a re-applied
    // context resolves again at its next level test.
    void applyRule(const std::string& enabledBy, uint32_t flags);
    // Registry side: a registry going away silences the contexts it lists.
    void disable() { m_Flags.fetch_or(kFlagDisabled, std::memory_order_relaxed); }

    // Resolution against the installed registry: id, level rules, listing.
    // Nothing while no registry exists or after logging shut down.
    void resolve();
    // The registration refresh towards the message logger; nowTicks is the
    // clock's reading of the record that asks (10 us ticks).
    void announce(bool force);
    void announce(bool force, uint64_t nowTicks);

    // The record path, reached through the registry once the caller found the
    // level enabled. limiter may be null.
    void emitFormat(Limiter* limiter, int level, const char* format, va_list args)
        __attribute__((format(printf, 4, 0)));
    void emitText(const char* text, Limiter* limiter, int level);
    void emitMessage(int level, const google::protobuf::MessageLite& message);

    // Switch on: resolve every context waiting in the pending list. The list is
    // emptied either way.
    static void setLogContextHash(bool on);

private:
    friend class IContext;
    ContextImplementation(const std::string& baseName, const char* suffix, unsigned mask);

    // The record path of a text whose length is known.
    void emitText(const char* text, std::size_t length, Limiter* limiter, int level);
    uint32_t resolveForTest();
    void enlist();
    void rememberListing(const boost::shared_ptr<IContextLogging>& registry);
    void removeFromRegistries();
    // The name record handed to a message logger with one record: the
    // context's own once resolved, else a copy made in `copy`.
    const boost::shared_ptr<Anchor>& recordAnchor(boost::shared_ptr<Anchor>& copy) const;
    // True when announcing would change nothing: the last registration seen
    // is recent and the context is not announced with its level.
    bool announcementSettled(uint32_t flags, uint32_t nowMs) const;

    std::atomic<uint32_t> m_Flags;
    // What the last announcement learnt: the registry's generation (high
    // half) and the registration time it found or stored (ms + 1; 0 for
    // none), so that records between two refreshes need neither the lock
    // nor the registry's map.
    std::atomic<uint64_t> m_Registered{0};
    std::string m_EnabledBy;
    boost::shared_ptr<Anchor> m_Anchor;
    bool m_Pending = false;
    // Where this context is listed, so that its destruction unlists it from
    // every registry, not only from the one installed at that time. Our own
    // registries through their instance lists, held here: a registry whose
    // last owner let go cannot be reached any more, yet its destructor, still
    // to run, walks that list. A host's registry through itself.
    std::vector<boost::shared_ptr<InstanceList>> m_ListedIn;
    std::vector<boost::weak_ptr<IContextLogging>> m_ListedInHost;
};

}  // namespace ze::base::log
