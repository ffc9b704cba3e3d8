// The statistic records of the memory accounting: their text form, the
// counters' record and the parsing of the C library's heap report. The
// allocation functions themselves are tested in AllocationExportsTest.cpp.
#include <gtest/gtest.h>
#include <malloc.h>

#include <limits>
#include <sstream>
#include <string>

#include "memory/AllocStatistic.h"
#include "memory/AllocStatisticLog.pb.h"
#include "memory/GlobalAlloc_GLibC.h"
#include "test/ChildProcess.h"

using namespace ze::base::memory;
using NAllocStatisticLog::AllocStatisticBuffer;

namespace {

// Returns the printed text; the answer of printStatistic goes to `wrote` when the caller passes a
// pointer, since text and answer can disagree (see the "only the kind" case).
std::string textOf(const AllocStatisticBuffer& buffer, bool* wrote = nullptr) {
    std::ostringstream out;
    const bool result = printStatistic(out, buffer);
    if (wrote != nullptr) {
        *wrote = result;
    }
    return out.str();
}

}  // namespace

TEST(AllocStatistic, TheRecordOfTenAllocationsAndThreeReleases) {
    AllocStatistic statistic;
    NAllocStatisticLog::AllocStatisticBuffer empty;
    // With nothing counted, fill answers false and leaves seq unset, yet it still uses up a
    // sequence number. The first successful fill below therefore gets 2.
    EXPECT_FALSE(statistic.fill(empty, "nothing yet"));
    EXPECT_FALSE(empty.has_seq());

    // Nothing is really allocated: the array just supplies ten distinct addresses that are not
    // null.
    int blocks[10];
    for (int i = 0; i < 10; ++i) {
        // Nine times 123 plus 127 makes 1234 bytes.
        statistic.addAlloc(&blocks[i], i < 9 ? 123 : 127);
    }
    for (int i = 0; i < 3; ++i) {
        // 33 + 33 + 34 makes 100 bytes, so 1234 - 100 = 1134 remain active. The sizes released
        // needn't match those added for the same address.
        statistic.addFree(&blocks[i], i < 2 ? 33 : 34);
    }
    statistic.addAlloc(nullptr, 1000);  // a failed allocation counts nothing
    statistic.addFree(nullptr, 1000);

    AllocStatisticBuffer record;
    // Name and kind come from the caller; fill adds the counters and leaves these two as they are,
    // which the printed text below confirms.
    record.set_name("GlobalAlloc");
    record.set_kind(AllocStatisticBuffer::KIND_ABSOLUTE);
    ASSERT_TRUE(statistic.fill(record, ""));
    EXPECT_EQ(record.seq(), 2u);  // the refused fill took the first number
    // An empty event text leaves the field absent instead of storing an empty string.
    EXPECT_FALSE(record.has_event());
    // The instance is the address of the statistic object, printed as a decimal number.
    const std::string instance = std::to_string(reinterpret_cast<uintptr_t>(&statistic));
    EXPECT_EQ(textOf(record), "Name: GlobalAlloc; Absolute; Instance: " + instance +
                                  "; Seq: 2; Alloc: #10, 1234 bytes; Free: #3, 100 bytes; Active: 1134 bytes; ");
    EXPECT_EQ(statistic.getActive(), 1134u);

    // Filling the same record again replaces its sequence number and now stores the event.
    ASSERT_TRUE(statistic.fill(record, "after start"));
    EXPECT_EQ(record.seq(), 3u);
    EXPECT_EQ(record.event(), "after start");
}

TEST(AllocStatistic, ActiveBytesStayInRange) {
    int block = 0;
    AllocStatistic moreFreed;
    moreFreed.addAlloc(&block, 10);
    // 10 - 30 would wrap to a huge unsigned number; the active count stops at 0, in the getter and
    // in the record.
    moreFreed.addFree(&block, 30);
    EXPECT_EQ(moreFreed.getActive(), 0u);
    AllocStatisticBuffer record;
    ASSERT_TRUE(moreFreed.fill(record, ""));
    EXPECT_EQ(record.active(), 0u);

    AllocStatistic huge;
    huge.addAlloc(&block, std::numeric_limits<uint32_t>::max());
    // The sum is 4294967295 + 2 = 4294967297, which as a 32-bit number would wrap to 1. getActive
    // stays at the 32-bit maximum instead, while the record's active field has 64 bits and carries
    // the full sum.
    huge.addAlloc(&block, 2);
    EXPECT_EQ(huge.getActive(), std::numeric_limits<uint32_t>::max());
    ASSERT_TRUE(huge.fill(record, ""));
    EXPECT_EQ(record.active(), uint64_t{std::numeric_limits<uint32_t>::max()} + 2);
}

