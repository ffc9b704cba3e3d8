// The link grid and the local map's box queries against the plain scan they
// replace: every held box tested with GeoRect::intersects, in key order.
#include "LocalMap/LinkGrid.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "LocalMap/LocalMapImpl.h"
#include "LocalMap/LocalMapLink.h"
#include "geo/MapUnits.h"
#include "test/LocalMapFakes.h"
#include "test/LogRecording.h"
#include "test/SyntheticTileDatabase.h"
#include "test/Wgs84At.h"

using namespace ze::funit::positioning;
using ze::nav::geo::GeoRect;
using ze::nav::geo::Wgs84;

namespace {

constexpr int32_t kCell = int32_t{1} << LinkGrid::kCellShift;

int32_t wrapped(int64_t units) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(units)));
}

// Boxes of every kind the grid files differently: points, boxes within one
// cell or across cell edges, boxes too wide for cells, boxes across the
// 180 degree meridian, inverted ones, near the equator and prime meridian,
// near the edges of the coordinate range and in a city.
class BoxMaker {
public:
    explicit BoxMaker(uint32_t seed) : m_Random(seed) {}

    GeoRect next() {
        static const int64_t kSites[][2] = {
            {0, 0},
            {std::numeric_limits<int32_t>::max(), 600000000},
            {std::numeric_limits<int32_t>::min(), -600000000},
            {159915835, 626349396},  // 13.4 E, 52.5 N
            {int64_t{kCell} * 1000, int64_t{kCell} * -3000},
            {0, std::numeric_limits<int32_t>::max() / 2},
        };
        const auto& site = kSites[pick(std::size(kSites))];
        const int64_t x = site[0] + around(3 * kCell);
        const int64_t y = site[1] + around(3 * kCell);
        int64_t width = 0;
        int64_t height = 0;
        switch (pick(6)) {
            case 0:  // a point
                break;
            case 1:  // within about a cell
                width = uniform(0, kCell);
                height = uniform(0, kCell);
                break;
            case 2:  // up to the widest that still goes into cells
                width = uniform(0, LinkGrid::kMaxCellsPerAxis * kCell);
                height = uniform(0, LinkGrid::kMaxCellsPerAxis * kCell);
                break;
            case 3:  // wider than that
                width = uniform(LinkGrid::kMaxCellsPerAxis * kCell, 40 * kCell);
                height = uniform(0, 3 * kCell);
                break;
            case 4:  // inverted on one axis or both
                width = -uniform(0, 2 * kCell) * static_cast<int64_t>(pick(2));
                height = -uniform(1, 2 * kCell);
                break;
            default:  // on cell edges
                return GeoRect(wrapped(x / kCell * kCell), wrapped(y / kCell * kCell),
                               wrapped(x / kCell * kCell + kCell * static_cast<int64_t>(pick(3))),
                               wrapped(y / kCell * kCell + kCell));
        }
        // Latitudes stay in range; longitudes wrap, so a box may cross the
        // meridian.
        const int64_t y1 = std::max<int64_t>(std::min<int64_t>(y, std::numeric_limits<int32_t>::max()),
                                             std::numeric_limits<int32_t>::min());
        const int64_t y2 = std::max<int64_t>(std::min<int64_t>(y1 + height, std::numeric_limits<int32_t>::max()),
                                             std::numeric_limits<int32_t>::min());
        return GeoRect(wrapped(x), static_cast<int32_t>(y1), wrapped(x + width), static_cast<int32_t>(y2));
    }

    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_Random); }
    int64_t uniform(int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(m_Random); }

private:
    int64_t around(int64_t spread) { return uniform(-spread, spread); }

    std::mt19937 m_Random;
};

std::vector<LinkKey> plainScan(const std::map<LinkKey, GeoRect>& boxes, const GeoRect& area) {
    std::vector<LinkKey> keys;
    for (const auto& [key, box] : boxes) {
        if (box.intersects(area)) {
            keys.push_back(key);
        }
    }
    return keys;
}

}  // namespace

