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
// level; what was stored before an exception stays. A script of more than
// kMaxScriptBytes is refused before it is parsed, with the line "script of N
// bytes refused: ...". parseInstance throws (std::exception) where read would
// end.
//
// Names no factory has are each logged for the first kUnknownNamesLogged of
// a read; one line then gives the count of the rest.
//
// Threads: the thread that runs the deployment.
//
// Example:
//   ScriptReader reader(m_Log, m_Clock, *m_Agents, m_Resolver);
//   const bool ok = reader.read(text, m_Settings, m_Instances);

#include <cstddef>
#include <string>

#include "application/Deploy.h"

namespace ze::app::deploy {

class ScriptReader {
public:
    // The limit keeps an outsized file from tying up memory many times its
    // size in the parsed document and records.
    static constexpr std::size_t kMaxScriptBytes = Deploy::kMaxScriptBytes;
    static constexpr std::size_t kUnknownNamesLogged = 100;

    ScriptReader(base::log::Context& log, base::os::Clock& clock, core::Agents& agents,
                 const Deploy::Resolver& resolver)
        : m_Log(log), m_Clock(clock), m_Agents(agents), m_Resolver(resolver) {}

    // Appends the records of every instance entry to instances.
    [[nodiscard]] bool read(const std::string& text, DeploySettings& settings, Deploy::Instances& instances);
    Deploy::Instances parseInstance(const Json::Value& element);

private:
    void readSettings(const Json::Value& root, DeploySettings& settings);
    void readAgents(const Json::Value& root);
    // The line with the count of unknown names beyond the logged ones.
    void reportUnknownRest();

    base::log::Context& m_Log;
    base::os::Clock& m_Clock;
    core::Agents& m_Agents;
    const Deploy::Resolver& m_Resolver;
    std::size_t m_UnknownNames = 0;
};

}  // namespace ze::app::deploy
