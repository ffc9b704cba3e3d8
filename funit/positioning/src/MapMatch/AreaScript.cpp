/*
 * Parses a JSON area script, turns its sections into typed action records, and tests link
 * candidates against a search action. parseScript gives the root object or null, and readSection
 * accepts either. An action with a value of the wrong kind is left out as a whole while the others
 * stay, and absent keys keep the record's defaults. Unknown mode and type names become 0, which
 * passesFilter takes as no filter on the link type.
 */
#include "MapMatch/AreaScript.h"

#include <json/json.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <memory>

namespace ze::funit::positioning {

const char* const kOnEnter = "OnEnter";
const char* const kOnArea = "OnArea";
const char* const kOnExit = "OnExit";

ScriptBase::~ScriptBase() = default;

namespace {

// What reading one key of an action gave.
enum class Read {
    kAbsent,  // not there, or null: the default stays
    kTaken,
    kWrong,  // there, but not of the kind the key holds
};

// The member of an object (or of null: none).
const Json::Value* member(const Json::Value& object, const char* key) {
    // Json::Value::find throws on a value that is neither an object nor null, so other kinds are
    // turned away first. The returned pointer points into the document and lives no longer than
    // it.
    if (!object.isObject()) {
        return nullptr;
    }
    const Json::Value* value = object.find(key, key + std::strlen(key));
    return value != nullptr && !value->isNull() ? value : nullptr;
}

// Writes to out only when it answers kTaken. Booleans count as numbers, so true gives 1. With
// distance set, negative numbers are wrong: -5 is taken as a heading but not as a length.
Read readNumber(const Json::Value& object, const char* key, double& out, bool distance) {
    const Json::Value* value = member(object, key);
    if (value == nullptr) {
        return Read::kAbsent;
    }
    if (!(value->isNumeric() || value->isBool()) || !value->isConvertibleTo(Json::realValue)) {
        return Read::kWrong;
    }
    const double number = value->asDouble();
    if (!std::isfinite(number) || (distance && number < 0.0)) {
        return Read::kWrong;
    }
    out = number;
    return Read::kTaken;
}

// Numbers are accepted too: 0 gives false and 2 gives true. A string is of the wrong kind.
Read readBool(const Json::Value& object, const char* key, bool& out) {
    const Json::Value* value = member(object, key);
    if (value == nullptr) {
        return Read::kAbsent;
    }
    if (!(value->isNumeric() || value->isBool()) || !value->isConvertibleTo(Json::booleanValue)) {
        return Read::kWrong;
    }
    out = value->asBool();
    return Read::kTaken;
}

Read readName(const Json::Value& object, const char* key, std::string& out) {
    const Json::Value* value = member(object, key);
    if (value == nullptr) {
        return Read::kAbsent;
    }
    // asString would also convert numbers and booleans, so the kind is checked first.
    if (!value->isString()) {
        return Read::kWrong;
    }
    out = value->asString();
    return Read::kTaken;
}

// An action's "Condition" and "Param", each an object or absent.
struct ActionParts {
    const Json::Value* m_Condition = nullptr;
    const Json::Value* m_Param = nullptr;
};

// After true, both pointers are non-null, and the readers dereference them without a check. An
// absent part points to an empty object, which is static so that it outlives the call.
bool partsOf(const Json::Value& action, ActionParts& parts) {
    static const Json::Value s_Empty(Json::objectValue);
    const Json::Value* condition = member(action, "Condition");
    const Json::Value* param = member(action, "Param");
    if ((condition != nullptr && !condition->isObject()) || (param != nullptr && !param->isObject())) {
        return false;
    }
    parts.m_Condition = condition != nullptr ? condition : &s_Empty;
    parts.m_Param = param != nullptr ? param : &s_Empty;
    return true;
}

bool readMatchMode(const Json::Value& condition, ScriptBase& action) {
    std::string name;
    const Read read = readName(condition, "MatchMode", name);
    if (read == Read::kTaken) {
        // An unknown name sets the mode to 0 and is not an error; only a value that is no string
        // makes the action fail.
        action.m_MatchMode = matchModeOfName(name);
    }
    return read != Read::kWrong;
}

// Each answers false when a key holds the wrong kind of value.
bool readSearch(const ActionParts& parts, LinkSearchParams& search) {
    if (!readMatchMode(*parts.m_Condition, search)) {
        return false;
    }
    bool tunnel = false;
    // The key has three outcomes: true asks for tunnels only, false for no tunnels, and an absent
    // key keeps the default.
    switch (readBool(*parts.m_Param, "Tunnel", tunnel)) {
        case Read::kWrong:
            return false;
        case Read::kTaken:
            search.m_Tunnel = tunnel ? LinkSearchParams::kTunnelOnly : LinkSearchParams::kNoTunnel;
            break;
        case Read::kAbsent:
            break;
    }
    std::string name;
    switch (readName(*parts.m_Param, "LinkType", name)) {
        case Read::kWrong:
            return false;
        case Read::kTaken:
            // "NO_SPECIAL" and an unknown name both give 0, so neither limits the link type.
            search.m_LinkType = linkTypeOfName(name);
            break;
        case Read::kAbsent:
            break;
    }
    switch (readName(*parts.m_Param, "LinkPosition", name)) {
        case Read::kWrong:
            return false;
        case Read::kTaken:
            // Any other name leaves the default in place and the action valid.
            if (name == "Normal") {
                search.m_LinkPosition = static_cast<unsigned>(LinkPositionState::kNormal);
            } else if (name == "Advice") {
                search.m_LinkPosition = static_cast<unsigned>(LinkPositionState::kAdvice);
            }
            break;
        case Read::kAbsent:
            break;
    }
    return true;
}

// Stops at the first wrong value. The record may be partly filled by then, but readAction drops
// it. The keys must be spelled in the script exactly as they are here.
bool readGps(const ActionParts& parts, GnssReduceAppraiseParams& gps) {
    return readMatchMode(*parts.m_Condition, gps) &&
           readNumber(*parts.m_Condition, "SinceMode", gps.m_SinceMode, true) != Read::kWrong &&
           readNumber(*parts.m_Param, "Reduce-Apraise", gps.m_ReduceAppraise, true) != Read::kWrong;
}

bool readGnssDisable(const ActionParts& parts, GnssDisableParams& disable) {
    // A heading may be negative, so it is read without the distance check.
    return readMatchMode(*parts.m_Condition, disable) &&
           readNumber(*parts.m_Condition, "Heading", disable.m_Heading, false) != Read::kWrong &&
           readBool(*parts.m_Param, "Disable", disable.m_Disable) != Read::kWrong;
}

// Reads one action into a new record and appends it only once the reader has accepted all of it.
// An absent action, or one that is not an object, is passed over without a log entry.
template <class Record, class Reader>
void readAction(const Json::Value& sectionValue, const char* section, const char* key, Reader reader,
                ScriptActions& actions, ze::base::log::Context* log) {
    // Member access and conversions are checked before they are made; the
    // catch keeps whatever the JSON library still throws to this action.
    try {
        const Json::Value* value = member(sectionValue, key);
        if (value == nullptr || !value->isObject()) {
            return;
        }
        ActionParts parts;
        const std::shared_ptr<Record> record = std::make_shared<Record>();
        if (!partsOf(*value, parts) || !reader(parts, *record)) {
            if (log != nullptr) {
                log->debug("area script: action '%s' of '%s' left out: a value of the wrong kind", key, section);
            }
            return;
        }
        actions.push_back(record);
    } catch (const std::exception& e) {
        if (log != nullptr) {
            log->debug("area script: action '%s' of '%s' left out: %s", key, section, e.what());
        }
    }
}

}  // namespace

// Gives null for text that is empty, over kMaxScriptBytes or malformed, and for a root that is not
// an object, so callers have a single failure case to test.
ScriptPtr parseScript(const std::string& text) {
    if (text.empty() || text.size() > kMaxScriptBytes) {
        return ScriptPtr();
    }
    try {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = true;
        // The parser recurses once per nesting level; the limit makes it throw, which is caught
        // below, before deep nesting can use up the stack.
        builder["stackLimit"] = kMaxScriptDepth;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        auto root = std::make_shared<Json::Value>();
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), root.get(), &errors) || !root->isObject()) {
            return ScriptPtr();
        }
        return root;
    } catch (const std::exception&) {
        // Nested beyond the stack limit, or out of memory.
        return ScriptPtr();
    }
}

