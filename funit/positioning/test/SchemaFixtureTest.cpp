// The reference writer, protoc, encodes text fixtures from the schema files;
// our classes must read every value back and write the very same bytes.
#include "positioning/LocalMap.pb.h"
#include "positioning/Positioning.pb.h"
#include "positioning/TunnelDB.pb.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LocalMap/AdviceKeys.h"
#include "LocalMap/TunnelTileDecoder.h"
#include "test/Bytes.h"
#include "test/ChildProcess.h"
#include "test/Protoc.h"

using ze::test::hex;

namespace {

// One protoc runner for both tests; its arguments are macros set by the build.
const ze::test::Protoc kProtoc(ZE_PROTOC, ZE_PROTO_PATH, ZE_TEST_BINARY_DIR);

// One text fixture with its message type hidden behind a function of strings, so that fixtures of
// different message classes fit in one vector and run through one loop.
struct FixtureCase {
    std::string file;  // below test/data
    std::string typeName;
    std::string protoFile;
    // Takes the bytes protoc wrote and returns what our class writes after reading them.
    std::function<std::string(const std::string&)> parseCheckAndWrite;
};

// The caller has to name M, since it cannot be deduced from a lambda passed as a std::function.
// The type name given to protoc comes from the generated class itself and so cannot drift from it.
// The check also gets the raw bytes, for decoders that do not go through the generated class.
template <class M>
FixtureCase fixture(std::string file, std::string protoFile, std::function<void(const M&, const std::string&)> check) {
    return FixtureCase{std::move(file), M().GetTypeName(), std::move(protoFile), [check](const std::string& in) {
                           M m;
                           // EXPECT and not ASSERT, because ASSERT returns without a value and
                           // this lambda returns a string. After a failed parse the check and the
                           // writing still run on whatever was read.
                           EXPECT_TRUE(m.ParseFromString(in));
                           // An ASSERT that fails inside the check leaves only the check; the
                           // message is still written and its bytes compared.
                           check(m, in);
                           return m.SerializeAsString();
                       }};
}

}  // namespace

