/*
 * Reads link attributes, slope profiles, transitions and node values from the routing database and
 * its side tables. The shape and attributes filled by readLinkAttributes are the input of
 * getSlopePoints, which turns them into a profile by percentage of link length. The three
 * transition queries share one decoding step and differ in how they select or order its result. No
 * state is kept between calls.
 */
#include "nds/Adas.h"

#include <algorithm>
#include <cmath>

#include "geo/GeoFunc.h"
#include "geo/MapUnits.h"
#include "nds/AttributePoints.h"

namespace ze::funit::NdsLib {
namespace {

using ze::funit::nds::AttributeValue;
using ze::funit::nds::LinkAttributes;
using ze::nav::geo::GeoPos;

double metresBetween(const GeoPos& a, const GeoPos& b) {
    return ze::nav::geo::flatDistance(a, b) * ze::nav::geo::kMetresPerUnit;
}

// Truncated toward zero and held to the code range: positions from map data
// need not ascend, so an interpolation may run beyond its ends.
int16_t toCode(float value) {
    const float truncated = std::trunc(value);
    // The negated comparison also catches NaN, which becomes -128 instead of reaching an undefined
    // cast. In range the fraction is dropped: -3.7 becomes -3.
    if (!(truncated > -128.0f)) {
        return -128;
    }
    return truncated < 127.0f ? static_cast<int16_t>(truncated) : int16_t{127};
}

void appendShifted(const std::vector<AttributeValue>& from, size_t shift, std::vector<AttributeValue>& to) {
    // Iterates by copy, so the source list keeps its own indices.
    for (AttributeValue value : from) {
        value.m_Index = static_cast<uint16_t>(value.m_Index + shift);
        to.push_back(value);
    }
}

// The transitions of the node that the directed link arrives at.
std::vector<Transition> transitionsAt(ze::funit::nds::IRoutingDatabase& routing,
                                      ze::funit::nds::ITransitionTable& table, uint64_t link, uint16_t index) {
    std::vector<Transition> transitions;
    std::vector<ze::funit::nds::TransitionEntry> entries;
    if (!table.getEntries(ze::funit::nds::updateRegionOf(link), ze::funit::nds::tileOf(link), index, entries)) {
        return transitions;
    }
    std::vector<uint64_t> links;
    routing.getLinksAtNode(link, links);
    const size_t k = links.size();
    if (k == 0) {
        return transitions;
    }
    for (const ze::funit::nds::TransitionEntry& entry : entries) {
        // The pair number packs two positions in the list of k links as from * k + to. With k = 3,
        // pair 5 means from links[1] to links[2], while pair 9 would need links[3] and is skipped.
        // The remainder is below k by itself.
        if (entry.m_Pair / k >= k) {
            continue;
        }
        // The listed links leave the node, so the incoming one is reversed to point toward it.
        transitions.push_back(Transition{ze::funit::nds::reverseOf(links[entry.m_Pair / k]), links[entry.m_Pair % k],
                                         entry.m_Value1, entry.m_Value2});
    }
    return transitions;
}

// Moves the transitions that start at the link to the front and keeps the table order within both
// groups. The others stay in the result, so true means that the node has transitions, not that one
// starts at this link.
bool fromFirst(uint64_t link, std::vector<Transition> all, std::vector<Transition>& transitions) {
    transitions.clear();
    std::stable_partition(all.begin(), all.end(), [link](const Transition& t) { return t.m_From == link; });
    transitions = std::move(all);
    return !transitions.empty();
}

}  // namespace

// Returns 1 when the link was composed from its parts, -1 when it was read as a whole and 0 when
// it has no attributes.
int Adas::readLinkAttributes(ze::funit::nds::IRoutingDatabase& routing, uint64_t reference, std::vector<GeoPos>& shape,
                             LinkAttributes& attributes) {
    shape.clear();
    attributes = LinkAttributes();
    // Shape and attributes are fetched for the undirected link; getSlopePoints applies the
    // direction afterwards.
    reference = ze::funit::nds::undirectedOf(reference);

    std::vector<ze::funit::nds::LinkPart> parts;
    routing.getLinkParts(reference, parts);
    if (!parts.empty()) {
        uint64_t sumA = 0;
        for (const ze::funit::nds::LinkPart& part : parts) {
            LinkAttributes own;
            if (!routing.getPartAttributes(part, own)) {
                continue;
            }
            // Both shifts must be taken before this part is appended. Attribute points count shape
            // points only, whereas values and slopes index the merged list of shape and attribute
            // points. After a part with 3 shape points and 2 attribute points, shape index 0 of
            // the next part becomes 3 and value index 0 becomes 5.
            const size_t shapeShift = shape.size();
            const size_t mergedShift = shapeShift + attributes.m_Points.size();
            std::vector<GeoPos> points;
            routing.getPartShapePoints(part, points);
            shape.insert(shape.end(), points.begin(), points.end());
            for (ze::funit::nds::AttributePoint point : own.m_Points) {
                point.m_ShapeIndex = static_cast<uint16_t>(point.m_ShapeIndex + shapeShift);
                attributes.m_Points.push_back(point);
            }
            appendShifted(own.m_Values, mergedShift, attributes.m_Values);
            appendShifted(own.m_Slopes, mergedShift, attributes.m_Slopes);
            // These three keep the largest value of the parts, while m_ValueA is averaged below.
            attributes.m_ValueB = std::max(attributes.m_ValueB, own.m_ValueB);
            attributes.m_ValueC = std::max(attributes.m_ValueC, own.m_ValueC);
            attributes.m_ValueD = std::max(attributes.m_ValueD, own.m_ValueD);
            sumA += own.m_ValueA;
        }
        attributes.m_ValueA = static_cast<uint8_t>(sumA / parts.size());
        return 1;
    }

    if (!routing.getLinkAttributes(reference, attributes)) {
        // Drops whatever the failed read may have written.
        attributes = LinkAttributes();
        return 0;
    }
    ze::funit::nds::LinkRecord record;
    if (routing.getLink(reference, record) &&
        !routing.getShapePoints(reference, record.m_GeometryTile, record.m_GeometryIndex, shape)) {
        // A missing shape does not fail the call: the attributes remain valid, but getSlopePoints
        // will return false for the empty shape.
        shape.clear();
    }
    return -1;
}

// Appends the profile behind the points already in the list and leaves those untouched. The work
// runs in metres first, then in percent, then fills the open slopes and finally turns the profile
// into the direction of the link.
bool Adas::getSlopePoints(uint64_t reference, const LinkAttributes& attributes, const std::vector<GeoPos>& shape,
                          std::vector<ProfilePoint>& points, bool withShapePoints) {
    if (shape.empty() || attributes.m_Slopes.empty()) {
        return false;
    }
    // The same limit as in mergeWithShape, so the merged indices and the shape agree.
    const size_t n = std::min(shape.size(), AttributePoints::kMaxShapePoints);
    std::vector<AttributePoint> merged;
    AttributePoints::mergeWithShape(n, attributes.m_Points, merged);

    // Positions are metres until the length is known; whether a point lies
    // on the first shape point places it on a link of length 0.
    const size_t first = points.size();
    // Runs parallel to the appended points, so its index is k - first.
    std::vector<bool> onFirstShapePoint;
    auto append = [&](double metres, int16_t code, const GeoPos& at, bool onFirst) {
        points.push_back(ProfilePoint{static_cast<float>(metres), code, at.m_X, at.m_Y});
        onFirstShapePoint.push_back(onFirst);
    };

    double length = 0.0;
    size_t i = 0;
    int16_t last = 0;
    for (const AttributeValue& slope : attributes.m_Slopes) {
        last = slope.m_Value;
        if (slope.m_Index >= merged.size()) {
            return false;
        }
        const AttributePoint& m = merged[slope.m_Index];
        // The length covers the way from the start to shape[i]. Shape points passed on the way to
        // a slope have no code of their own yet and are marked open.
        while (m.m_ShapeIndex > i && i + 1 < n) {
            length += metresBetween(shape[i], shape[i + 1]);
            ++i;
            if (withShapePoints) {
                append(length, kOpenSlope, shape[i], false);
            }
        }
        const GeoPos at = AttributePoints::getPosition(m, shape.data(), n);
        // The extra way from the shape point to the offset belongs to this point only and is not
        // added to the length, which continues from shape to shape.
        const double into = m.m_Offset != 0 && m.m_ShapeIndex < n ? metresBetween(shape[m.m_ShapeIndex], at) : 0.0;
        append(length + into, slope.m_Value, at, i == 0);
    }
    // Finishes the length behind the last slope. No later code exists to interpolate toward, so
    // these shape points take the last one.
    while (i + 1 < n) {
        length += metresBetween(shape[i], shape[i + 1]);
        ++i;
        if (withShapePoints) {
            append(length, last, shape[i], false);
        }
    }

    // Possible only now that the full length is known: 50 m on a link of 200 m becomes 25.
    for (size_t k = first; k < points.size(); ++k) {
        ProfilePoint& p = points[k];
        if (length > 0.0) {
            p.m_Position = static_cast<float>(static_cast<double>(p.m_Position * 100.0f) / length);
        } else {
            p.m_Position = onFirstShapePoint[k - first] ? 0.0f : 100.0f;
        }
    }

    // The next point with a code, for each point.
    std::vector<size_t> nextCoded(points.size(), points.size());
    // Walks backward so that each point inherits the answer of its successor. The last point keeps
    // points.size(), which means none follows.
    for (size_t k = points.size(); k-- > first + 1;) {
        nextCoded[k - 1] = points[k].m_Slope != kOpenSlope ? k : nextCoded[k];
    }
    float previousPosition = 0.0f;
    int16_t previousCode = attributes.m_Slopes.back().m_Value;
    for (size_t k = first; k < points.size(); ++k) {
        ProfilePoint& p = points[k];
        if (p.m_Slope == kOpenSlope) {
            p.m_Slope = previousCode;
            const size_t next = nextCoded[k];
            // Requires the next code to lie ahead, which also rules out a division by zero when
            // points share a position.
            if (next < points.size() && points[next].m_Position > previousPosition) {
                const float difference = static_cast<float>(points[next].m_Slope - previousCode);
                // Between code 2 at 20 percent and code 8 at 80 percent, an open point at 50 gets
                // 2 + 6 * 30 / 60 = 5.
                p.m_Slope = toCode(static_cast<float>(previousCode) + difference * (p.m_Position - previousPosition) /
                                                                          (points[next].m_Position - previousPosition));
            }
        }
        // A filled point becomes the base for the next open one, so its truncated code is carried
        // into that interpolation.
        previousPosition = p.m_Position;
        previousCode = p.m_Slope;
    }

    // Seen from the other end a climb is a descent: code 3 at 25 percent becomes -3 at 75.
    // Reversing the order afterwards restores the direction of rising positions.
    if (ze::funit::nds::isAgainstDigitisation(reference)) {
        for (size_t k = first; k < points.size(); ++k) {
            points[k].m_Slope = static_cast<int16_t>(-points[k].m_Slope);
            points[k].m_Position = 100.0f - points[k].m_Position;
        }
        std::reverse(points.begin() + static_cast<std::ptrdiff_t>(first), points.end());
    }
    if (points.size() > first) {
        // Rounding may push the outer points slightly past the ends of the link.
        points[first].m_Position = std::max(points[first].m_Position, 0.0f);
        points.back().m_Position = std::min(points.back().m_Position, 100.0f);
    }
    return points.size() > first;
}

// Copies the first transition from the node's arriving link to toLink; without a match the output
// keeps its earlier value.
bool Adas::getTransition(ze::funit::nds::IRoutingDatabase& routing, ze::funit::nds::ITransitionTable& table,
                         const ze::funit::nds::NodeRecord& node, uint64_t toLink, Transition& transition) {
    for (const Transition& t : transitionsAt(routing, table, node.m_Link, node.m_Index)) {
        if (t.m_From == node.m_Link && t.m_To == toLink) {
            transition = t;
            return true;
        }
    }
    return false;
}

bool Adas::getTransitionsOfLink(const ze::funit::nds::LinkRecord& link, ze::funit::nds::IRoutingDatabase& routing,
                                ze::funit::nds::ITransitionTable& table, uint16_t index,
                                std::vector<Transition>& transitions) {
    return fromFirst(link.m_Reference, transitionsAt(routing, table, link.m_Reference, index), transitions);
}

bool Adas::getTransitionsOfNode(const ze::funit::nds::NodeRecord& node, ze::funit::nds::IRoutingDatabase& routing,
                                ze::funit::nds::ITransitionTable& table, std::vector<Transition>& transitions) {
    return fromFirst(node.m_Link, transitionsAt(routing, table, node.m_Link, node.m_Index), transitions);
}

bool Adas::getNodeValue(const ze::funit::nds::LinkRecord& link, ze::funit::nds::IRoutingDatabase& routing,
                        ze::funit::nds::INodeValueTable* table, bool end, int32_t& value) {
    // The fallback is set before any lookup, so value is filled even when false is returned: a
    // link value of 10 gives 40.
    value = 4 * int32_t{end ? link.m_EndValue : link.m_StartValue};
    if (table == nullptr) {
        return false;
    }
    const ze::funit::nds::NodeLocation& node = end ? link.m_EndNode : link.m_StartNode;
    std::vector<uint8_t> values;
    if (!table->getValues(link.m_Level, node.m_Tile, node.m_Index, values)) {
        return false;
    }
    // The links leaving the node: at the end the link's reverse is among
    // them, at the start the link itself.
    const uint64_t leaving = end ? ze::funit::nds::reverseOf(link.m_Reference) : link.m_Reference;
    std::vector<uint64_t> links;
    // The lookup wants a link that arrives at the node, which at the start is the reverse of this
    // one.
    routing.getLinksAtNode(end ? link.m_Reference : ze::funit::nds::reverseOf(link.m_Reference), links);
    // Values and links are paired by position alone, so differing counts make the pairing
    // meaningless.
    if (links.size() != values.size()) {
        return false;
    }
    // The table lists its values by ascending link reference. For links 30, 10 and 20, the link 20
    // sorts to position 1 and takes values[1].
    std::sort(links.begin(), links.end());
    const auto found = std::find(links.begin(), links.end(), leaving);
    if (found == links.end()) {
        return false;
    }
    value = values[static_cast<size_t>(found - links.begin())];
    return true;
}

}  // namespace ze::funit::NdsLib