// The actions come in the fixed order of the calls below, whatever their order in the script. A
// null script or a missing section gives an empty list, and log may be null.
ScriptActions readSection(const ScriptPtr& script, const char* section, ze::base::log::Context* log) {
    ScriptActions actions;
    if (!script) {
        return actions;
    }
    const Json::Value* value = member(*script, section);
    if (value == nullptr || !value->isObject()) {
        return actions;
    }
    readAction<LinkSearchParams>(*value, section, "Search", readSearch, actions, log);
    readAction<GnssReduceAppraiseParams>(*value, section, "Gps", readGps, actions, log);
    readAction<GnssDisableParams>(*value, section, "GnssDisable", readGnssDisable, actions, log);
    return actions;
}

// A zero in the filter means that the property is not tested. A candidate must pass all the tests
// that are set, and it has to hold a link, which is dereferenced without a check.
bool passesFilter(const LinkSearchParams& filter, const LinkPosition& candidate) {
    if (filter.m_LinkPosition != 0 && static_cast<unsigned>(candidate.getState()) != filter.m_LinkPosition) {
        return false;
    }
    const ILink& link = *candidate.getLink();
    if (filter.m_LinkType != 0 && link.getLinkType() != filter.m_LinkType) {
        return false;
    }
    if (filter.m_Tunnel == LinkSearchParams::kTunnelOnly) {
        return link.isTunnel();
    }
    if (filter.m_Tunnel == LinkSearchParams::kNoTunnel) {
        return !link.isTunnel();
    }
    // Reached when the filter asks for neither tunnels only nor no tunnels, so both kinds pass.
    return true;
}

