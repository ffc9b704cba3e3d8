#pragma once

// Adas: the driver-assistance attributes of NDS routing links. Reads a
// link's slope values and attribute points, also of a link made of parts
// (their shapes, points and values joined in order), turns the slope values
// into a profile along the link (positions in percent of its length from
// where it is entered, slope codes signed for its direction of travel), and
// reads the transition values of junctions and the per-node values of a
// link's ends.
//
// Profile: each slope value holds from its point of the merged point list
// (AttributePoints) on; with shape points, every shape point passed adds a
// point whose code is interpolated between its neighbours' by position. A
// link of length 0 has its points at its nodes: 0 on the first shape point,
// 100 beyond it. A profile of a link travelled against its digitisation is
// mirrored: positions 100 - p, codes negated, order reversed.
//
// Stateless; any thread, as far as the databases passed in allow.
//
// Example:
//   std::vector<ze::nav::geo::GeoPos> shape;
//   ze::funit::nds::LinkAttributes attributes;
//   std::vector<ProfilePoint> profile;
//   if (Adas::readLinkAttributes(routing, reference, shape, attributes) != 0 &&
//       Adas::getSlopePoints(reference, attributes, shape, profile, false)) { ... }

#include <cstdint>
#include <vector>

#include "geo/GeoPos.h"
#include "nds/NdsDatabases.h"
#include "nds/NdsRecords.h"

namespace ze::funit::NdsLib {

struct ProfilePoint {
    float m_Position = 0.0f;  // percent of the link length, 0 to 100
    int16_t m_Slope = 0;      // slope code
    int32_t m_X = 0;
    int32_t m_Y = 0;
};

// Going through a junction from one of its links to another.
struct Transition {
    uint64_t m_From = 0;
    uint64_t m_To = 0;
    uint16_t m_Value1 = 0;
    uint16_t m_Value2 = 0;
};

class Adas {
public:
    // The code of a profile point whose slope is still to be filled in.
    static constexpr int16_t kOpenSlope = 0x7FFF;

    Adas() = delete;

    // Fills shape (digitisation order) and attributes of the link (the
    // reference's direction bit is ignored): 1 for a link made of parts, -1
    // for a simple link, 0 when the database has no attributes for it.
    static int readLinkAttributes(ze::funit::nds::IRoutingDatabase& routing, uint64_t reference,
                                  std::vector<ze::nav::geo::GeoPos>& shape, ze::funit::nds::LinkAttributes& attributes);
    // Appends the profile; false without shape or slope values, and false
    // (with the points made so far) when a slope value names a point beyond
    // the merged list; else whether points were made.
    [[nodiscard]] static bool getSlopePoints(uint64_t reference, const ze::funit::nds::LinkAttributes& attributes,
                                             const std::vector<ze::nav::geo::GeoPos>& shape,
                                             std::vector<ProfilePoint>& points, bool withShapePoints);

    // The transition from the node's link to the given one.
    [[nodiscard]] static bool getTransition(ze::funit::nds::IRoutingDatabase& routing,
                                            ze::funit::nds::ITransitionTable& table,
                                            const ze::funit::nds::NodeRecord& node, uint64_t toLink,
                                            Transition& transition);
    // Every transition of the node where the link arrives (the node given by
    // its number), those from that link first.
    [[nodiscard]] static bool getTransitionsOfLink(const ze::funit::nds::LinkRecord& link,
                                                   ze::funit::nds::IRoutingDatabase& routing,
                                                   ze::funit::nds::ITransitionTable& table, uint16_t index,
                                                   std::vector<Transition>& transitions);
    [[nodiscard]] static bool getTransitionsOfNode(const ze::funit::nds::NodeRecord& node,
                                                   ze::funit::nds::IRoutingDatabase& routing,
                                                   ze::funit::nds::ITransitionTable& table,
                                                   std::vector<Transition>& transitions);
    // The value of the link at its start or end node: 4 times the record's
    // own value, replaced by the node table's byte for the link when a table
    // is given and lists every link of the node (then true).
    [[nodiscard]] static bool getNodeValue(const ze::funit::nds::LinkRecord& link,
                                           ze::funit::nds::IRoutingDatabase& routing,
                                           ze::funit::nds::INodeValueTable* table, bool end, int32_t& value);
};

}  // namespace ze::funit::NdsLib
