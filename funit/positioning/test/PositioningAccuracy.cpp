// How close the positioning worker's published results come to the truth on
// simulated drives over the synthetic road network, beside raw GNSS on the
// same drive and beside the same worker whose matcher matches nothing (the
// engine alone, without map feedback). Each drive is replayed as the
// positioning manager drives the worker: the samples of the sensors (a
// gyroscope 2 % off in scale with 0.4 deg/s of bias, wheel pulses 3 % longer
// than configured, GNSS with 3 m of wandering error, 200 ms latency and 60 s
// outages), then a step, whose answer sets the time of the next; results
// are taken from the worker's log, where it writes every published result.
//
// Per drive it prints the horizontal error (p50, p95, max) and the heading
// error (p95) of the matched result, of its dead-reckoning part and of the
// engine alone, and of raw GNSS (each fix against the truth at its own fix
// time, latency left out); the share of on-road results whose best
// candidate is the link and direction driven (results next to a change of
// link may name either, the first 60 m are acquisition); and for each
// outage the error at its end as a share of the distance driven in it.
// Clear-sky rows leave the outages and the 30 s after each out.
//
// Build in release and run by hand:
//   build/release/funit/positioning/test/funit_positioning_accuracy [drive name...]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MapMatch/MapMatch.h"
#include "MapMatch/MapMatchModeManager.h"
#include "Positioning/PositioningWorker.h"
#include "common/BaseConverter.h"
#include "geo/Angles.h"
#include "log/LogHelper.h"
#include "test/GridDrive.h"
#include "test/LogRecording.h"
#include "test/WorkerHarness.h"

using namespace ze::funit::positioning;

