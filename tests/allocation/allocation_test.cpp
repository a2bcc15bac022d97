/*
 * Tests three allocation layers and the counters behind them. AccountingTest connects
 * AccountingRoutines to an AllocationCounters owned by the fixture and reads snapshots through
 * ReadCounters, so each case starts from zero and sees only its own calls. CheckingTest creates
 * checking states that all share one set of counters. Each state reports a misuse to a recording
 * function instead of stopping, and TearDown deletes them. The process-layer tests read
 * ProcessCounters before and after a call and compare the differences, because the rest of the
 * process counts into the same counters.
 */
#include "sdk/allocation/allocation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sdk/records/memory_stats.h"
#include "sdk/platform/platform.h"

namespace Korvo::Memory {
namespace {

// Each case counts into its own counters through the same routines the
// process-wide layer uses.
class AccountingTest : public ::testing::Test {
protected:
    // Declared before r_, so it already exists when r_'s initializer takes its address.
    AllocationCounters counters_;
    AllocationRoutines r_ = AccountingRoutines(&counters_);

    MemoryStats Stats() const { return ReadCounters(counters_); }
};

TEST_F(AccountingTest, FreshCountersCopyAsZeros) {
    PluginMemoryStats out;
    // Filled with 0xFF so that any field CopyMemoryStats leaves unwritten differs from the zeroed
    // record it is compared with.
    std::memset(&out, 0xFF, sizeof(out));
    CopyMemoryStats(counters_, &out);
    PluginMemoryStats zero{};
    EXPECT_EQ(std::memcmp(&out, &zero, sizeof(out)), 0);
}

TEST_F(AccountingTest, AllocateAndFreeCountUsableSizes) {
    void* block = r_.allocate(r_.context, 10);
    // The accounting routines count the platform's usable size, which may exceed the 10 bytes
    // asked for, so the expected totals are read from the block itself.
    size_t usable = Platform::UsableSize(block);
    EXPECT_GE(usable, 10u);
    EXPECT_EQ(Stats().bytesAllocated, usable);
    EXPECT_EQ(Stats().allocations, 1u);
    r_.free(r_.context, block);
    EXPECT_EQ(Stats().bytesFreed, usable);
    EXPECT_EQ(Stats().frees, 1u);
    // Freeing null is accepted and not counted, so frees stays at 1.
    r_.free(r_.context, nullptr);
    EXPECT_EQ(Stats().frees, 1u);
}

TEST_F(AccountingTest, FailedAllocationIsCountedWithNoBytes) {
    // This request cannot be met; the attempt still counts as an allocation but adds no bytes.
    void* block = r_.allocate(r_.context, SIZE_MAX - 64);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(Stats().allocations, 1u);
    EXPECT_EQ(Stats().bytesAllocated, 0u);
}

TEST_F(AccountingTest, ReallocateCountsOneFreeAndOneAllocation) {
    void* block = r_.allocate(r_.context, 16);
    size_t first = Platform::UsableSize(block);
    // Growing counts as freeing the old block (first bytes) and allocating the new one (second
    // bytes), so bytesAllocated ends up holding both sizes.
    block = r_.reallocate(r_.context, block, 4000);
    size_t second = Platform::UsableSize(block);
    EXPECT_EQ(Stats().allocations, 2u);
    EXPECT_EQ(Stats().frees, 1u);
    EXPECT_EQ(Stats().bytesFreed, first);
    EXPECT_EQ(Stats().bytesAllocated, first + second);
    r_.free(r_.context, block);

    // From null: the old block counts as a free of 0 bytes.
    void* fresh = r_.reallocate(r_.context, nullptr, 8);
    // The three frees are the one inside the growing reallocate, the explicit free of block, and
    // the one counted for this reallocate from null.
    EXPECT_EQ(Stats().frees, 3u);
    r_.free(r_.context, fresh);
}

TEST_F(AccountingTest, DuplicateCountsOneAllocation) {
    char* copy = r_.duplicate(r_.context, "hello");
    EXPECT_STREQ(copy, "hello");
    EXPECT_EQ(Stats().allocations, 1u);
    // The six bytes "hello" needs are counted as the copy's usable size, the same as any other
    // allocation.
    EXPECT_EQ(Stats().bytesAllocated, Platform::UsableSize(copy));
    r_.free(r_.context, copy);
}

TEST_F(AccountingTest, PeakPairRemembersTheHighestInUse) {
    void* a = r_.allocate(r_.context, 1000);
    void* b = r_.allocate(r_.context, 2000);
    // Bytes in use peak here, with a and b both live; after a is freed, c's few bytes keep the
    // total below this, so the peak and its count of 2 stay put.
    uint64_t peak = Platform::UsableSize(a) + Platform::UsableSize(b);
    r_.free(r_.context, a);
    void* c = r_.allocate(r_.context, 8);
    EXPECT_EQ(Stats().peakBytesInUse, peak);
    EXPECT_EQ(Stats().allocationsAtPeak, 2u);
    r_.free(r_.context, b);
    r_.free(r_.context, c);
    // Freeing everything lowers the bytes in use but never the recorded peak.
    EXPECT_EQ(Stats().peakBytesInUse, peak);
}

TEST_F(AccountingTest, ConcurrentUpdatesLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < kRounds; ++i) {
                // Sizes cycle from 24 to 72 bytes in steps of 8; each round counts two allocations
                // and two frees, because the reallocate counts one of each.
                void* block = r_.allocate(r_.context, 24 + (i % 7) * 8);
                block = r_.reallocate(r_.context, block, 100);
                r_.free(r_.context, block);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    MemoryStats stats = Stats();
    // 4 threads times 2000 rounds times 2 gives 16000 of each, which holds only if no concurrent
    // update is lost.
    EXPECT_EQ(stats.allocations, uint64_t{kThreads} * kRounds * 2);
    EXPECT_EQ(stats.frees, uint64_t{kThreads} * kRounds * 2);
    EXPECT_EQ(stats.bytesAllocated, stats.bytesFreed);
    EXPECT_GT(stats.peakBytesInUse, 0u);
}

// ---- the checking routines, each misuse reported to a recording report
// (which returns, so the test goes on) instead of ending the process.

std::vector<std::string> gMisuses;
// Records the message and returns, so the checking routines carry on after a report and each case
// can finish its calls.
void RecordMisuse(const char* message) { gMisuses.emplace_back(message); }
class CheckingTest : public ::testing::Test {
protected:
    AllocationRoutines Checking(size_t quarantineBytes) {
        // Every state counts into the fixture's counters and is kept in states so that TearDown
        // can delete it.
        states.push_back(NewCheckingState(&counters, quarantineBytes, &RecordMisuse));
        return CheckingRoutines(states.back());
    }
    void SetUp() override { gMisuses.clear(); }
    void TearDown() override {
        for (CheckingState* state : states) DeleteCheckingState(state);
    }

