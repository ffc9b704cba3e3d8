/*
 * Turns decoded tunnel tiles into LocalMap::Link messages, and makes the opposite-direction twin
 * of a link. The arena version of convertTunnelLinks does the main work: it orders the links by
 * id, drops duplicates and converts each with provisional neighbour directions. A second pass then
 * compares end points to settle the directions of neighbours in the same tile; it reads their
 * finished shapes, so it can't be merged into the first.
 */
#include "LocalMap/TunnelLinkConverter.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/BaseConverter.h"
#include "geo/GeoRect.h"
#include "geo/MapUnits.h"
#include "geo/Wgs84.h"

namespace ze::funit::positioning {
namespace {

using ze::nav::geo::GeoPos;
using ze::nav::geo::GeoRect;
using ze::nav::geo::Wgs84;

// Gives all ids the same direction, which convertTunnelLinks may later replace one by one.
void addNeighbours(const std::vector<uint64_t>& ids, bool direction,
                   google::protobuf::RepeatedPtrField<LocalMap::LinkId>& out) {
    out.Reserve(static_cast<int>(ids.size()));
    for (const uint64_t id : ids) {
        LocalMap::LinkId* entry = out.Add();
        entry->set_id(id);
        entry->set_direction(direction);
    }
}

void setCorner(const GeoPos& corner, Base::Position& position) {
    BaseConverter::toPosition(Wgs84(corner), position, true);
}

// Degrees, as the shape holds them.
Wgs84 pointOf(const Base::Position& position) {
    return BaseConverter::fromPosition(position);
}

}  // namespace

// Only 1 and 2 pass through; 0, negative numbers and anything above 2 give 3.
uint32_t tunnelTravelDirection(int columnAsInteger) {
    return columnAsInteger == 1 || columnAsInteger == 2 ? static_cast<uint32_t>(columnAsInteger) : 3u;
}

LocalMap::Link toLocalMapLink(const TunnelLink& link, uint32_t travelDirection) {
    LocalMap::Link out;
    toLocalMapLink(link, travelDirection, out);
    return out;
}

// Expects an empty message: shape points and neighbours are appended, not replaced.
void toLocalMapLink(const TunnelLink& link, uint32_t travelDirection, LocalMap::Link& out) {
    out.mutable_link_id()->set_id(link.m_Id);
    out.mutable_link_id()->set_direction(false);
    out.set_travel_direction(travelDirection);

    double length = 0.0;
    GeoRect box;
    bool first = true;
    Wgs84 lastKept;
    out.mutable_shape()->Reserve(static_cast<int>(link.m_Shape.size()));
    for (const GeoPos& units : link.m_Shape) {
        const Wgs84 point(units);
        // The box is made of what the shape's degrees convert back to, so it
        // matches what any reader of the degrees computes.
        const GeoPos corner(ze::nav::geo::degreesToUnits(point.m_Longitude),
                            ze::nav::geo::degreesToUnits(point.m_Latitude));
        if (first) {
            // The box starts from the first point itself, so that the default box's own corners
            // don't count.
            box = GeoRect(corner.m_X, corner.m_Y, corner.m_X, corner.m_Y);
        } else {
            box.extend(corner);
        }
        // The step is measured from the last kept point, not the previous one, so short steps add
        // up. With a minimum of 1 and points at 0, 0.6 and 1.2 along a line, the second is dropped
        // and the third is kept with a step of 1.2. Dropped points still widen the box.
        const double step = first ? 0.0 : lastKept.distance(point);
        if (first || step >= kTunnelShapeMinStep) {
            length += step;
            BaseConverter::toPosition(point, *out.add_shape(), true);
            lastKept = point;
        }
        first = false;
    }
    // With an empty shape the box is the default one and the length is 0.
    setCorner(GeoPos(box.m_X1, box.m_Y1), *out.mutable_bounding_box()->mutable_south_west());
    setCorner(GeoPos(box.m_X2, box.m_Y2), *out.mutable_bounding_box()->mutable_north_east());
    out.set_length(static_cast<float>(length));

    // These directions stand for neighbours outside the tile: next links are taken as running on
    // from the end, previous ones as met backwards when leaving through the start.
    addNeighbours(link.m_NextLinkIds, false, *out.mutable_next_link_ids());
    addNeighbours(link.m_PrevLinkIds, true, *out.mutable_prev_link_ids());
}

// The messages are copied out because the local arena frees its own on return. They arrive in id
// order without duplicates, so the hint at the end is right each time.
std::map<uint64_t, LocalMap::Link> convertTunnelLinks(const TunnelDB::Links& tile, uint32_t travelDirection) {
    google::protobuf::Arena arena;
    std::map<uint64_t, LocalMap::Link> table;
    for (const LocalMap::Link* link : convertTunnelLinks(tile, travelDirection, arena)) {
        table.emplace_hint(table.end(), link->link_id().id(), *link);
    }
    return table;
}

// The returned messages belong to the arena and must not be used after it is gone.
std::vector<LocalMap::Link*> convertTunnelLinks(const TunnelDB::Links& tile, uint32_t travelDirection,
                                                google::protobuf::Arena& arena) {
    std::vector<TunnelLink> decoded;
    decodeTunnelLinks(tile, decoded);
    // Unsigned id order; of links with one id the first in the tile.
    std::vector<size_t> order(decoded.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Stability keeps links with equal ids in tile order. Ids 7, 3, 7 give the order 1, 0, 2, and
    // the loop below then skips index 2.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return decoded[a].m_Id < decoded[b].m_Id; });
    std::vector<LocalMap::Link*> table;
    table.reserve(order.size());
    for (const size_t i : order) {
        if (!table.empty() && table.back()->link_id().id() == decoded[i].m_Id) {
            continue;
        }
        LocalMap::Link* link = google::protobuf::Arena::CreateMessage<LocalMap::Link>(&arena);
        toLocalMapLink(decoded[i], travelDirection, *link);
        table.push_back(link);
    }
    // The binary search relies on the table being sorted by id; an id from outside the tile gives
    // null.
    auto find = [&table](uint64_t id) -> const LocalMap::Link* {
        const auto found =
            std::lower_bound(table.begin(), table.end(), id,
                             [](const LocalMap::Link* link, uint64_t key) { return link->link_id().id() < key; });
        return found != table.end() && (*found)->link_id().id() == id ? *found : nullptr;
    };

    for (LocalMap::Link* link : table) {
        // Without a shape there are no end points to compare, so the provisional directions stay.
        if (link->shape_size() == 0) {
            continue;
        }
        const Wgs84 start = pointOf(link->shape(0));
        const Wgs84 end = pointOf(link->shape(link->shape_size() - 1));
        for (LocalMap::LinkId& next : *link->mutable_next_link_ids()) {
            const LocalMap::Link* other = find(next.id());
            if (other != nullptr && other->shape_size() > 0) {
                // False means that the next link's shape starts where this one ends; if its start
                // is kTunnelJoinDistance or more away, it is taken to be joined by its other end.
                next.set_direction(end.distance(pointOf(other->shape(0))) >= kTunnelJoinDistance);
            }
        }
        for (LocalMap::LinkId& prev : *link->mutable_prev_link_ids()) {
            const LocalMap::Link* other = find(prev.id());
            if (other != nullptr && other->shape_size() > 0) {
                // The test is the other way round here: if the previous link ends at this start,
                // leaving through the start runs against its shape, so the direction is true.
                prev.set_direction(start.distance(pointOf(other->shape(other->shape_size() - 1))) <
                                   kTunnelJoinDistance);
            }
        }
    }
    return table;
}

LocalMap::Link reverseLink(const LocalMap::Link& link) {
    LocalMap::Link out;
    reverseLink(link, out);
    return out;
}

// The two arguments must be different objects, since the neighbour lists are read from link after
// out has changed. Box and length stay the same, and the neighbours' directions need no change:
// they already describe leaving through the end they belong to.
void reverseLink(const LocalMap::Link& link, LocalMap::Link& out) {
    out.CopyFrom(link);
    out.mutable_link_id()->set_direction(!link.link_id().direction());
    std::reverse(out.mutable_shape()->begin(), out.mutable_shape()->end());
    // Directions 1 and 2 are relative to the shape and swap with it; other values, such as 3,
    // stay.
    if (link.travel_direction() == 1) {
        out.set_travel_direction(2);
    } else if (link.travel_direction() == 2) {
        out.set_travel_direction(1);
    }
    *out.mutable_next_link_ids() = link.prev_link_ids();
    *out.mutable_prev_link_ids() = link.next_link_ids();
}

}  // namespace ze::funit::positioning
