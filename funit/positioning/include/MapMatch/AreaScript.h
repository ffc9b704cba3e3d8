#pragma once

// AreaScript: the scripts that map areas carry, read into the actions the
// map matcher runs when the vehicle enters an area ("OnEnter"), stays in it
// ("OnArea", every step) or leaves it ("OnExit"). A script is one JSON
// object; each section is an object of up to three actions, each an object
// with an optional "Condition" and "Param" object:
//
//   {"OnEnter": {"GnssDisable": {"Condition": {"MatchMode": "MM_OnRoad", "Heading": 90},
//                                "Param": {"Disable": true}}},
//    "OnArea":  {"Search": {"Condition": {"MatchMode": "MM_CarPark"},
//                           "Param": {"Tunnel": false, "LinkType": "GUIDE_LANE", "LinkPosition": "Advice"}},
//                "Gps": {"Condition": {"MatchMode": "MM_OnRoad", "SinceMode": 50},
//                        "Param": {"Reduce-Apraise": 300}}}}
//
// Scripts come from map data (or a map service): outside input. A text
// longer than kMaxScriptBytes, nested deeper than kMaxScriptDepth, that
// does not parse, or whose top level is not an object, has no actions (no
// message). A section or action that is not an object is ignored (no
// message). An action whose "Condition" or "Param" is not an object, or one
// of whose keys holds a value of the wrong kind (a mode or type name that is
// not a string, a number that is not a finite number, a distance below 0, a
// switch that is not a boolean or number), is left out on its own with a
// debug line on the reader's log: no action runs with a value made up
// for one it could not read. A name that is a string but no known one reads
// as "any" (mode, link type) or as the default (link position), as the map
// data's producers rely on. Nothing here throws.
//
// Threads: free functions and plain records; the matcher's thread.
//
// Example:
//   const ScriptPtr script = parseScript(area->getScript());
//   for (const ScriptActionPtr& action : readSection(script, kOnEnter)) {
//       if (const auto* search = dynamic_cast<const LinkSearchParams*>(action.get())) { ... }
//   }

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "MapMatch/LinkPosition.h"
#include "log/Context.h"

namespace Json {
class Value;
}

namespace ze::funit::positioning {

// Section keys.
extern const char* const kOnEnter;
extern const char* const kOnArea;
extern const char* const kOnExit;

// What a script may hold at most.
constexpr size_t kMaxScriptBytes = 64 * 1024;
constexpr unsigned kMaxScriptDepth = 16;

// The common base of the action records.
struct ScriptBase {
    virtual ~ScriptBase();

    // The mileage (m) of the action's last run; an action that waits for a
    // distance between runs waits from here.
    double m_LastMileage = 0.0;
    // The Positioning.MatchMode the action is for; 0: any (for GnssDisable: none).
    unsigned m_MatchMode = 0;
};

// "Search": new candidates around the vehicle that pass the filter.
struct LinkSearchParams : ScriptBase {
    // Tunnel values.
    static constexpr int kAnyTunnel = 0;
    static constexpr int kNoTunnel = 1;
    static constexpr int kTunnelOnly = 2;

    int m_Tunnel = kAnyTunnel;
    // LocalMap.Link.link_type; 0: any.
    unsigned m_LinkType = 0;
    // The candidate state a found candidate must have (1 normal, 4 advice).
    unsigned m_LinkPosition = 1;
};

// "Gps": the engine's GNSS appraisal reduced over a distance.
struct GnssReduceAppraiseParams : ScriptBase {
    // Metres driven in the match mode before the action runs.
    double m_SinceMode = 0.0;
    // Metres over which the appraisal stays reduced.
    double m_ReduceAppraise = 0.0;
};

// "GnssDisable": GNSS muted while on the mode and within 10 degrees of the
// heading.
struct GnssDisableParams : ScriptBase {
    double m_Heading = 0.0;
    bool m_Disable = false;
};

using ScriptPtr = std::shared_ptr<const Json::Value>;
using ScriptActionPtr = std::shared_ptr<ScriptBase>;
using ScriptActions = std::vector<ScriptActionPtr>;

// Whether a found candidate passes a search's filter: its state equals the
// link position, its link type the set one, and its link is (not) a tunnel
// as asked.
bool passesFilter(const LinkSearchParams& filter, const LinkPosition& candidate);

// The script's JSON object; null for an empty text and for one the rules
// above refuse.
[[nodiscard]] ScriptPtr parseScript(const std::string& text);

// The actions of one section, in the order "Search", "Gps", "GnssDisable";
// none without a script or when the section is not an object. An action
// left out for a value of the wrong kind is said at DEBUG on the log, when
// one is given.
[[nodiscard]] ScriptActions readSection(const ScriptPtr& script, const char* section,
                                        ze::base::log::Context* log = nullptr);

// "MM_Initializing" 1 ... "MM_CarTrain" 7 ("MM_Carpark" too); 0 otherwise.
unsigned matchModeOfName(const std::string& name);
// "NO_SPECIAL" 0 ... "SLIP_ROAD" 11, "GUIDE_LANE" 96; 0 otherwise.
unsigned linkTypeOfName(const std::string& name);

}  // namespace ze::funit::positioning
