#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "log/Anchor.h"

namespace google::protobuf {
class MessageLite;
}

namespace ze::base::log {

class ContextImplementation;
class Limiter;

// The process-wide context registry: names and ids, level rules, the live
// context instances, and the door through which every record of a context
// travels. A host may implement it and hand it over (Context::setContextLogging)
// so that its contexts and ours share one registry. Every operation is called
// with, or takes, the recursive logging lock.
class IContextLogging {
public:
    virtual ~IContextLogging() = default;

    virtual void registerApplication(const boost::shared_ptr<Anchor>& context, int level, bool active) = 0;
    virtual bool registerContext(const boost::shared_ptr<Anchor>& context, unsigned flags,
                                 const char* description) = 0;
    virtual uint32_t getHashSeed() = 0;

    __attribute__((format(printf, 5, 0))) virtual void logFormat(ContextImplementation* context, Limiter* limiter,
                                                                 int level, const char* fmt, va_list args) = 0;
    virtual void logText(ContextImplementation* context, const char* text, Limiter* limiter, int level) = 0;
    virtual void logMessage(ContextImplementation* context, int level,
                            const google::protobuf::MessageLite& message) = 0;

    virtual void registerContextId(const std::string& name, const std::string& id) = 0;
    [[nodiscard]] virtual bool getContextId(const std::string& name, std::string& id) = 0;
    [[nodiscard]] virtual bool getContextNameById(const std::string& id, std::string& name) = 0;
    // Appends (name, id) of every known name, in name order.
    virtual void getContextNames(std::vector<std::pair<std::string, std::string> >& names) = 0;
    // Milliseconds + 1 of the last registration of the id; 0 = never.
    virtual uint32_t getRegisterTime(const std::string& id) = 0;
    virtual void setRegisterTime(const std::string& id, uint32_t time) = 0;

    // Level rules: regular expressions over whole context names; the last
    // matching rule sets the context's whole flags word.
    virtual void setEnableValue(const std::string& pattern, unsigned mask) = 0;
    virtual bool matchEnableValue(const std::string& name, std::string& enabledBy, unsigned& flags) = 0;
    virtual void clearEnableValues() = 0;
    virtual void getEnableValues(std::vector<std::pair<std::string, unsigned> >& rules) = 0;

    // The live contexts, not owned.
    virtual void addInstance(ContextImplementation* context) = 0;
    virtual void removeInstance(ContextImplementation* context) = 0;
    virtual void reapplyEnableValues() = 0;
    virtual void getInstances(std::vector<ContextImplementation*>& instances) = 0;
};

}  // namespace ze::base::log