namespace {

constexpr double kKmh = 1.0 / 3.6;
constexpr double kAcquisitionMetres = 60.0;
constexpr uint32_t kOutageSettleMs = 30000;

struct Drive {
    const char* m_Name;
    std::vector<std::pair<int, int>> m_Crossings;
    double m_Speed;
    // Outages of 60 s from this many seconds on, one every m_OutageEvery s.
    double m_OutagesFrom;
    double m_OutageEvery;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

struct Errors {
    std::vector<double> m_Position;
    std::vector<double> m_Heading;
    void add(double position, double heading) {
        m_Position.push_back(position);
        m_Heading.push_back(std::fabs(heading));
    }
    void print(const char* what) const {
        std::printf("    %-26s %6zu  %6.1f  %6.1f  %6.1f   %6.1f\n", what, m_Position.size(),
                    percentile(m_Position, 0.5), percentile(m_Position, 0.95),
                    m_Position.empty() ? 0.0 : *std::max_element(m_Position.begin(), m_Position.end()),
                    percentile(m_Heading, 0.95));
    }
};

// A matcher that matches nothing: the worker publishes the engine alone.
class NoMatch : public IMapMatch {
public:
    void loadState(const Positioning::MapMatchState&) override {}
    void reset() override {}
    void mapMatch(const Positioning::DeadReckoning& dr, Positioning::MapMatched& out, MapFeedback&) override {
        *out.mutable_position() = dr.position();
        out.set_heading(dr.heading());
    }
    Positioning::MapMatchState getState() override { return Positioning::MapMatchState(); }
    void resetOnDbUpdate() override {}
    void setGps(Sensors::Gps&) override {}
    bool forceLinkPosition(const Positioning::LinkPosition&) override { return false; }
    void setLaneChange(const Sensors::LaneChange&) override {}
    void setEtcData(const Sensors::EtcData&) override {}
};

struct Outage {
    uint32_t m_From;
    uint32_t m_Until;
};

// One run of a drive through a worker; matching or not.
struct Run {
    Errors m_Matched;      // the published (matched) position and heading
    Errors m_Dr;           // the dead-reckoning part of the result
    Errors m_ClearMatched; // clear sky only
    Errors m_ClearDr;
    size_t m_Counted = 0;
    size_t m_Right = 0;
    std::vector<double> m_OutageShares;  // per outage, percent, of the matched position
    std::vector<double> m_OutageSharesDr;
    int m_Results = 0;
    double m_Minutes = 0.0;
    double m_Kilometres = 0.0;
    Positioning::Calibration m_Learned;  // at the end
};

struct Truth {
    uint32_t m_Ms;
    ze::nav::geo::Wgs84 m_Position;
    double m_Heading;
    ze::test::Route::Leg m_Leg;
    size_t m_LegIndex;
    double m_Travelled;
};

}  // namespace

namespace {

std::vector<Outage> outagesOf(const Drive& d, uint32_t startMs, uint32_t endMs) {
    std::vector<Outage> outages;
    if (d.m_OutageEvery <= 0.0) {
        return outages;
    }
    for (double s = d.m_OutagesFrom; startMs + (s + 60.0) * 1000.0 < endMs; s += d.m_OutageEvery) {
        const uint32_t from = startMs + static_cast<uint32_t>(s * 1000.0);
        outages.push_back({from, from + 60000});
    }
    return outages;
}

ze::test::DriveSettings settingsOf(const Drive& d, const std::vector<Outage>& outages) {
    ze::test::DriveSettings s = ze::test::WorkerHarness::uncalibratedCar(d.m_Speed);
    for (const Outage& o : outages) {
        s.m_Outages.emplace_back(o.m_From, o.m_Until);
    }
    return s;
}

bool inOutage(const std::vector<Outage>& outages, uint32_t ms, uint32_t settle) {
    for (const Outage& o : outages) {
        if (ms >= o.m_From && ms < o.m_Until + settle) {
            return true;
        }
    }
    return false;
}

Run runDrive(const Drive& d, bool matching, Errors* gnss, Errors* clearGnss) {
    const ze::test::SyntheticLayout& layout = ze::test::WorkerHarness::layout();
    std::vector<Outage> outages;
    {
        ze::test::GridDrive probe(layout, d.m_Crossings, settingsOf(d, {}));
        outages = outagesOf(d, probe.startMs(), probe.endMs());
    }
    ze::test::GridDrive drive(layout, d.m_Crossings, settingsOf(d, outages));

    std::vector<Positioning::PosResult> results;
    const auto tap = ze::test::ResultTap::install([&](const Positioning::PosResult& r) { results.push_back(r); });

    ze::test::WorkerHarness harness;
    harness.configure(ze::test::WorkerHarness::standardConfiguration());
    if (!matching) {
        harness.options().matcher = [](ILocalMap&) { return std::make_unique<NoMatch>(); };
    }
    const std::shared_ptr<PositioningWorker> worker = harness.create();
    if (!worker) {
        std::fprintf(stderr, "no worker: %s\n", harness.error().c_str());
        std::exit(1);
    }

    Run run;
    std::vector<Truth> truths;
    std::vector<Positioning::PosResult> kept;
    ze::test::DriveReplay replay(drive, *worker, [&](const std::vector<Positioning::SensorData>& samples) {
        for (const Positioning::SensorData& s : samples) {
            ze::test::deliver(s, *worker);
        }
    });
    replay.runUntil(drive.endMs(), [&](uint32_t, uint32_t) {
        for (const Positioning::PosResult& r : results) {
            const uint32_t ms = r.dead_reckoning().header().timestamp();
            Truth t{ms, drive.truePosition(ms), drive.state(ms).m_Heading, drive.legAt(ms), drive.legIndex(),
                    drive.travelled(ms)};
            truths.push_back(t);
            kept.push_back(r);
        }
        results.clear();
    });
    ze::base::log::LogHelper::setMessageLogger(boost::make_shared<ze::test::RecordingLogger>());
    run.m_Learned = worker->getDeadReckoningState().calibration();
    run.m_Results = static_cast<int>(kept.size());
    run.m_Minutes = (drive.endMs() - drive.startMs()) / 60000.0;
    run.m_Kilometres = drive.travelled(drive.endMs()) / 1000.0;

    for (size_t i = 0; i < kept.size(); ++i) {
        const Positioning::PosResult& r = kept[i];
        const Truth& t = truths[i];
        if (t.m_Travelled < kAcquisitionMetres) {
            continue;
        }
        const ze::nav::geo::Wgs84 matched = BaseConverter::fromPosition(r.map_matched().position());
        const ze::nav::geo::Wgs84 dr = BaseConverter::fromPosition(r.dead_reckoning().position());
        const double matchedError = matched.distance(t.m_Position);
        const double drError = dr.distance(t.m_Position);
        const double matchedHeading = ze::nav::geo::angleDifference(r.map_matched().heading(), t.m_Heading);
        const double drHeading = ze::nav::geo::angleDifference(r.dead_reckoning().heading(), t.m_Heading);
        run.m_Matched.add(matchedError, matchedHeading);
        run.m_Dr.add(drError, drHeading);
        if (!inOutage(outages, t.m_Ms, kOutageSettleMs)) {
            run.m_ClearMatched.add(matchedError, matchedHeading);
            run.m_ClearDr.add(drError, drHeading);
        }
        if (t.m_Leg.m_OnRoad) {
            ++run.m_Counted;
            const auto names = [&](const ze::test::Route::Leg& leg) {
                const Positioning::MapMatched& m = r.map_matched();
                return m.match_mode() == MapMatchModeManager::kOnRoad && m.link_positions_size() > 0 &&
                       m.link_positions(0).link_id() == leg.m_Link.m_Id &&
                       m.link_positions(0).link_direction() == leg.m_Link.m_Direction;
            };
            const bool before = i > 0 && truths[i - 1].m_LegIndex != t.m_LegIndex && names(truths[i - 1].m_Leg);
            const bool after =
                i + 1 < kept.size() && truths[i + 1].m_LegIndex != t.m_LegIndex && names(truths[i + 1].m_Leg);
            if (names(t.m_Leg) || before || after) {
                ++run.m_Right;
            }
        }
    }
    for (const Outage& o : outages) {
        // The last result of the outage.
        for (size_t i = kept.size(); i-- > 0;) {
            if (truths[i].m_Ms < o.m_Until) {
                const double driven = truths[i].m_Travelled - drive.travelled(o.m_From);
                const Positioning::PosResult& r = kept[i];
                run.m_OutageShares.push_back(
                    100.0 * BaseConverter::fromPosition(r.map_matched().position()).distance(truths[i].m_Position) /
                    driven);
                run.m_OutageSharesDr.push_back(
                    100.0 * BaseConverter::fromPosition(r.dead_reckoning().position()).distance(truths[i].m_Position) /
                    driven);
                break;
            }
        }
    }
    if (gnss != nullptr) {
        for (const Sensors::Gps& fix : drive.fixes()) {
            const uint32_t at = fix.gps_base().fix_timestamp();
            if (drive.travelled(at) < kAcquisitionMetres) {
                continue;
            }
            const double error = BaseConverter::fromPosition(fix.gps_base().position()).distance(drive.truePosition(at));
            const double heading = ze::nav::geo::angleDifference(fix.gps_base().heading(), drive.state(at).m_Heading);
            gnss->add(error, heading);
            if (!inOutage(outages, fix.header().timestamp(), kOutageSettleMs)) {
                clearGnss->add(error, heading);
            }
        }
    }
    return run;
}

void printShares(const char* what, const std::vector<double>& shares) {
    if (shares.empty()) {
        return;
    }
    std::printf("    outage drift, %-14s", what);
    for (const double s : shares) {
        std::printf(" %5.2f", s);
    }
    std::vector<double> sorted = shares;
    std::sort(sorted.begin(), sorted.end());
    std::printf("   (median %.2f, worst %.2f) %% of the distance driven\n", percentile(sorted, 0.5), sorted.back());
}

}  // namespace

int main(int argc, char** argv) {
    // The default levels (debug on) as deployed; nothing to standard output.
    ze::test::LogRecording recording;
    ze::base::log::LogHelper::setOutput(ze::base::log::LogHelper::getOutput() & ~ze::base::log::kMaskConsole);

    const std::vector<Drive> drives = {
        {"loop-clear", ze::test::WorkerHarness::loopRoute(1), 50 * kKmh, 0.0, 0.0},
        {"town-clear", ze::test::WorkerHarness::townRoute(1), 40 * kKmh, 0.0, 0.0},
        {"loop-outages", ze::test::WorkerHarness::loopRoute(2), 50 * kKmh, 600.0, 120.0},
        {"town-outages", ze::test::WorkerHarness::townRoute(2), 40 * kKmh, 600.0, 120.0},
    };
    std::printf("positioning worker on the synthetic grid (%d x %d crossings %.0f m apart); errors in m and "
                "degrees\n",
                ze::test::WorkerHarness::layout().m_Crossings, ze::test::WorkerHarness::layout().m_Crossings,
                ze::test::WorkerHarness::layout().m_Spacing);
    for (const Drive& d : drives) {
        bool wanted = argc <= 1;
        for (int i = 1; i < argc; ++i) {
            wanted = wanted || std::strcmp(argv[i], d.m_Name) == 0;
        }
        if (!wanted) {
            continue;
        }
        Errors gnss;
        Errors clearGnss;
        const Run matched = runDrive(d, true, &gnss, &clearGnss);
        const Run alone = runDrive(d, false, nullptr, nullptr);
        std::printf("\n%s: %.1f km in %.1f min at %.0f km/h, %zu outages of 60 s, %d results\n", d.m_Name,
                    matched.m_Kilometres, matched.m_Minutes, d.m_Speed * 3.6, matched.m_OutageShares.size(),
                    matched.m_Results);
        std::printf("    %-26s %6s  %6s  %6s  %6s   %6s\n", "", "n", "p50", "p95", "max", "hdg p95");
        matched.m_Matched.print("matched result");
        matched.m_Dr.print("its dead reckoning");
        alone.m_Dr.print("engine alone");
        gnss.print("raw GNSS");
        if (!matched.m_OutageShares.empty()) {
            std::printf("    clear sky:\n");
            matched.m_ClearMatched.print("matched result");
            matched.m_ClearDr.print("its dead reckoning");
            alone.m_ClearDr.print("engine alone");
            clearGnss.print("raw GNSS");
        }
        std::printf("    matched link: %zu of %zu on-road results (%.2f %%)\n", matched.m_Right, matched.m_Counted,
                    matched.m_Counted == 0 ? 0.0 : 100.0 * matched.m_Right / matched.m_Counted);
        printShares("matched", matched.m_OutageShares);
        printShares("its DR", matched.m_OutageSharesDr);
        printShares("engine alone", alone.m_OutageSharesDr);
        std::printf("    learned: gyroscope scale %.4f, bias %.4f deg/s, wheel scale %.4f (engine alone: %.4f, %.4f, "
                    "%.4f)\n",
                    matched.m_Learned.gyro_scale(), matched.m_Learned.gyro_bias(), matched.m_Learned.wheel_scale(),
                    alone.m_Learned.gyro_scale(), alone.m_Learned.gyro_bias(), alone.m_Learned.wheel_scale());
    }
    return 0;
}