TEST(LinkGrid, AnswersAsThePlainScan) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        BoxMaker maker(seed);
        LinkGrid grid;
        std::map<LinkKey, GeoRect> reference;
        std::vector<LinkKey> found;
        // Some queries cover everything, so that matches come in numbers.
        const std::vector<GeoRect> everything = {GeoRect::WORLD,
                                                 GeoRect(std::numeric_limits<int32_t>::max(), -5,
                                                         std::numeric_limits<int32_t>::min(), 5)};
        uint64_t nextId = 0;
        size_t matches = 0;
        for (int step = 0; step < 4000; ++step) {
            const size_t action = maker.pick(10);
            if (action < 4 || reference.empty()) {
                // Ids out of order, both directions of some.
                const LinkKey key{(nextId * 0x9e3779b97f4a7c15ull) >> 3, maker.pick(2) == 1};
                ++nextId;
                const GeoRect box = maker.next();
                if (reference.emplace(key, box).second) {
                    grid.insert(key, box);
                }
            } else if (action < 6) {
                auto it = reference.begin();
                std::advance(it, static_cast<long>(maker.pick(reference.size())));
                grid.erase(it->first, it->second);
                reference.erase(it);
                // What is not filed is not there to erase.
                grid.erase(LinkKey{~uint64_t{0}, true}, maker.next());
            } else {
                const GeoRect area = action == 9 ? everything[maker.pick(everything.size())] : maker.next();
                grid.find(area, found);
                const std::vector<LinkKey> expected = plainScan(reference, area);
                ASSERT_EQ(found, expected) << "area " << area.m_X1 << " " << area.m_Y1 << " " << area.m_X2 << " "
                                           << area.m_Y2 << " at step " << step;
                matches += expected.size();
            }
            ASSERT_EQ(grid.size(), reference.size());
        }
        EXPECT_GT(matches, 1000u) << "the queries should meet boxes";
        grid.clear();
        grid.find(GeoRect::WORLD, found);
        EXPECT_TRUE(found.empty());
        EXPECT_EQ(grid.size(), 0u);
    }
}

namespace {

// Answers like the in-memory source and remembers every link it handed
// out. A link still alive is one the local map holds (or the test, which
// only keeps links the local map holds too), so the live ones are the
// local map's table, and a plain scan over them is the reference.
class TrackingSource : public ze::test::SyncMapSource {
public:
    explicit TrackingSource(ze::test::MapStore& store) : SyncMapSource(store) { setRecording(false); }

    int requestLinks(const std::vector<LocalMap::LinkId>& ids) override {
        const std::vector<boost::shared_ptr<ILink>> links = m_Store.links(ids);
        track(links);
        m_Response->responseLinks(0, links);
        return 0;
    }

    void track(const std::vector<boost::shared_ptr<ILink>>& links) {
        for (const boost::shared_ptr<ILink>& link : links) {
            m_Made.push_back(link);
        }
    }

    // The ids whose live link's box strictly overlaps the box, in key order.
    std::vector<LinkKey> heldIn(const GeoRect& box) {
        std::map<LinkKey, GeoRect> held;
        std::vector<boost::weak_ptr<ILink>> alive;
        for (const boost::weak_ptr<ILink>& weak : m_Made) {
            if (const boost::shared_ptr<ILink> link = weak.lock()) {
                EXPECT_TRUE(held.emplace(linkKeyOf(link->getLinkId()), link->getBoundingBox()).second)
                    << "two live links under one key";
                alive.push_back(weak);
            }
        }
        m_Made.swap(alive);
        return plainScan(held, box);
    }

private:
    std::vector<boost::weak_ptr<ILink>> m_Made;
};

std::vector<LinkKey> keysOf(const std::vector<LocalMap::LinkId>& ids) {
    std::vector<LinkKey> keys;
    for (const LocalMap::LinkId& id : ids) {
        keys.push_back(linkKeyOf(id));
    }
    return keys;
}

LocalMap::Link oddLink(uint64_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    LocalMap::Link link;
    link.mutable_link_id()->set_id(id);
    Base::Boundrect& box = *link.mutable_bounding_box();
    box.mutable_south_west()->set_longitude(x1 * ze::nav::geo::kDegreesPerUnit);
    box.mutable_south_west()->set_latitude(y1 * ze::nav::geo::kDegreesPerUnit);
    box.mutable_north_east()->set_longitude(x2 * ze::nav::geo::kDegreesPerUnit);
    box.mutable_north_east()->set_latitude(y2 * ze::nav::geo::kDegreesPerUnit);
    return link;
}

}  // namespace

