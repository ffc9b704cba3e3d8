// The local map fed by a source that answers on a thread of its own, as the
// local-map service client does, and driven from further threads the way the
// map matcher and the worker drive it.
#include "LocalMap/LocalMapImpl.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test/LocalMapFakes.h"
#include "test/LogRecording.h"
#include "test/Wgs84At.h"

using namespace ze::funit::positioning;
using ze::nav::geo::Wgs84;
using ze::test::at;
using ze::test::MapRequest;

namespace {

const Wgs84 kSouthWest = at(13.40, 52.50);
constexpr int kGrid = 20;            // crossings per side
constexpr double kSpacing = 100.0;   // metres
constexpr uint64_t kFirstDb = 1000;  // ids of the first database
constexpr uint64_t kSecondDb = 100000;

Wgs84 gridPoint(double east, double north) {
    Wgs84 p = kSouthWest;
    p.moveBy(east, north);
    return p;
}

class LocalMapAsyncTest : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        m_Store.setFingerprint("db-1");
        ze::test::addGridNetwork(m_Store, kSouthWest, kGrid, kSpacing, kFirstDb);
    }

    ze::test::MapStore m_Store;
    ze::test::CountingDbHook m_Hook;
};

}  // namespace

TEST_F(LocalMapAsyncTest, AnswersArriveLater) {
    auto source = boost::make_shared<ze::test::AsyncMapSource>(m_Store);
    LocalMapImpl localMap(500, 300, source, LocalMap::LocalMapState(), &m_Hook, "");
    source->waitIdle();
    EXPECT_EQ(m_Hook.changes(), 1);  // "unknown" -> "db-1", told on the source's thread
    EXPECT_EQ(localMap.getDbFingerprint(), "db-1");

    const Wgs84 centre = gridPoint(1000, 1000);
    localMap.update(centre, ILocalMap::kUpdateAll);
    // Only asked so far.
    EXPECT_EQ(source->requestsOf(MapRequest::LinkIds).size(), 1u);
    source->waitIdle();
    EXPECT_GT(localMap.getLinkCount(), 0u);
    EXPECT_GT(localMap.getAreaCount(), 0u);
    EXPECT_GT(localMap.getPoiCount(), 0u);
    // The id answers were followed up from the source's thread, under the
    // sessions it numbered.
    EXPECT_EQ(source->requestsOf(MapRequest::Links).size(), 1u);
    int linkAnswers = 0;
    for (const std::string& text : m_Recorder->textsOf("ze::funit::positioning::LocalMapImpl")) {
        if (text.rfind("responseLinks session:", 0) == 0) {
            ++linkAnswers;
            EXPECT_NE(text.rfind("responseLinks session:0 ", 0), 0u) << text;
        }
    }
    EXPECT_EQ(linkAnswers, 1);

    // Neighbours of a link at the edge of what is held come later too.
    std::vector<LocalMap::LinkId> ids;
    localMap.getLinkIdsInArea(centre, 500.0, ids);
    ASSERT_FALSE(ids.empty());
    const size_t before = localMap.getLinkCount();
    for (const LocalMap::LinkId& id : ids) {
        ASSERT_TRUE(localMap.getLink(id));
    }
    source->waitIdle();
    EXPECT_GT(localMap.getLinkCount(), before);

    // Off-map answers come back the same way.
    m_Store.setOffMap(true);
    localMap.testOffMap();
    source->waitIdle();
    EXPECT_TRUE(localMap.isOffMap());

    // State taken, and restored with the same fingerprint: no change.
    const LocalMap::LocalMapState state = localMap.getState();
    EXPECT_GT(state.links_size(), 0);
    auto second = boost::make_shared<ze::test::AsyncMapSource>(m_Store);
    LocalMapImpl restored(500, 300, second, state, &m_Hook, "");
    second->waitIdle();
    EXPECT_EQ(m_Hook.changes(), 1);
    EXPECT_EQ(restored.getLinkCount(), static_cast<size_t>(state.links_size()));
}

TEST_F(LocalMapAsyncTest, ASourceThatConnectsLateStillFillsTheMap) {
    auto source = boost::make_shared<ze::test::AsyncMapSource>(m_Store, false);
    LocalMapImpl localMap(500, 300, source, LocalMap::LocalMapState(), &m_Hook, "");
    const Wgs84 centre = gridPoint(1000, 1000);
    localMap.update(centre, ILocalMap::kUpdateAll);  // asked into the void
    source->waitIdle();
    EXPECT_EQ(localMap.getLinkCount(), 0u);

    source->connect();
    source->waitIdle();
    EXPECT_EQ(m_Hook.changes(), 1);
    // Standing still: the fingerprint answer makes the next update ask again.
    localMap.update(centre, ILocalMap::kUpdateAll);
    source->waitIdle();
    EXPECT_GT(localMap.getLinkCount(), 0u);
    EXPECT_GT(localMap.getAreaCount(), 0u);
}