// Each fixture is judged twice: the checks compare single values by accessor, and the loop at the
// end compares the whole encoding. Both are needed, since a value read under the wrong name could
// still be written back to the same bytes.
TEST(SchemaFixtures, ProtocEncodedFixturesReadBack) {
    const std::vector<FixtureCase> cases = {
        fixture<LocalMap::LocalMapState>(
            "local_map_state.txtpb", "positioning/LocalMap.proto",
            [](const LocalMap::LocalMapState& s, const std::string&) {
                EXPECT_EQ(s.persistency_uid(), 1u);
                // The size is asserted before each indexed access, because reading a repeated
                // field past its end is undefined.
                ASSERT_EQ(s.links_size(), 1);
                const LocalMap::Link& l = s.links(0);
                EXPECT_EQ(l.link_id().id(), 0x4000000123450005ull);
                EXPECT_TRUE(l.link_id().direction());
                ASSERT_EQ(l.prev_link_ids_size(), 1);
                EXPECT_TRUE(l.prev_link_ids(0).direction());
                ASSERT_EQ(l.shape_size(), 2);
                // Values such as 519.5 and 133.25 are exact in binary, so exact comparison is
                // right. 11.501 is not, but protoc and the compiler both round it to the nearest
                // double.
                EXPECT_EQ(l.shape(0).altitude(), 519.5f);
                EXPECT_EQ(l.shape(1).longitude(), 11.501);
                EXPECT_EQ(l.length(), 133.25f);
                EXPECT_EQ(l.travel_direction(), 2u);
                EXPECT_EQ(l.link_type(), 12u);
                EXPECT_TRUE(l.tunnel());
                // The literal is split because a hex escape takes every hex digit that follows:
                // without the gap the final e would be read as part of \x9F.
                EXPECT_EQ(l.name(), "Hauptstra\xC3\x9F" "e");
                EXPECT_EQ(l.bounding_box().north_east().latitude(), 48.101);
                ASSERT_EQ(l.slope_points_size(), 2);
                EXPECT_EQ(l.slope_points(1).slope(), 45.0f);
                ASSERT_EQ(l.shape_distances_size(), 2);
                EXPECT_EQ(l.restriction_flags(), 2u);
                EXPECT_EQ(l.toll_gate_count(), 1u);
                ASSERT_EQ(s.areas_size(), 1);
                EXPECT_EQ(ze::funit::positioning::adviceAreaKey(s.areas(0).area_id()), 0x4000000123450007ull);
                EXPECT_EQ(s.areas(0).polygon().parts(0).count(), 3u);
                EXPECT_EQ(s.areas(0).script(), "{\"mode\":\"MM_CarPark\"}");
                EXPECT_EQ(s.position().altitude(), 520.0f);
                EXPECT_EQ(s.refresh_distance(), 150u);
                EXPECT_TRUE(s.off_map());
                EXPECT_EQ(s.save_counter(), 9u);
                EXPECT_EQ(s.db_fingerprint(), "nds-2024.03");
                ASSERT_EQ(s.pois_size(), 1);
                // A negative id shows that the sign survives the encoding.
                EXPECT_EQ(s.pois(0).poi_id().id(), -5);
                EXPECT_EQ(s.pois(0).type(), LocalMap::POI_TYPE_CAR_PARK);
                ASSERT_EQ(s.pois(0).link_ids_size(), 2);
                EXPECT_EQ(s.pois(0).link_ids(1), 0x4000000123450005ull);
            }),
        fixture<LocalMap::AdviceTileSet>(
            "advice_tile_set.txtpb", "positioning/LocalMap.proto",
            [](const LocalMap::AdviceTileSet& s, const std::string&) {
                using namespace ze::funit::positioning;
                ASSERT_EQ(s.tiles_size(), 1);
                const LocalMap::AdviceTile& t = s.tiles(0);
                ASSERT_EQ(t.link_refs_size(), 1);
                ASSERT_EQ(t.area_refs_size(), 1);
                ASSERT_EQ(s.links_size(), 1);
                ASSERT_EQ(s.areas_size(), 1);
                // The tile's relative references name the stored elements.
                EXPECT_EQ(adviceLinkId(t.tile_id(), t.link_refs(0)), s.links(0).link_id().id());
                // Two ways to one key: from the tile id with the tile's relative reference, and
                // from the full id stored with the area. They have to agree, or a tile's reference
                // would not find its area.
                EXPECT_EQ(adviceAreaKey(t.tile_id(), static_cast<uint32_t>(t.area_refs(0))),
                          adviceAreaKey(s.areas(0).area_id()));
            }),
        fixture<TunnelDB::Links>(
            "tunnel_tile.txtpb", "positioning/TunnelDB.proto",
            [](const TunnelDB::Links& tile, const std::string& in) {
                using ze::funit::positioning::TunnelLink;
                ASSERT_EQ(tile.links_size(), 2);
                std::vector<TunnelLink> links;
                // decodeTunnelTile reads the encoded bytes directly, not the parsed message, so
                // its result is a second reading of the same tile beside the generated class.
                ASSERT_TRUE(ze::funit::positioning::decodeTunnelTile(in.data(), in.size(), links));
                ASSERT_EQ(links.size(), 2u);
                // The ids need not rise from link to link: the second is 3 below the first.
                EXPECT_EQ(links[0].m_Id, 1000u);
                EXPECT_EQ(links[1].m_Id, 997u);
                EXPECT_EQ(links[0].m_NextLinkIds, (std::vector<uint64_t>{1005, 1010}));
                // A previous link id of 0 is kept as an entry; the list is not empty.
                EXPECT_EQ(links[0].m_PrevLinkIds, (std::vector<uint64_t>{0}));
                ASSERT_EQ(links[0].m_Shape.size(), 2u);
                EXPECT_EQ(links[0].m_Shape[0], ze::nav::geo::GeoPos(139999980, 600000010));
                // One unit further than the first point in both coordinates, so an error of a
                // single unit shows.
                EXPECT_EQ(links[0].m_Shape[1], ze::nav::geo::GeoPos(139999981, 600000011));
                ASSERT_EQ(links[1].m_Shape.size(), 1u);
                EXPECT_EQ(links[1].m_Shape[0], ze::nav::geo::GeoPos(140000002, 599999999));
            }),
        fixture<Positioning::DeadReckoningState>(
            "dead_reckoning_state.txtpb", "positioning/Positioning.proto",
            [](const Positioning::DeadReckoningState& s, const std::string&) {
                // Presence is asserted first because the accessor of an absent sub-message returns
                // a default instance, and its fields would then fail one by one without naming the
                // cause.
                ASSERT_TRUE(s.has_calibration());
                ASSERT_TRUE(s.has_calibration_noise());
                const Positioning::Calibration& c = s.calibration();
                EXPECT_EQ(c.gyro_scale(), 1.0125);
                EXPECT_EQ(c.gyro_bias(), -0.25);
                EXPECT_EQ(c.sensor_origin().gps(), Sensors::ORIGIN_HOST_SDK);
                EXPECT_EQ(c.installation_position().inst_gyro().inst_angles().yaw(), -90.0f);
                EXPECT_EQ(c.odometer_scale_audit_deviation(), 95u);
                EXPECT_TRUE(c.pitch_evaluation());
                ASSERT_EQ(c.covariance_size(), 3);
                EXPECT_EQ(c.covariance(2), -2.5e-6);
                EXPECT_TRUE(c.use_3d_gyro_pitch());
                ASSERT_EQ(c.kalman_measurements_size(), 2);
                EXPECT_EQ(c.kalman_measurements(0).type(), 3u);
                EXPECT_EQ(c.kalman_measurements(0).value_3(), -0.5);
                EXPECT_EQ(c.kalman_measurements(1).accuracy(), 0.01);
                EXPECT_EQ(c.spatial_dr_calibration().covariance_size(), 4);
                EXPECT_EQ(c.ahrs2_calibration().bias_sample_count(), 1200u);
                EXPECT_EQ(c.calibration_uid(), 42u);
                // The field is a double but holds the float 0.05 widened, about 0.0500000007.
                // Comparing with the double 0.05 would fail.
                EXPECT_EQ(s.calibration_noise().gyro_bias_sigma(), static_cast<double>(0.05f));
                EXPECT_EQ(s.calibration_noise().position_offset_y_noise(), 50.0);
                EXPECT_EQ(s.calibration_noise().position_offset_x_noise(), 25.0);
                EXPECT_EQ(s.heading(), 271.5f);
                // Above the range of a signed 32-bit integer. Floats of this size lie 256 apart,
                // and 2.9e9 is 256 * 11328125, so it is held exactly.
                EXPECT_EQ(s.mileage(), 2.9e9f);
                EXPECT_EQ(s.gear_polarity(), -10);
                EXPECT_EQ(s.initialized(), 1u);
                ASSERT_EQ(s.cn0_tiles_size(), 2);
                EXPECT_EQ(s.cn0_tiles(1).rank(), 1u);
                EXPECT_EQ(s.cn0_tiles(1).cn0_mean(), 41.0f);
            }),
        fixture<Positioning::PosResult>(
            "pos_result.txtpb", "positioning/Positioning.proto",
            [](const Positioning::PosResult& r, const std::string&) {
                EXPECT_EQ(r.dead_reckoning().header().counter(), 17u);
                EXPECT_EQ(r.dead_reckoning().mileage(), 123456.75);
                EXPECT_EQ(r.dead_reckoning().gps().gps_base().speed(), 36.0f);
                EXPECT_TRUE(r.dead_reckoning().moving());
                EXPECT_EQ(r.dead_reckoning().lateral_acceleration(), 0.125f);
                const Positioning::MapMatched& m = r.map_matched();
                ASSERT_EQ(m.link_positions_size(), 1);
                const Positioning::LinkPosition& l = m.link_positions(0);
                // Bits are set in both halves of the id; cut to 32 bits it would read 2.
                EXPECT_EQ(l.link_id(), 0x0000000100000002ull);
                EXPECT_TRUE(l.link_direction());
                EXPECT_EQ(l.offset(), 125.5f);
                EXPECT_EQ(l.origin_sequence(), 2u);
                EXPECT_EQ(l.quality_delta_history().min(), -100.0f);
                ASSERT_EQ(l.link_history().links_size(), 2);
                EXPECT_EQ(l.link_history().links(1).distance(), 300.0f);
                EXPECT_EQ(l.link_history().max_distance(), 500.0f);
                // The field is a plain number and not an enum, hence the cast of the named value;
                // match_mode below is the same.
                EXPECT_EQ(l.state(), static_cast<uint32_t>(Positioning::LINK_POSITION_STATE_VISIBLE));
                EXPECT_EQ(l.slope_correlation(), 0.75f);
                ASSERT_EQ(l.debug_string_size(), 1);
                EXPECT_EQ(l.debug_string(0), "NEOF=1.23");
                EXPECT_EQ(m.match_mode(), static_cast<uint32_t>(Positioning::MATCH_MODE_ON_ROAD));
                EXPECT_EQ(m.flags(), 48u);
                EXPECT_EQ(r.spatial_dead_reckoning().gyro_bias_z(), -0.001);
                // Samples in arrival order, one kind each.
                ASSERT_EQ(r.sensor_data_size(), 4);
                // Expected kind by position: the GNSS sample is third, between odometer samples.
                // Had the samples been grouped by kind, the pattern would be another.
                const bool odometer[] = {true, true, false, true};
                for (int i = 0; i < 4; ++i) {
                    EXPECT_EQ(r.sensor_data(i).has_odometer(), odometer[i]) << i;
                    EXPECT_EQ(r.sensor_data(i).has_gps(), !odometer[i]) << i;
                }
                // Index 3 is an odometer sample by the table above.
                EXPECT_TRUE(r.sensor_data(3).odometer().wheel_1().reverse());
                EXPECT_EQ(r.result_type(), 1u);
            }),
    };
    // An ASSERT here ends the test at that fixture, so the fixtures after it are not run; the
    // trace names the file.
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = ze::test::readWholeFile(std::string(ZE_TEST_SOURCE_DIR) + "/data/" + c.file);
        // Empty text is a valid empty message to protoc and would pass the byte comparison while
        // proving nothing about the fields.
        ASSERT_FALSE(text.empty());
        const ze::test::ChildOutcome o = kProtoc.encode(c.typeName, c.protoFile, text);
        ASSERT_EQ(o.exitStatus, 0) << o.err;
        ASSERT_FALSE(o.out.empty());
        // Compared as hex so that a mismatch prints readably. Equal bytes need the same fields, in
        // the same order and with the same number encodings.
        EXPECT_EQ(hex(c.parseCheckAndWrite(o.out)), hex(o.out)) << "our classes write other bytes";
    }
}