TEST(AllocStatistic, TextFormOfSingleFields) {
    struct Case {
        const char* what;
        // Lambdas without captures convert to a plain function pointer, so the table needs no
        // std::function.
        void (*set)(AllocStatisticBuffer&);
        const char* text;
        // The expected answer of printStatistic. A kind alone is printed but doesn't count as
        // content: "Fragment; " comes out and the answer is still false.
        bool wrote;
    };
    const Case cases[] = {
        {"only alloc bytes", [](AllocStatisticBuffer& b) { b.set_alloc_bytes(5); }, "Alloc: 5 bytes; ", true},
        {"only a free count", [](AllocStatisticBuffer& b) { b.set_free_count(7); }, "Free: #7; ", true},
        {"only the kind", [](AllocStatisticBuffer& b) { b.set_kind(AllocStatisticBuffer::KIND_FRAGMENT); },
         "Fragment; ", false},
        {"undefined kind", [](AllocStatisticBuffer& b) { b.set_kind(AllocStatisticBuffer::KIND_UNDEFINED); }, "",
         false},
        {"nothing", [](AllocStatisticBuffer&) {}, "", false},
        {"level, quota, event and max",
         [](AllocStatisticBuffer& b) {
             b.set_level(3);
             b.set_quota(9);
             b.set_event("boot");
             b.set_max(11);
         },
         "Level: 3; Quota: 9 bytes; Event: boot; Max: 11 bytes; ", true},
    };
    for (const Case& c : cases) {
        AllocStatisticBuffer buffer;
        c.set(buffer);
        bool wrote = false;
        EXPECT_EQ(textOf(buffer, &wrote), c.text) << c.what;
        EXPECT_EQ(wrote, c.wrote) << c.what;
    }
}

TEST(MallocInfo, TheTotalsOverAllArenasAreSummed) {
    // The report is a stored file, so the expected totals don't depend on the heap of the running
    // process. The emptiness check below separates a file that wasn't found from a parsing
    // failure.
    const std::string report =
        ze::test::readWholeFile(std::string(ZE_TEST_SOURCE_DIR) + "/data/malloc_info_two_arenas.xml");
    ASSERT_FALSE(report.empty());
    // Both start at 1, so a function that leaves them alone or adds to them can't give the
    // expected totals.
    uint64_t current = 1;
    uint64_t max = 1;
    ASSERT_TRUE(sumMallocInfo(report, current, max));
    // Only the totals below <malloc>, not the figures of each heap; sizes
    // beyond 2 GiB are read whole.
    EXPECT_EQ(current, 267264u);
    EXPECT_EQ(max, 3221558272u);
}

TEST(MallocInfo, ReportsThatAreNotReadableGiveNothing) {
    const struct {
        const char* what;
        const char* report;
        // Says whether the text could be read as XML, not whether totals were found. Well-formed
        // XML without a usable total answers true with both sums 0.
        bool parsed;
    } cases[] = {
        {"not XML", "malloc says no", false},
        {"empty", "", false},
        {"attributes swapped", "<malloc><system size=\"5\" type=\"current\"/></malloc>", true},
        {"negative size", "<malloc><system type=\"current\" size=\"-5\"/></malloc>", true},
        {"unknown type", "<malloc><system type=\"peak\" size=\"5\"/></malloc>", true},
        {"a system element of a heap only", "<malloc><heap><system type=\"max\" size=\"5\"/></heap></malloc>", true},
    };
    for (const auto& c : cases) {
        // Starting from 1 shows that both sums are set to 0 even when the text can't be parsed. In
        // the swapped case the size stands before the type, and such an element adds nothing.
        uint64_t current = 1;
        uint64_t max = 1;
        EXPECT_EQ(sumMallocInfo(c.report, current, max), c.parsed) << c.what;
        EXPECT_EQ(current, 0u) << c.what;
        EXPECT_EQ(max, 0u) << c.what;
    }
}

TEST(MallocInfo, TheHeapReportBecomesARecord) {
    // The C library's report names the heap it manages; the sanitizers bring
    // allocators of their own, which it does not show, and there this test
    // has nothing to check.
    NAllocStatisticLog::AllocStatisticDump dump;
    const bool collected = detail::GlobalAlloc_GLibC::instance().collect(dump);
    // collect answers true exactly when the dump holds at least one record.
    EXPECT_EQ(collected, dump.buffer_size() > 0);
    // Points into `dump`, so it is valid only while that dump lives unchanged. If several records
    // bear the name, the last one is kept.
    const AllocStatisticBuffer* heap = nullptr;
    for (const AllocStatisticBuffer& record : dump.buffer()) {
        if (record.name() == "malloc_info") {
            heap = &record;
        }
    }
    if (heap == nullptr) {
        GTEST_SKIP() << "this build's allocator writes no malloc_info totals";
    }
    EXPECT_EQ(heap->kind(), AllocStatisticBuffer::KIND_ABSOLUTE);
    EXPECT_GT(heap->active(), 0u);
    EXPECT_GE(heap->max(), heap->active());
    // The record is identified by the address of the C library function that its figures come
    // from.
    EXPECT_EQ(heap->instance(), reinterpret_cast<uintptr_t>(&malloc_info));
    const uint32_t seq = heap->seq();
    NAllocStatisticLog::AllocStatisticDump again;
    // Goes into a new dump. The heap record is expected to be the last one there, and its number
    // to be the next after the first; another collect between the two calls would break this.
    ASSERT_TRUE(detail::GlobalAlloc_GLibC::instance().collect(again));
    EXPECT_EQ(again.buffer(again.buffer_size() - 1).seq(), seq + 1);
}
