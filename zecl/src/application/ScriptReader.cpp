/*
 * Turns the JSON text of a deployment script into settings, agent limits and a flat list of
 * instance records. ScriptReader::read takes the settings first, then the agents, then the
 * elements of "Instances", each of which parseInstance expands into zero or more records. A value
 * of an unexpected type is mostly passed over and leaves the default, while a non-object where an
 * object is needed throws and ends the script. What was stored before a failure stays stored, so a
 * caller has to go by the result.
 */
#include "ScriptReader.h"

#include <json/json.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "JsonText.h"
#include "application/ManagerFactory.h"
#include "log/KPIMonitor.h"
#include "strings/StringUtils.h"

namespace ze::app::deploy {

namespace {

// A member of an object, null when absent. A null value reads as an empty
// object; any other non-object cannot be read and ends the script.
const Json::Value* member(const Json::Value& object, const char* key) {
    if (object.isNull()) {
        return nullptr;
    }
    if (!object.isObject()) {
        throw std::runtime_error(std::string("not an object where '") + key + "' is read");
    }
    // Tells an absent member (null pointer) from one present with a JSON null, which the const
    // operator[] would not.
    return object.find(key, key + std::strlen(key));
}

// A number or boolean that converts to an unsigned 32-bit integer.
bool readUnsigned(const Json::Value* value, uint32_t& out) {
    // The convertibility test keeps asUInt from throwing on values such as -1 or 4294967296; true
    // reads as 1 and 2.7 as 2. On false, out keeps its value, which is how defaults survive.
    if (value == nullptr || !(value->isNumeric() || value->isBool()) || !value->isConvertibleTo(Json::uintValue)) {
        return false;
    }
    out = value->asUInt();
    return true;
}

// A string, or a number or boolean as its text.
bool readText(const Json::Value* value, std::string& out) {
    // Null, arrays and objects are refused and leave out unchanged.
    if (value == nullptr || !(value->isString() || value->isNumeric() || value->isBool())) {
        return false;
    }
    out = value->asString();
    return true;
}

// Folds absent and wrong type into one null, so callers need a single test.
const Json::Value* readArray(const Json::Value* value) {
    return value != nullptr && value->isArray() ? value : nullptr;
}

// Enabled unless the text, placeholders replaced, says no or is a decimal 0.
bool isEnabled(const Json::Value* value, const Deploy::Resolver& resolver) {
    std::string text;
    if (!readText(value, text)) {
        return true;
    }
    // Expanded before the comparison, so a placeholder may supply the whole word: "${X}" with X
    // resolved to "off" disables. JSON booleans arrive here as "true" and "false" and take the
    // same path.
    text = base::strings::expandVariables(text, "${", "}", resolver);
    for (const char* yes : {"true", "on", "yes"}) {
        if (strcasecmp(text.c_str(), yes) == 0) {
            return true;
        }
    }
    for (const char* no : {"false", "off", "no"}) {
        if (strcasecmp(text.c_str(), no) == 0) {
            return false;
        }
    }
    // Only whether the number is 0 matters: strtol, saturating, tells that
    // without the undefined overflow of sscanf.
    const char* begin = text.c_str();
    char* end = nullptr;
    const long number = std::strtol(begin, &end, 10);
    // Text that does not start with a number, such as "maybe" or an empty one, disables. "2x"
    // reads as 2 and enables, "0x1" stops after the 0 and disables.
    if (end == begin) {
        return false;
    }
    return number != 0;
}

// One role object: a record per expression.
RoleList readRole(const Json::Value& role) {
    std::string rolename;
    (void)readText(member(role, "Rolename"), rolename);
    std::string taste;
    // The '#' becomes part of the stored taste, "b" turning into "#b"; an empty taste stays empty
    // rather than becoming a bare '#'.
    if (readText(member(role, "Taste"), taste) && !taste.empty()) {
        taste = "#" + taste;
    }
    std::vector<std::string> expressions;
    if (const Json::Value* interfaces = readArray(member(role, "Interfaces"))) {
        for (const Json::Value& expression : *interfaces) {
            if (expression.isString()) {
                expressions.push_back(expression.asString());
            }
        }
    }
    // Reached when Interfaces is absent, empty or without any string: the role then gets the
    // single pattern ".*".
    if (expressions.empty()) {
        expressions.push_back(".*");
    }
    RoleList roles;
    // Expressions "A" and "B" under Rolename "r" give two roles that differ only in the
    // expression.
    for (const std::string& expression : expressions) {
        roles.push_back({expression, rolename, taste});
    }
    return roles;
}

// The member pointer selects imports or exports, so one loop serves both. Each role goes to each
// record: 2 roles with one expression each and 3 records put 2 entries into each of the 3 lists.
void readRoles(const Json::Value* list, RoleList DeployInfo::*field, Deploy::Instances& records) {
    if (list == nullptr || !list->isArray()) {
        return;
    }
    for (const Json::Value& role : *list) {
        // A null entry reads as a role without a name and with the pattern ".*"; a string or
        // number makes member() throw and ends the script.
        const RoleList roles = readRole(role);
        for (DeployInfo& record : records) {
            (record.*field).insert((record.*field).end(), roles.begin(), roles.end());
        }
    }
}

// Stops and flushes the monitor however reading ends.
class KpiScope {
public:
    explicit KpiScope(base::log::KPIMonitor& monitor) : m_Monitor(monitor) { m_Monitor.start(nullptr); }
    ~KpiScope() {
        m_Monitor.stop(nullptr);
        m_Monitor.flush();
    }
    // A copy would stop and flush the same monitor a second time.
    KpiScope(const KpiScope&) = delete;
    KpiScope& operator=(const KpiScope&) = delete;

private:
    base::log::KPIMonitor& m_Monitor;
};

}  // namespace

bool ScriptReader::read(const std::string& text, DeploySettings& settings, Deploy::Instances& instances) {
    base::log::ContextStandard kpi(typeid(Deploy*), "KPI");
    base::log::KPIMonitor monitor(kpi, "readScript", 1000, nullptr, m_Clock);
    // Declared after the monitor and therefore destroyed before it, so the destructor still finds
    // it alive on each return below.
    KpiScope measuring(monitor);

    // Checked before parsing; unlike the messages below, this one gives only the size and not the
    // text.
    if (text.size() > kMaxScriptBytes) {
        m_Log.error("script of %zu bytes refused: a script may have at most %zu bytes", text.size(),
                    kMaxScriptBytes);
        return false;
    }
    Json::Value root;
    if (!readJson(text, root)) {
        m_Log.error("can't parse script '%s'", text.c_str());
        return false;
    }
    // One handler for what member(), the JSON accessors and a malformed Regex throw: the whole
    // script counts as failed, with no roll-back of what has been applied.
    try {
        readSettings(root, settings);
        readAgents(root);
        const Json::Value* list = readArray(member(root, "Instances"));
        // A missing list is an error, whereas an empty one is a valid script with no instances.
        if (list == nullptr) {
            m_Log.error("missing any instance in script '%s'", text.c_str());
            return false;
        }
        for (const Json::Value& element : *list) {
            // Appended only once the element has been read in full, so a throw inside it leaves
            // none of its records behind.
            Deploy::Instances records = parseInstance(element);
            instances.insert(instances.end(), std::make_move_iterator(records.begin()),
                             std::make_move_iterator(records.end()));
        }
        reportUnknownRest();
        return true;
    } catch (const std::exception&) {
        reportUnknownRest();
        m_Log.error("exception while parse script '%s'", text.c_str());
        return false;
    }
}

// Sums up the names beyond those logged one by one: with a limit of 10, say, and 13 unknown names
// it reports 3. The reset keeps one script's count out of the next, which is why the failing path
// calls this too.
void ScriptReader::reportUnknownRest() {
    if (m_UnknownNames > kUnknownNamesLogged) {
        m_Log.warning("instance(s) not found: %zu more names", m_UnknownNames - kUnknownNamesLogged);
    }
    m_UnknownNames = 0;
}

void ScriptReader::readSettings(const Json::Value& root, DeploySettings& settings) {
    // Ties a JSON key to the settings field it fills, so a further timeout takes a table row and
    // no new code.
    struct Key {
        const char* key;
        uint32_t DeploySettings::*field;
        const char* logged;  // the name in the log line
    };
    const Json::Value* watchdog = member(root, "Watchdog");
    // A Watchdog of another type is passed over here; given to member() it would end the script.
    if (watchdog != nullptr && watchdog->isObject()) {
        static const Key kWatchdogKeys[] = {
            {"ServiceAgentTimeout", &DeploySettings::serviceAgentTimeout, "ServiceAgentTimeout"},
            {"WorkerAgentTimeout", &DeploySettings::workerAgentTimeout, "WorkerAgentTimeout"},
            {"CycleTime", &DeploySettings::cycleTime, "WatchdogCycleTime"},
            {"StatisticCycleTime", &DeploySettings::statisticCycleTime, "StatisticCycleTime"},
        };
        for (const Key& key : kWatchdogKeys) {
            if (readUnsigned(member(*watchdog, key.key), settings.*key.field)) {
                m_Log.debug("set %s:=%u", key.logged, settings.*key.field);
            }
        }
    }
    // These two are read from the top level of the script, not from Watchdog.
    static const Key kStopKeys[] = {
        {"FinishTimeout", &DeploySettings::finishTimeout, "FinishTimeout"},
        {"DrainTimeout", &DeploySettings::drainTimeout, "DrainTimeout"},
    };
    for (const Key& key : kStopKeys) {
        if (readUnsigned(member(root, key.key), settings.*key.field)) {
            m_Log.debug("set %s:=%u", key.logged, settings.*key.field);
        }
    }
}

void ScriptReader::readAgents(const Json::Value& root) {
    const Json::Value* agents = readArray(member(root, "Agents"));
    if (agents == nullptr) {
        return;
    }
    for (const Json::Value& agent : *agents) {
        std::string name;
        // Without a name there is no agent to apply the limits to, so the entry is skipped.
        if (!readText(member(agent, "Name"), name)) {
            continue;
        }
        // Shared by both reads, but used only after a read that succeeded, so the timeout cannot
        // slip in as the log threshold.
        uint32_t ms = 0;
        if (readUnsigned(member(agent, "AgentTimeout"), ms)) {
            (void)m_Agents.setWatchdogTimeout(name, ms, true);
        }
        if (readUnsigned(member(agent, "LogThresholdTime"), ms)) {
            (void)m_Agents.setLogThreshold(name, ms, true);
        }
    }
}

// Name wins over Regex and Regex over Names; a losing member is at most warned about. The members
// read after the branches apply to each record of the element alike. An empty result is no error,
// for instance when a Regex matches no factory.
Deploy::Instances ScriptReader::parseInstance(const Json::Value& element) {
    Deploy::Instances records;
    std::string name;
    std::string expression;
    std::string alias;
    const bool hasName = readText(member(element, "Name"), name);
    const bool hasRegex = !hasName && readText(member(element, "Regex"), expression);
    const bool hasAlias = readText(member(element, "Alias"), alias);
    const Json::Value* names = readArray(member(element, "Names"));

    auto warnUnknown = [this](const std::string& wanted) {
        // The right side of && runs only for a name without a factory, so known names are not
        // counted. The caller makes the record either way: an unknown name is reported here, not
        // refused.
        if (!ManagerFactory::findFirst(wanted) && ++m_UnknownNames <= kUnknownNamesLogged) {
            m_Log.warning("instance(s) '%s' not found", wanted.c_str());
        }
    };
    auto makeRecord = [](const std::string& factory, const std::string& instanceAlias) {
        DeployInfo record;
        record.name = factory;
        record.alias = instanceAlias;
        return record;
    };

    if (hasName) {
        warnUnknown(name);
        DeployInfo record = makeRecord(name, hasAlias ? alias : name);
        if (element.isObject()) {
            // Each plain member becomes a property, including Name, Alias and others that are also
            // read on their own. Null becomes an empty text, arrays and objects are left out.
            // Records made from Regex or Names get no properties here.
            for (auto it = element.begin(); it != element.end(); ++it) {
                std::string text;
                if (readText(&*it, text)) {
                    record.properties[it.name()] = std::move(text);
                } else if (it->isNull()) {
                    record.properties[it.name()] = std::string();
                }
            }
        }
        // The local record is moved from here, so later values must be set through the list.
        records.push_back(std::move(record));
        std::string useless;
        if (readText(member(element, "Regex"), useless)) {
            m_Log.warning("Regex expression '%s' useless", useless.c_str());
        }
        if (names != nullptr) {
            m_Log.warning("Names expression useless");
        }
    } else if (hasRegex) {
        // In this form the alias is a prefix: "x." with matching factories A and B gives "x.A" and
        // "x.B".
        const std::string prefix = hasAlias ? alias : std::string();
        std::string created = "|";
        // A malformed expression throws here and ends the script. Two factories registered under
        // one name give two records.
        for (const ManagerFactory::Factory& factory : ManagerFactory::findRegex(expression)) {
            const std::string factoryName = factory->name();
            records.push_back(makeRecord(factoryName, prefix + factoryName));
            created += factoryName + "|";
        }
        m_Log.debug("Create using regex '%s' to '%s'", expression.c_str(), created.c_str());
        if (names != nullptr) {
            m_Log.warning("Names expression useless");
        }
    } else if (names != nullptr) {
        for (const Json::Value& entry : *names) {
            if (!entry.isString()) {
                continue;
            }
            const std::string listed = entry.asString();
            warnUnknown(listed);
            // Here a given alias is used as it is, without the name: Alias "x" with Names A and B
            // gives both records the alias "x".
            records.push_back(makeRecord(listed, hasAlias ? alias : listed));
        }
    } else {
        // Only this element is dropped; the script goes on with the next one.
        m_Log.debug("Missing 'Name', 'Names' or 'Regex'");
        return records;
    }

    std::string serviceAgent;
    const bool hasServiceAgent = readText(member(element, "ServiceAgent"), serviceAgent) && !serviceAgent.empty();
    for (DeployInfo& record : records) {
        // The fallback is the factory name, not the alias, and an empty ServiceAgent counts as
        // absent.
        record.serviceAgent = hasServiceAgent ? serviceAgent : record.name;
    }
    readRoles(member(element, "Import"), &DeployInfo::imports, records);
    readRoles(member(element, "Export"), &DeployInfo::exports, records);

    uint32_t delay = 0;
    const bool hasDelay = readUnsigned(member(element, "StartupDelay"), delay);
    const Json::Value* optional = member(element, "Optional");
    // Only a boolean or number is taken, so the text "true" leaves the default, unlike Enabled,
    // which accepts words and placeholders.
    const bool hasOptional = optional != nullptr && (optional->isBool() || optional->isNumeric());
    const bool enabled = isEnabled(member(element, "Enabled"), m_Resolver);
    for (DeployInfo& record : records) {
        // Without a usable delay the record keeps its default, as it does for Optional, whereas
        // enabled is set in each case.
        if (hasDelay) {
            record.startupDelay = delay;
        }
        if (hasOptional) {
            record.optional = optional->asBool();
        }
        record.enabled = enabled;
    }
    return records;
}

}  // namespace ze::app::deploy
