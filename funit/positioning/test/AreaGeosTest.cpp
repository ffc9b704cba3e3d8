// The point test of areas against GEOS, on random polygons: star-shaped
// rings, strips of point pairs and areas of two parts, placed anywhere, on
// the prime meridian and across the antimeridian. GEOS sees the polygon in
// coordinates relative to its centre (exact integers, no wrap); the area
// sees the same points in map units, wrapped where they pass 180 degrees.
#include <geos_c.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <random>
#include <vector>

#include "LocalMap/LocalMapArea.h"
#include "geo/MapUnits.h"

using namespace ze::funit::positioning;
using ze::nav::geo::GeoPos;
using ze::nav::geo::GeoRect;

namespace {

struct Offset {
    int64_t x;
    int64_t y;
};

void ignoreMessage(const char*, void*) {}

class GeosReference {
public:
    GeosReference() : m_Context(GEOS_init_r()) {
        GEOSContext_setErrorMessageHandler_r(m_Context, ignoreMessage, nullptr);
        GEOSContext_setNoticeMessageHandler_r(m_Context, ignoreMessage, nullptr);
    }
    ~GeosReference() {
        for (GEOSGeometry* g : m_Parts) {
            GEOSGeom_destroy_r(m_Context, g);
        }
        GEOS_finish_r(m_Context);
    }
    GeosReference(const GeosReference&) = delete;
    GeosReference& operator=(const GeosReference&) = delete;

    void clear() {
        for (GEOSGeometry* g : m_Parts) {
            GEOSGeom_destroy_r(m_Context, g);
        }
        m_Parts.clear();
    }
    // A closed ring; false when GEOS finds the polygon invalid.
    bool addRing(const std::vector<Offset>& ring) {
        GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(m_Context, static_cast<unsigned>(ring.size() + 1), 2);
        for (size_t i = 0; i <= ring.size(); ++i) {
            const Offset& p = ring[i % ring.size()];
            GEOSCoordSeq_setXY_r(m_Context, sequence, static_cast<unsigned>(i), double(p.x), double(p.y));
        }
        GEOSGeometry* shell = GEOSGeom_createLinearRing_r(m_Context, sequence);
        GEOSGeometry* polygon = GEOSGeom_createPolygon_r(m_Context, shell, nullptr, 0);
        m_Parts.push_back(polygon);
        return GEOSisValid_r(m_Context, polygon) == 1;
    }
    // 1 inside a part, 0 outside all, -1 on a boundary and in no interior.
    int classify(const Offset& point) const {
        GEOSGeometry* p = GEOSGeom_createPointFromXY_r(m_Context, double(point.x), double(point.y));
        int answer = 0;
        for (const GEOSGeometry* part : m_Parts) {
            if (GEOSContains_r(m_Context, part, p) == 1) {
                answer = 1;
                break;
            }
            if (GEOSIntersects_r(m_Context, part, p) == 1) {
                answer = -1;
            }
        }
        GEOSGeom_destroy_r(m_Context, p);
        return answer;
    }

private:
    GEOSContextHandle_t m_Context;
    std::vector<GEOSGeometry*> m_Parts;
};

int32_t wrapX(int64_t x) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x)));
}

class Generator {
public:
    explicit Generator(uint32_t seed) : m_Random(seed) {}

    int64_t uniform(int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(m_Random); }
    double uniformReal(double low, double high) { return std::uniform_real_distribution<double>(low, high)(m_Random); }

    // A star-shaped ring around the centre offset: distinct sorted angles,
    // so the ring never crosses itself.
    std::vector<Offset> star(const Offset& centre, int64_t radius) {
        const int n = static_cast<int>(uniform(3, 12));
        std::vector<double> angles;
        for (int i = 0; i < n; ++i) {
            angles.push_back(uniformReal(0.0, 2.0 * M_PI));
        }
        std::sort(angles.begin(), angles.end());
        std::vector<Offset> ring;
        for (const double a : angles) {
            const double r = uniformReal(0.2, 1.0) * double(radius);
            ring.push_back({centre.x + int64_t(std::llround(r * std::cos(a))),
                            centre.y + int64_t(std::llround(r * std::sin(a)))});
        }
        return ring;
    }

    // A strip along x: pairs of points below and above a wandering line.
    std::vector<Offset> strip(int64_t radius) {
        const int n = static_cast<int>(uniform(2, 8));
        std::vector<Offset> points;
        int64_t x = -radius;
        int64_t y = 0;
        for (int i = 0; i < n; ++i) {
            const int64_t half = uniform(radius / 50 + 1, radius / 5 + 2);
            points.push_back({x, y - half});
            points.push_back({x, y + half});
            x += uniform(1, 2 * radius / n + 1);
            y += uniform(-radius / 4, radius / 4);
        }
        return points;
    }

private:
    std::mt19937 m_Random;
};

