#include "log/GlobalContextLogging.h"

#include <boost/regex.hpp>

#include <algorithm>

#include "Globals.h"
#include "log/Context.h"
#include "log/ContextImplementation.h"
#include "log/DltTender.pb.h"
#include "log/LogBag.h"
#include "log/LogHelper.h"

namespace ze::base::log {

struct GlobalContextLogging::Rule {
    std::string m_Pattern;
    unsigned m_Mask = 0;
    boost::regex m_Regex;
    bool m_Usable = false;
    // A rule that cannot work is reported once, not at every context.
    bool m_FailureReported = false;
};

namespace {

// The registry's own context: duplicate ids and unusable level rules. It is
// never destroyed, so that it still answers while other statics go away.
// Every caller holds the logging lock, which serialises the creation; null
// while it is being created, since creating it resolves it, and that could
// report a duplicate id of its own name.
Context* extContext() {
    static Context* s_Context = nullptr;
    static bool s_Creating = false;
    if (s_Context == nullptr && !s_Creating) {
        s_Creating = true;
        s_Context = new ContextExtended(typeid(GlobalContextLogging), "EXT", 3342u);
    }
    return s_Context;
}

os::Mutex* logMutex() {
    Globals* g = globals();
    return g != nullptr ? &g->m_Mutex : nullptr;
}

// The logging lock, or nothing after shutdown.
class Lock {
public:
    Lock() : m_Mutex(logMutex()) {
        if (m_Mutex != nullptr) {
            m_Mutex->lock();
        }
    }
    ~Lock() {
        if (m_Mutex != nullptr) {
            m_Mutex->unlock();
        }
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    os::Mutex* m_Mutex;
};

}  // namespace

GlobalContextLogging::GlobalContextLogging() : m_Instances(new InstanceList) {}

GlobalContextLogging::~GlobalContextLogging() {
    if (isShutDown()) {
        return;
    }
    silenceInstances();
}

void GlobalContextLogging::silenceInstances() {
    // Every context still listed is alive: a dying one takes itself off the
    // list under this lock, even when it can no longer reach this registry.
    Lock lock;
    for (ContextImplementation* context : m_Instances->m_Contexts) {
        context->disable();
    }
    // The contexts keep the list until they go; it names nobody any more.
    m_Instances->m_Contexts.clear();
}

void GlobalContextLogging::registerApplication(const boost::shared_ptr<Anchor>& context, int level, bool active) {
    if ((LogHelper::getOutput() & kMaskAnnounce) == 0) {
        return;
    }
    const boost::shared_ptr<IMessageLogger> logger = LogHelper::getMessageLogger(false);
    if (logger) {
        logger->registerApplication(context, level, active ? 1 : 0);
    }
}

bool GlobalContextLogging::registerContext(const boost::shared_ptr<Anchor>& context, unsigned flags,
                                           const char* description) {
    const boost::shared_ptr<IMessageLogger> logger = LogHelper::getMessageLogger(false);
    if (!logger) {
        return false;
    }
    NDltTender::DltTender tender = LogHelper::makeTender();
    return logger->registerContext(context, flags, description != nullptr ? description : "",
                                   static_cast<uint32_t>(Context::getTimestamp()), &tender);
}

uint32_t GlobalContextLogging::getHashSeed() { return LogBag::getHashSeed(); }

void GlobalContextLogging::logFormat(ContextImplementation* context, Limiter* limiter, int level, const char* fmt,
                                     va_list args) {
    context->emitFormat(limiter, level, fmt, args);
}

void GlobalContextLogging::logText(ContextImplementation* context, const char* text, Limiter* limiter, int level) {
    context->emitText(text, limiter, level);
}

void GlobalContextLogging::logMessage(ContextImplementation* context, int level,
                                      const google::protobuf::MessageLite& message) {
    context->emitMessage(level, message);
}

void GlobalContextLogging::registerContextId(const std::string& name, const std::string& id) {
    std::string holder;
    {
        Lock lock;
        m_Names.emplace(name, id);
        const auto it = m_Ids.find(id);
        if (it == m_Ids.end()) {
            m_Ids.emplace(id, IdEntry{name, 0});
            return;
        }
        if (it->second.m_Name == name) {
            return;
        }
        holder = it->second.m_Name;
        // Logged while the caller (a resolution) may still hold the lock: the
        // lock is recursive.
        if (Context* ext = extContext()) {
            ext->error("Context hash already exist. Try add '%s', busy by '%s'. Same hash value created '%s'.",
                       name.c_str(), holder.c_str(), id.c_str());
        }
    }
}

bool GlobalContextLogging::getContextId(const std::string& name, std::string& id) {
    Lock lock;
    const auto it = m_Names.find(name);
    if (it == m_Names.end()) {
        return false;
    }
    id = it->second;
    return true;
}

bool GlobalContextLogging::getContextNameById(const std::string& id, std::string& name) {
    Lock lock;
    const auto it = m_Ids.find(id);
    if (it == m_Ids.end()) {
        return false;
    }
    name = it->second.m_Name;
    return true;
}

void GlobalContextLogging::getContextNames(std::vector<std::pair<std::string, std::string> >& names) {
    Lock lock;
    for (const auto& entry : m_Names) {
        names.emplace_back(entry.first, entry.second);
    }
}

uint32_t GlobalContextLogging::getRegisterTime(const std::string& id) {
    Lock lock;
    const auto it = m_Ids.find(id);
    return it == m_Ids.end() ? 0u : it->second.m_RegisterTime;
}

void GlobalContextLogging::setRegisterTime(const std::string& id, uint32_t time) {
    Lock lock;
    const auto it = m_Ids.find(id);
    if (it != m_Ids.end()) {
        it->second.m_RegisterTime = time;
    }
}

void GlobalContextLogging::setEnableValue(const std::string& pattern, unsigned mask) {
    Lock lock;
    for (const auto& rule : m_Rules) {
        if (rule->m_Pattern == pattern) {
            rule->m_Mask = mask;
            return;
        }
    }
    auto rule = std::make_unique<Rule>();
    rule->m_Pattern = pattern;
    rule->m_Mask = mask;
    std::string problem;
    if (pattern.size() > kMaxPatternLength) {
        problem = "longer than " + std::to_string(kMaxPatternLength) + " characters";
    } else {
        try {
            rule->m_Regex.assign(pattern);
            rule->m_Usable = true;
        } catch (const std::exception& e) {
            problem = e.what();
        }
    }
    rule->m_FailureReported = !problem.empty();
    m_Rules.push_back(std::move(rule));
    if (!problem.empty()) {
        if (Context* ext = extContext()) {
            ext->warning("Level rule '%.*s' never matches: %s", static_cast<int>(kMaxPatternLength),
                         pattern.c_str(), problem.c_str());
        }
    }
}

bool GlobalContextLogging::matchEnableValue(const std::string& name, std::string& enabledBy, unsigned& flags) {
    Lock lock;
    bool matched = false;
    // By index: a failure logged below may resolve a context and so re-enter.
    for (std::size_t i = 0; i < m_Rules.size(); ++i) {
        Rule& rule = *m_Rules[i];
        if (!rule.m_Usable) {
            continue;
        }
        bool match = false;
        try {
            match = boost::regex_match(name, rule.m_Regex);
        } catch (const std::exception& e) {
            // Boost.Regex gives up on a too complex match by throwing; that
            // counts as no match, and must not leave the logging lock by an
            // exception.
            if (!rule.m_FailureReported) {
                rule.m_FailureReported = true;
                const std::string pattern = rule.m_Pattern;
                const std::string what = e.what();
                if (Context* ext = extContext()) {
                    ext->warning("Level rule '%s' failed on '%s', taken as no match: %s", pattern.c_str(),
                                 name.c_str(), what.c_str());
                }
            }
            continue;
        }
        if (match) {
            enabledBy = rule.m_Pattern;
            flags = rule.m_Mask;
            matched = true;
        }
    }
    return matched;
}

void GlobalContextLogging::clearEnableValues() {
    Lock lock;
    m_Rules.clear();
}

void GlobalContextLogging::getEnableValues(std::vector<std::pair<std::string, unsigned> >& rules) {
    Lock lock;
    for (const auto& rule : m_Rules) {
        rules.emplace_back(rule->m_Pattern, rule->m_Mask);
    }
}

void GlobalContextLogging::addInstance(ContextImplementation* context) {
    Lock lock;
    m_Instances->add(context);
}

void GlobalContextLogging::removeInstance(ContextImplementation* context) {
    if (isShutDown()) {
        return;
    }
    Lock lock;
    m_Instances->remove(context);
}

void GlobalContextLogging::reapplyEnableValues() {
    Lock lock;
    // A copy: a failure logged while matching may create and list a context.
    const std::vector<ContextImplementation*> instances = m_Instances->m_Contexts;
    for (ContextImplementation* context : instances) {
        unsigned flags = context->getFlags();
        std::string enabledBy = context->getEnabledBy();
        if (matchEnableValue(context->getName(), enabledBy, flags)) {
            context->applyRule(enabledBy, flags);
        }
    }
}

void GlobalContextLogging::getInstances(std::vector<ContextImplementation*>& instances) {
    Lock lock;
    instances.insert(instances.end(), m_Instances->m_Contexts.begin(), m_Instances->m_Contexts.end());
}

}  // namespace ze::base::log
