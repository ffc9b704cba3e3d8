#pragma once

#include <boost/shared_ptr.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "log/IContextLogging.h"

namespace ze::base::log {

// The contexts one GlobalContextLogging lists, in the order of resolution,
// guarded by the logging lock. The registry and every context it lists hold
// it, so that a dying context can always take itself off: a registry may
// already be out of reach (its last owner let go) while its destructor, which
// walks this list, waits for the lock.
struct InstanceList {
    void add(ContextImplementation* context) {
        if (std::find(m_Contexts.begin(), m_Contexts.end(), context) == m_Contexts.end()) {
            m_Contexts.push_back(context);
        }
    }
    void remove(ContextImplementation* context) {
        const auto it = std::find(m_Contexts.begin(), m_Contexts.end(), context);
        if (it != m_Contexts.end()) {
            m_Contexts.erase(it);
        }
    }

    std::vector<ContextImplementation*> m_Contexts;
};

// The system's own context registry, installed by the first record when no
// host handed one over.
class GlobalContextLogging : public IContextLogging {
public:
    // Longer level-rule patterns are refused: rules can come from outside
    // (configuration, the diagnostics service) and a context name is short.
    static constexpr std::size_t kMaxPatternLength = 256;

    GlobalContextLogging();
    // Silences every listed context (unless logging shut down).
    ~GlobalContextLogging() override;
    // Disables every listed context and forgets them: what a registry that
    // goes out of use does, also before its last record has ended.
    void silenceInstances();

    void registerApplication(const boost::shared_ptr<Anchor>& context, int level, bool active) override;
    bool registerContext(const boost::shared_ptr<Anchor>& context, unsigned flags, const char* description) override;
    uint32_t getHashSeed() override;

    __attribute__((format(printf, 5, 0))) void logFormat(ContextImplementation* context, Limiter* limiter, int level,
                                                         const char* fmt, va_list args) override;
    void logText(ContextImplementation* context, const char* text, Limiter* limiter, int level) override;
    void logMessage(ContextImplementation* context, int level, const google::protobuf::MessageLite& message) override;

    void registerContextId(const std::string& name, const std::string& id) override;
    [[nodiscard]] bool getContextId(const std::string& name, std::string& id) override;
    [[nodiscard]] bool getContextNameById(const std::string& id, std::string& name) override;
    void getContextNames(std::vector<std::pair<std::string, std::string> >& names) override;
    uint32_t getRegisterTime(const std::string& id) override;
    void setRegisterTime(const std::string& id, uint32_t time) override;

    // A pattern is compiled once, here. One that is too long or does not
    // compile is kept (it shows in getEnableValues) but never matches; the
    // problem is logged once.
    void setEnableValue(const std::string& pattern, unsigned mask) override;
    // A rule whose match fails (the regex engine's complexity limit) counts as
    // no match for that name; the failure is logged once per rule.
    bool matchEnableValue(const std::string& name, std::string& enabledBy, unsigned& flags) override;
    void clearEnableValues() override;
    void getEnableValues(std::vector<std::pair<std::string, unsigned> >& rules) override;

    void addInstance(ContextImplementation* context) override;
    // Waits for the logging lock as long as it takes: a destroyed context must
    // never stay listed.
    void removeInstance(ContextImplementation* context) override;
    void reapplyEnableValues() override;
    void getInstances(std::vector<ContextImplementation*>& instances) override;

    // Context side: the list a resolving context keeps a hold of.
    const boost::shared_ptr<InstanceList>& getInstanceList() const { return m_Instances; }

private:
    struct IdEntry {
        std::string m_Name;  // the name that first took the id
        uint32_t m_RegisterTime = 0;
    };
    // A pattern with its compiled expression (kept out of this header).
    struct Rule;

    std::map<std::string, std::string> m_Names;
    std::map<std::string, IdEntry> m_Ids;
    std::vector<std::unique_ptr<Rule> > m_Rules;
    boost::shared_ptr<InstanceList> m_Instances;
};

}  // namespace ze::base::log
