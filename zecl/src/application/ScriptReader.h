#pragma once

// ScriptReader: turns a deploy script into the deployment's settings and
// instance records, applying the script's agent entries to the registry on
// the way. The rules of every key are those of the deploy script format;
// values of the wrong type count as absent, except a non-object where an
// object is read (an "Agents" or "Instances" element, a role), which ends
// the reading.
//
// Failure: read answers false with "can't parse script '%s'", "missing any
// instance in script '%s'" or "exception while parse script '%s'" at error
// level; what was stored before an exception stays. parseInstance throws
// (std::exception) where read would end.
//
// Threads: the thread that runs the deployment.
//
// Example:
//   ScriptReader reader(m_Log, m_Clock, *m_Agents, m_Resolver);
//   const bool ok = reader.read(text, m_Settings, m_Instances);

#include <string>

#include "application/Deploy.h"

namespace ze::app::deploy {

class ScriptReader {
public:
    ScriptReader(base::log::Context& log, base::os::Clock& clock, core::Agents& agents,
                 const Deploy::Resolver& resolver)
        : m_Log(log), m_Clock(clock), m_Agents(agents), m_Resolver(resolver) {}

    // Appends the records of every instance entry to instances.
    [[nodiscard]] bool read(const std::string& text, DeploySettings& settings, Deploy::Instances& instances);
    Deploy::Instances parseInstance(const Json::Value& element);

private:
    void readSettings(const Json::Value& root, DeploySettings& settings);
    void readAgents(const Json::Value& root);

    base::log::Context& m_Log;
    base::os::Clock& m_Clock;
    core::Agents& m_Agents;
    const Deploy::Resolver& m_Resolver;
};

}  // namespace ze::app::deploy