// The other way round: protoc reads the stored state our classes write, with
// the names and values of the schema.
TEST(SchemaFixtures, ProtocReadsOurMapMatchState) {
    // Sets scalars, an enum value, nested messages and repeated entries, and leaves other fields
    // unset; the expected text must then contain the set ones and nothing else.
    Positioning::MapMatchState state;
    state.set_persistency_uid(1);
    state.set_match_mode(Positioning::MATCH_MODE_CAR_PARK);
    Positioning::LinkPosition* l = state.add_link_positions();
    l->set_link_id(5);
    l->mutable_position()->set_latitude(-33.5);
    l->mutable_quality_history()->set_window(25.0f);
    // The mutable and add calls create the messages on the way, so a single line makes the history
    // present with one link in it.
    l->mutable_link_history()->add_links()->set_sequence(3);
    l->set_state(Positioning::LINK_POSITION_STATE_WRONG_WAY);
    // Set before wwdd but printed after it: the text follows the field numbers, not the order of
    // the calls.
    state.set_inside_carpark(0.75f);
    state.set_wwdd(true);
    const ze::test::ChildOutcome o =
        kProtoc.decode("Positioning.MapMatchState", "positioning/Positioning.proto", state.SerializeAsString());
    EXPECT_EQ(o.exitStatus, 0) << o.err;
    // Even with exit status 0, a warning from protoc fails the test.
    EXPECT_EQ(o.err, "");
    // match_mode and state print as 4 and 3 because their fields are plain numbers; an enum field
    // would print its name. A field unknown to the schema would show a number in place of a name.
    EXPECT_EQ(o.out,
              "persistency_uid: 1\n"
              "match_mode: 4\n"
              "link_positions {\n"
              "  link_id: 5\n"
              "  position {\n"
              "    latitude: -33.5\n"
              "  }\n"
              "  quality_history {\n"
              "    window: 25\n"
              "  }\n"
              "  link_history {\n"
              "    links {\n"
              "      sequence: 3\n"
              "    }\n"
              "  }\n"
              "  state: 3\n"
              "}\n"
              "wwdd: true\n"
              "inside_carpark: 0.75\n");
}