TEST_F(LocalMapAsyncTest, MatcherWorkerAndSourceThreadsTogether) {
    auto source = boost::make_shared<ze::test::AsyncMapSource>(m_Store);
    // The worker's hook notes the change under the worker's lock, which its
    // step holds while it drives the matcher and so the local map: were the
    // hook called under the local map's lock, ThreadSanitizer would report
    // the inverted lock order.
    std::mutex workerMutex;
    struct WorkerHook : IDbChangedHook {
        explicit WorkerHook(std::mutex& mutex) : m_Mutex(mutex) {}
        void dbChanged() override {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Requested = true;
        }
        std::mutex& m_Mutex;
        std::atomic<bool> m_Requested{false};
    } hook(workerMutex);
    LocalMapImpl localMap(500, 300, source, LocalMap::LocalMapState(), &hook, "");
    source->waitIdle();
    ASSERT_TRUE(hook.m_Requested.exchange(false));

    constexpr int kSteps = 3000;
    std::atomic<int> step{0};
    std::atomic<bool> changedDatabase{false};
    std::atomic<int> resets{0};
    // The matcher: drives east and back along a row of the grid, looking at
    // what it finds as a map matcher does.
    std::thread matcher([&] {
        for (int i = 0; i < kSteps; ++i) {
            const double along = (i % 1000) < 500 ? (i % 500) * 3.8 : (500 - i % 500) * 3.8;
            const Wgs84 position = gridPoint(along, 1000.0 + 2.0);
            std::unique_lock<std::mutex> workerLock(workerMutex);
            if (hook.m_Requested.exchange(false)) {
                localMap.clearLocalMap();
                ++resets;
            }
            localMap.update(position, ILocalMap::kUpdateAll);
            std::vector<LocalMap::LinkId> ids;
            localMap.getLinkIdsInArea(position, 60.0, ids);
            for (const LocalMap::LinkId& id : ids) {
                if (const boost::shared_ptr<ILink> link = localMap.getLink(id)) {
                    Wgs84 nearest;
                    double offset = 0, lateral = 0, distance = 0;
                    link->project(position, 90.0, nearest, offset, lateral, distance, 0, 0.0);
                }
            }
            (void)localMap.isNearPoi(position, 50.0);
            (void)localMap.isInArea(position, 62);
            std::vector<LocalMap::AreaId> areas;
            localMap.getAreaIdsInArea(position, 60.0, areas);
            workerLock.unlock();
            step = i;
            if (i == kSteps / 2) {
                // The database changes while the matcher is under way.
                while (!changedDatabase) {
                    std::this_thread::yield();
                }
            }
        }
    });
    // The worker: saves the state and reads the fingerprint now and then; in
    // the middle the database behind the source changes.
    std::thread worker([&] {
        while (step < kSteps - 1) {
            (void)localMap.getState();
            (void)localMap.getDbFingerprint();
            (void)localMap.isOffMap();
            if (!changedDatabase && step >= kSteps / 2) {
                m_Store.clear();
                m_Store.setFingerprint("db-2");
                ze::test::addGridNetwork(m_Store, kSouthWest, kGrid, kSpacing, kSecondDb);
                localMap.requestDbFingerprint();
                changedDatabase = true;
            }
            std::this_thread::yield();
        }
    });
    matcher.join();
    worker.join();
    source->waitIdle();
    ASSERT_TRUE(changedDatabase);
    EXPECT_EQ(localMap.getDbFingerprint(), "db-2");
    // The change was noted; if the matcher had finished before acting on it,
    // the worker's next step does.
    if (hook.m_Requested.exchange(false)) {
        localMap.clearLocalMap();
        ++resets;
    }
    EXPECT_EQ(resets, 1);
    const Wgs84 last = gridPoint(500.0, 1002.0);
    localMap.update(last, ILocalMap::kUpdateAll);
    source->waitIdle();
    // Only the new database's links are held.
    std::vector<LocalMap::LinkId> ids;
    localMap.getLinkIdsInArea(last, 5000.0, ids);
    ASSERT_FALSE(ids.empty());
    for (const LocalMap::LinkId& id : ids) {
        EXPECT_GE(id.id(), kSecondDb);
    }
}