// The strip's outline as one ring: one side forward, the other back.
std::vector<Offset> stripRing(const std::vector<Offset>& pairs) {
    std::vector<Offset> ring;
    for (size_t i = 0; i < pairs.size(); i += 2) {
        ring.push_back(pairs[i]);
    }
    for (size_t i = pairs.size(); i-- > 0;) {
        if (i % 2 == 1) {
            ring.push_back(pairs[i]);
        }
    }
    return ring;
}

}  // namespace

TEST(AreaGeometryReference, AgreesWithGeos) {
    Generator generate(20240611u);
    GeosReference geos;
    int compared = 0;
    int inside = 0;
    int vertexLevel = 0;
    for (int polygon = 0; polygon < 3000; ++polygon) {
        geos.clear();
        const int64_t radius = generate.uniform(1000, 50000000);
        // Where the centre lies: anywhere, on the prime meridian, or on the
        // antimeridian.
        int64_t cx = 0;
        switch (polygon % 3) {
            case 0: cx = generate.uniform(ze::nav::geo::kMinX, ze::nav::geo::kMaxX); break;
            case 1: cx = generate.uniform(-radius / 2, radius / 2); break;
            default: cx = int64_t{ze::nav::geo::kMaxX} + generate.uniform(-radius / 2, radius / 2); break;
        }
        const int64_t cy = generate.uniform(ze::nav::geo::kMinY + 2 * radius, ze::nav::geo::kMaxY - 2 * radius);

        // The parts, as offsets from (cx, cy).
        std::vector<Offset> points;
        std::vector<AreaPart> parts;
        bool valid = true;
        const int shape = polygon % 4;
        if (shape == 3) {
            const std::vector<Offset> pairs = generate.strip(radius);
            valid = geos.addRing(stripRing(pairs));
            points = pairs;
            AreaPart part;
            part.m_Type = 1;
            part.m_Count = static_cast<uint16_t>(pairs.size());
            parts.push_back(part);
        } else {
            const int count = shape == 2 ? 2 : 1;
            for (int k = 0; k < count; ++k) {
                const Offset centre{k == 0 ? 0 : generate.uniform(-radius, radius),
                                    k == 0 ? 0 : generate.uniform(-radius, radius)};
                const std::vector<Offset> ring = generate.star(centre, radius);
                valid = geos.addRing(ring) && valid;
                AreaPart part;
                part.m_Type = k == 0 ? 0 : 2;
                part.m_Offset = static_cast<uint16_t>(points.size());
                part.m_Count = static_cast<uint16_t>(ring.size());
                parts.push_back(part);
                points.insert(points.end(), ring.begin(), ring.end());
            }
        }
        if (!valid) {
            continue;
        }
        Offset low = points.front();
        Offset high = points.front();
        for (const Offset& p : points) {
            low = {std::min(low.x, p.x), std::min(low.y, p.y)};
            high = {std::max(high.x, p.x), std::max(high.y, p.y)};
        }
        std::vector<GeoPos> units;
        for (const Offset& p : points) {
            units.emplace_back(wrapX(cx + p.x), static_cast<int32_t>(cy + p.y));
        }
        AreaGeometryHeader header;
        header.m_SouthWest = GeoPos(wrapX(cx + low.x), static_cast<int32_t>(cy + low.y));
        header.m_NorthEast = GeoPos(wrapX(cx + high.x), static_cast<int32_t>(cy + high.y));
        const LocalMapArea area(LocalMap::AreaId(), header, units, parts);
        // The header's corners went through degrees: keep to the box the
        // area holds, which may sit a unit inside the points' box.
        const int64_t spanX = high.x - low.x;
        const int64_t spanY = high.y - low.y;
        for (int i = 0; i < 30; ++i) {
            Offset q{generate.uniform(low.x - spanX / 10, high.x + spanX / 10),
                     generate.uniform(low.y - spanY / 10, high.y + spanY / 10)};
            if (i >= 20) {
                // Level with a vertex: where a ray test is easiest to get wrong.
                q.y = points[static_cast<size_t>(generate.uniform(0, int64_t(points.size()) - 1))].y;
                ++vertexLevel;
            }
            const int expected = geos.classify(q);
            const GeoPos point(wrapX(cx + q.x), static_cast<int32_t>(cy + q.y));
            const GeoRect& box = area.getBoundingBox();
            const bool nearBoxEdge = std::abs(int64_t{point.m_X} - box.m_X1) <= 2 ||
                                     std::abs(int64_t{point.m_X} - box.m_X2) <= 2 ||
                                     std::abs(int64_t{point.m_Y} - box.m_Y1) <= 2 ||
                                     std::abs(int64_t{point.m_Y} - box.m_Y2) <= 2;
            if (expected < 0 || nearBoxEdge) {
                continue;
            }
            ++compared;
            inside += expected;
            ASSERT_EQ(area.contains(point), expected == 1)
                << "polygon " << polygon << " point " << i << " offset " << q.x << "," << q.y << " centre " << cx
                << "," << cy;
        }
    }
    // Enough of each answer to mean something.
    EXPECT_GT(compared, 60000);
    EXPECT_GT(inside, 15000);
    EXPECT_GT(vertexLevel, 20000);
}