// A drive over the synthetic network with jumps, clearing, links held by
// the "matcher" far behind and links of odd boxes answered out of turn: after
// every step the link ids of random boxes and the links of the state are
// those of the plain scan over the held links.
TEST(LocalMapLinkGrid, LookupsAnswerAsThePlainScanOverADrive) {
    ze::test::LogRecording recording;
    ze::test::SyntheticLayout layout;
    layout.m_Crossings = 30;
    layout.m_Spacing = 100.0;
    ze::test::MapStore store;
    for (const LocalMap::Link& link : ze::test::syntheticLinks(ze::test::syntheticRoads(layout))) {
        store.addLink(link);
    }
    const auto source = boost::make_shared<TrackingSource>(store);
    ze::test::CountingDbHook hook;
    LocalMapImpl localMap(500, 300, source, LocalMap::LocalMapState(), &hook, "");

    const Wgs84 southWest = ze::test::syntheticCrossing(layout, 0, 0);
    const double side = (layout.m_Crossings - 1) * layout.m_Spacing;
    const GeoRect network = ze::test::syntheticCrossing(layout, layout.m_Crossings / 2, layout.m_Crossings / 2)
                                .boundingRect(side);
    // Odd boxes at the network's latitudes: across the 180 degree meridian,
    // inverted, wider than the grid's cells take, and all zero.
    const int32_t y = network.m_Y1;
    const std::vector<LocalMap::Link> odd = {
        oddLink(90000001, std::numeric_limits<int32_t>::max() - 1000, y, std::numeric_limits<int32_t>::min() + 1000,
                y + 100000),
        oddLink(90000002, network.m_X1 + 20000, network.m_Y2, network.m_X1 + 90000, network.m_Y1),
        oddLink(90000003, network.m_X1, y + 50000, network.m_X2, y + 60000),
        oddLink(90000004, 0, 0, 0, 0),
    };
    const std::vector<double> radii = {0.0, 0.3, 5.0, 50.0, 150.0, 500.0, 1500.0, 4000.0, -50.0};

    std::mt19937 random(7);
    auto uniform = [&random](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    std::vector<boost::shared_ptr<ILink>> heldByMatcher;
    Wgs84 position = southWest;
    position.moveBy(side / 2, side / 2);
    localMap.update(position, ILocalMap::kUpdateAll);
    size_t matches = 0;
    for (int step = 0; step < 120; ++step) {
        SCOPED_TRACE(step);
        const int kind = std::uniform_int_distribution<int>(0, 19)(random);
        if (kind == 0) {
            heldByMatcher.clear();
            localMap.clearLocalMap();
        } else if (kind == 1) {
            std::vector<boost::shared_ptr<ILink>> links;
            for (const LocalMap::Link& message : odd) {
                links.emplace_back(LocalMapLink::create(message));
            }
            source->track(links);
            localMap.responseLinks(0, links);
        } else {
            // Mostly on, sometimes far off, the network.
            if (kind == 2) {
                position = southWest;
                position.moveBy(uniform(-side, 2 * side), uniform(-side, 2 * side));
            } else {
                position.moveBy(uniform(-120, 120), uniform(-120, 120));
            }
            localMap.update(position, ILocalMap::kUpdateAll);
        }
        // The matcher takes some links and lets go of others.
        std::vector<LocalMap::LinkId> near;
        localMap.getLinkIdsInArea(position, 50.0, near);
        for (const LocalMap::LinkId& id : near) {
            if (std::uniform_int_distribution<int>(0, 9)(random) == 0) {
                heldByMatcher.push_back(localMap.getLink(id));
            }
        }
        if (heldByMatcher.size() > 12) {
            heldByMatcher.erase(heldByMatcher.begin(), heldByMatcher.begin() + 6);
        }

        for (int query = 0; query < 8; ++query) {
            Wgs84 centre = southWest;
            centre.moveBy(uniform(-side / 4, side * 1.25), uniform(-side / 4, side * 1.25));
            if (query == 0) {
                centre = position;
            }
            const double radius = radii[std::uniform_int_distribution<size_t>(0, radii.size() - 1)(random)];
            // Appended after what the vector held.
            std::vector<LocalMap::LinkId> ids = {ze::test::linkId(5)};
            localMap.getLinkIdsInArea(centre, radius, ids);
            std::vector<LinkKey> expected = {LinkKey{5, false}};
            for (const LinkKey& key : source->heldIn(centre.boundingRect(radius))) {
                expected.push_back(key);
            }
            ASSERT_EQ(keysOf(ids), expected) << "radius " << radius;
            matches += expected.size() - 1;
        }
        // Around the origin and across the meridian, where the odd boxes are.
        for (const Wgs84& centre : {ze::test::at(0.0001, 0.0001), ze::test::at(179.99999, southWest.m_Latitude)}) {
            std::vector<LocalMap::LinkId> ids;
            localMap.getLinkIdsInArea(centre, 2000.0, ids);
            ASSERT_EQ(keysOf(ids), source->heldIn(centre.boundingRect(2000.0)));
        }

        std::vector<LinkKey> stored;
        const LocalMap::LocalMapState state = localMap.getState();
        for (const LocalMap::Link& link : state.links()) {
            stored.push_back(linkKeyOf(link.link_id()));
        }
        ASSERT_EQ(stored, source->heldIn(position.boundingRect(150.0)));
    }
    EXPECT_GT(matches, 2000u) << "the queries should meet links";
}
