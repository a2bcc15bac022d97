// When plugin-host --watch loads a replaced library: only once the file has
// stayed the same for the quiet period, and once per new version. Driven
// with made-up times and file stamps: no clock, no file.
#include "host/devhost/library_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace Korvo::Host::Dev {
namespace {

using namespace std::chrono_literals;
using Stamp = LibraryWatch::Stamp;

// kLoaded is what the watch starts with as the version already loaded. kRenamedIn differs from
// kWritten only in its last field, and the case using it still expects a load.
const Stamp kLoaded{true, 100, 1, 7};
const Stamp kHalfWritten{true, 40, 2, 7};
const Stamp kWritten{true, 120, 3, 7};
const Stamp kRenamedIn{true, 120, 3, 8};
// A default-constructed stamp, used for a file that is not there.
const Stamp kGone{};

// One observation: its offset from the start, the stamp seen then, and whether Observe should
// report a load.
struct Step {
    std::chrono::milliseconds at;
    Stamp stamp;
    bool load;
};
struct WatchCase {
    const char* what;
    std::vector<Step> steps;
};

// The quiet period runs from the first time a stamp is seen: kWritten first seen at 250ms loads at
// 550ms, not at 500ms. A load happens once per stamp, which is why the call at 900ms in the one-go
// case is false. Going back to kLoaded never loads.
TEST(LibraryWatchTest, LoadsOnceANewVersionHasStoppedChanging) {
    const std::vector<WatchCase> cases = {
        {"unchanged", {{0ms, kLoaded, false}, {1000ms, kLoaded, false}}},
        {"written in one go",
         {{0ms, kWritten, false}, {299ms, kWritten, false}, {300ms, kWritten, true}, {900ms, kWritten, false}}},
        {"still being written",
         {{0ms, kHalfWritten, false}, {250ms, kWritten, false}, {500ms, kWritten, false}, {550ms, kWritten, true}}},
        {"removed, then written anew",
         {{0ms, kGone, false}, {400ms, kGone, false}, {500ms, kWritten, false}, {800ms, kWritten, true}}},
        {"removed for good", {{0ms, kGone, false}, {5000ms, kGone, false}}},
        {"put back as it was", {{0ms, kHalfWritten, false}, {100ms, kLoaded, false}, {1000ms, kLoaded, false}}},
        {"same size and time, another file", {{0ms, kRenamedIn, false}, {300ms, kRenamedIn, true}}},
        {"a second build after the first",
         {{0ms, kWritten, false},
          {300ms, kWritten, true},
          {400ms, kRenamedIn, false},
          {700ms, kRenamedIn, true}}},
    };
    for (const WatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The 300ms quiet period matches the case timings; Observe is given the stamps directly,
        // so the path is not read.
        LibraryWatch watch("unused", 300ms, kLoaded);
        // Only differences between times matter, so a default time point serves as the start.
        const auto start = LibraryWatch::Clock::time_point{};
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.at.count());
            EXPECT_EQ(watch.Observe(start + step.at, step.stamp), step.load);
        }
    }
}

}  // namespace
}  // namespace Korvo::Host::Dev