    AllocationCounters counters;
    std::vector<CheckingState*> states;
};

TEST_F(CheckingTest, EachMisuseIsReportedWithTheBlocksSize) {
    struct Case {
        const char* what;
        void (*misuse)(const AllocationRoutines& r);
        const char* report;
    };
    const Case cases[] = {
        {"freed twice",
         [](const AllocationRoutines& r) {
             void* block = r.allocate(r.context, 24);
             r.free(r.context, block);
             r.free(r.context, block);
         },
         "a block freed twice (a block of 24 bytes)"},
        {"written past its end",
         [](const AllocationRoutines& r) {
             auto* block = static_cast<char*>(r.allocate(r.context, 10));
             // Index 10 is one byte past a 10-byte block; the free that follows is where this case
             // expects the write to be reported.
             block[10] = 'x';
             r.free(r.context, block);
         },
         "a write past the end of a block (a block of 10 bytes)"},
        {"written after its free, found as it leaves the quarantine",
         [](const AllocationRoutines& r) {
             auto* block = static_cast<char*>(r.allocate(r.context, 8));
             r.free(r.context, block);
             block[3] = 'x';
             // A 64-byte block is larger than the 32-byte quarantine passed below, so freeing it
             // pushes the 8-byte block out, and the write at index 3 is reported at that point.
             r.free(r.context, r.allocate(r.context, 64));
         },
         "a write to a block after it was freed (a block of 8 bytes)"},
        {"reallocated after its free",
         [](const AllocationRoutines& r) {
             void* block = r.allocate(r.context, 16);
             r.free(r.context, block);
             // Reallocating a freed block returns null and is reported with the same wording as a
             // second free.
             EXPECT_EQ(r.reallocate(r.context, block, 32), nullptr);
         },
         "a block freed twice (a block of 16 bytes)"},
        {"never handed out",
         [](const AllocationRoutines& r) {
             alignas(16) static char foreign[64] = {};
             // Static, aligned and zeroed storage; the pointer sits 32 bytes in, so the bytes in
             // front of it lie inside the array and are zero.
             r.free(r.context, foreign + 32);
         },
         "a free of memory this allocator did not hand out, or whose header was overwritten"},
    };
    for (const Case& c : cases) {
        gMisuses.clear();
        // Each case gets a fresh state with a 32-byte quarantine.
        c.misuse(Checking(32));
        // Each case must produce exactly one report, with the wording and size listed above.
        EXPECT_EQ(gMisuses, std::vector<std::string>{c.report}) << c.what;
    }
}

TEST_F(CheckingTest, CleanUseReportsNothingAndCountsRequestedSizes) {
    // The 1 MiB quarantine is far larger than the few blocks this test frees.
    const AllocationRoutines r = Checking(size_t{1} << 20);
    auto* block = static_cast<char*>(r.allocate(r.context, 5));
    std::memcpy(block, "abcd", 5);
    block = static_cast<char*>(r.reallocate(r.context, block, 100));
    EXPECT_STREQ(block, "abcd");
    // Unlike the accounting routines, the checking routines report and count the requested size:
    // 100 here, not the platform's usable size.
    EXPECT_EQ(r.usableSize(r.context, block), 100u);
    char* copy = r.duplicate(r.context, "xyz");
    EXPECT_STREQ(copy, "xyz");
    r.free(r.context, copy);
    r.free(r.context, block);
    EXPECT_TRUE(gMisuses.empty());
    const MemoryStats stats = ReadCounters(counters);
    // Three allocations (allocate, reallocate, duplicate) and three frees (the reallocate's
    // release of the 5-byte block, then copy, then block); the bytes are 5, 100, and 4 for "xyz"
    // with its NUL.
    EXPECT_EQ(stats.allocations, 3u);
    EXPECT_EQ(stats.frees, 3u);
    EXPECT_EQ(stats.bytesAllocated, 5u + 100u + 4u);
    EXPECT_EQ(stats.bytesFreed, stats.bytesAllocated);
}

TEST(ProcessLayerTest, OperatorNewIsCounted) {
    // Other code may allocate between the two reads, so only a lower bound on the difference is
    // checked.
    uint64_t before = ReadCounters(ProcessCounters()).allocations;
    auto* numbers = new std::vector<int>(100);
    uint64_t after = ReadCounters(ProcessCounters()).allocations;
    EXPECT_GE(after - before, 2u);  // the vector object and its elements
    delete numbers;
}

TEST(ProcessLayerTest, GrowingFromNothingCountsNoFree) {
    MemoryStats before = ReadCounters(ProcessCounters());
    // The accounting routines count a zero-byte free for a reallocate from null, but the process
    // layer's Reallocate counts none.
    void* block = Reallocate(nullptr, 64);
    MemoryStats after = ReadCounters(ProcessCounters());
    EXPECT_EQ(after.allocations - before.allocations, 1u);
    EXPECT_EQ(after.frees, before.frees);
    Free(block);
}

TEST(ProcessLayerTest, CopyWritesTrailingZeros) {
    PluginMemoryStats out;
    std::memset(&out, 0xFF, sizeof(out));
    CopyMemoryStats(&out);
    EXPECT_EQ(out.reserved0, 0u);
    EXPECT_EQ(out.reserved1, 0u);
    // The process has allocated by this point, so the copied count is above zero.
    EXPECT_GT(out.allocations, 0u);
}

}  // namespace
}  // namespace Korvo::Memory