// Names must match in full and in case. Both "MM_CarPark" and "MM_Carpark" give 4, while
// "mm_ferry" gives 0.
unsigned matchModeOfName(const std::string& name) {
    static const struct {
        const char* m_Name;
        unsigned m_Mode;
    } kModes[] = {
        {"MM_Initializing", 1}, {"MM_OffRoad", 2},      {"MM_OnRoad", 3}, {"MM_CarPark", 4},
        {"MM_Carpark", 4},      {"MM_ParkingPlace", 5}, {"MM_Ferry", 6},  {"MM_CarTrain", 7},
    };
    for (const auto& mode : kModes) {
        if (name == mode.m_Name) {
            return mode.m_Mode;
        }
    }
    return 0;
}

// "RAMP" gives 1 and "GUIDE_LANE" 96; the numbers are compared directly with getLinkType() in
// passesFilter, so they have to agree with what links report.
unsigned linkTypeOfName(const std::string& name) {
    static const struct {
        const char* m_Name;
        unsigned m_Type;
    } kTypes[] = {
        {"NO_SPECIAL", 0},
        {"RAMP", 1},
        {"ROUNDABOUT", 2},
        {"PARALLEL", 3},
        {"SERVICE_ROAD", 4},
        {"MAIN_ROAD", 5},
        {"SQUARE", 6},
        {"SERVICE_ACCESS", 7},
        {"PEDESTRIAN_ZONE", 8},
        {"CONTROLLED_ACCESS", 9},
        {"ROUNDABOUT_INTERIOR", 10},
        {"SLIP_ROAD", 11},
        {"GUIDE_LANE", 96},
    };
    for (const auto& type : kTypes) {
        if (name == type.m_Name) {
            return type.m_Type;
        }
    }
    return 0;
}

}  // namespace ze::funit::positioning
