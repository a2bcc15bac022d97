// PluginTestHost on the tally plug-in: the steps' failures as an author sees
// them, routing as plugin-host routes, host answers and host events, what
// the plug-in sent, and its memory across restarts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "host/testing/plugin_test_host.h"

namespace Korvo::Testing {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;

// Path of the tally plug-in's library, taken from the KORVO_TALLY_LIBRARY macro; a Load given only
// this path reports its entry point as load_tally in its error text.
constexpr const char* kLibrary = KORVO_TALLY_LIBRARY;
// File of host answers that Begin hands to AnswerHostFrom before Start, so the plug-in starts with
// its answers in place.
constexpr const char* kAnswers = KORVO_TALLY_ANSWERS;
// Collection route of the tally API; Put appends a name to it and the list calls GET it bare.
constexpr const char* kCounts = "/tally/v1/counts";

// Each test gets a fresh PluginTestHost in host_, so loads, answers, events and log lines never
// carry over between tests.
class PluginTestHostTest : public ::testing::Test {
protected:
    // Loaded and started with the host's answers.
    void Begin() {
        // ASSERT_* inside a void helper ends only Begin on failure; the calling test goes on, and
        // its later calls fail with the host's own errors. Answers must be given before Start,
        // because the plug-in asks for its limit while starting and otherwise logs a warning.
        ASSERT_TRUE(host_.Load(kLibrary)) << host_.Error();
        ASSERT_TRUE(host_.AnswerHostFrom(kAnswers)) << host_.Error();
        ASSERT_TRUE(host_.Start()) << host_.Error();
    }
    CallResult Put(const std::string& name, int value) {
        // For example, Put("a", 6) sends PUT /tally/v1/counts/a with the body {"value": 6}.
        return host_.Call({"PUT", std::string(kCounts) + "/" + name, R"({"value": )" + std::to_string(value) + "}"});
    }
    std::vector<std::string> EventNames() {
        std::vector<std::string> names;
        for (const Event& event : host_.Events()) names.push_back(event.name);
        return names;
    }

    PluginTestHost host_;
};

// Takes each step out of order: Start before Load, Call before Start, a missing library, a wrong
// entry point, Stop before Start and a second Start. Each one is refused with its own message in
// Error().
TEST_F(PluginTestHostTest, EachStepThatCannotBeTakenSaysWhy) {
    EXPECT_FALSE(host_.Start());
    EXPECT_EQ(host_.Error(), "no plug-in is loaded");
    const CallResult early = host_.Call({"GET", kCounts});
    // A call that never reached the plug-in has status 0 and carries its reason in error, so ok()
    // is false.
    EXPECT_EQ(early.status, 0);
    EXPECT_EQ(early.error, "the plug-in is not started");
    EXPECT_FALSE(early.ok());

    EXPECT_FALSE(host_.Load("/no/such/libvbp-be-tally.so"));
    EXPECT_THAT(host_.Error(), StartsWith("cannot load /no/such/libvbp-be-tally.so through load_tally: "));
    EXPECT_FALSE(host_.Load(kLibrary, "load_something_else"));
    EXPECT_THAT(host_.Error(), HasSubstr("through load_something_else: "));

    // The failed Loads above leave the host usable, and this Load names the entry point
    // explicitly.
    ASSERT_TRUE(host_.Load(kLibrary, "load_tally")) << host_.Error();
    EXPECT_FALSE(host_.Stop());
    EXPECT_EQ(host_.Error(), "the plug-in is not started");
    ASSERT_TRUE(host_.Start()) << host_.Error();
    EXPECT_FALSE(host_.Start());
    EXPECT_EQ(host_.Error(), "the plug-in is already started");
}

TEST_F(PluginTestHostTest, RoutesAsPluginHostDoes) {
    Begin();
    struct Case {
        CallRequest request;
        int status;
        const char* json;
        const char* error;
    };
    // The cases run in order against one plug-in and share its state. apples is set to 3, raised
    // by 2 to 5 by the user ada, read, listed by prefix and finally deleted, so reordering the
    // cases changes what each one expects.
    const Case cases[] = {
        {{"PUT", "/tally/v1/counts/apples", R"({"value": 3})"}, 200, R"({"lastBy":"","name":"apples","value":3})", ""},
        // Header names in any case, as HTTP sends them.
        {{"POST", "/tally/v1/counts/apples/increments", R"({"by": 2})", "application/json", {{"x-TALLY-user", "ada"}}},
         200, R"({"lastBy":"ada","name":"apples","value":5})", ""},
        {{"GET", "/tally/v1/counts/apples"}, 200, R"({"lastBy":"ada","name":"apples","value":5})", ""},
        // A literal route's query arrives as named arguments.
        {{"GET", "/tally/v1/counts?prefix=ap"}, 200, R"([{"lastBy":"ada","name":"apples","value":5}])", ""},
        {{"GET", "/tally/v1/counts?prefix=zz"}, 200, "[]", ""},
        {{"GET", "/tally/v1/counts/pears"}, 404, R"({"message":"No count 'pears'"})", "No count 'pears'"},
        // What the SDK's binding answers, before the handler runs.
        {{"POST", "/tally/v1/counts/apples/increments", R"({"by": 2})"}, 400,
         R"({"message":"A value for 'X-Tally-User' is required."})", "A value for 'X-Tally-User' is required."},
        {{"PUT", "/tally/v1/counts/apples", "{}"}, 400,
         R"({"message":"Couldn't assign value to 'value' of type TallyNewValue because the input structure doesn't have required field 'value'."})",
         "Couldn't assign value to 'value' of type TallyNewValue because the input structure doesn't have required "
         "field 'value'."},
        {{"GET", "/elsewhere"}, 404, R"({"message":"No function of the plug-in serves /elsewhere"})",
         "No function of the plug-in serves /elsewhere"},
        {{"DELETE", "/tally/v1/counts/apples"}, 204, "", ""},
    };
    for (const Case& c : cases) {
        // Labels any failing expectation with the method and path of its case.
        SCOPED_TRACE(c.request.method + " " + c.request.path);
        const CallResult result = host_.Call(c.request);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.json, c.json);
        EXPECT_EQ(result.error, c.error);
        // ok() is expected to be true exactly when the status is below 300, so the 204 of the
        // delete counts as ok.
        EXPECT_EQ(result.ok(), c.status < 300);
    }
}

// PATCH is not served on a count's path, so the host answers 405 with an Allow header that lists
// the methods it does serve there, in the order shown.
TEST_F(PluginTestHostTest, AMethodThePathIsNotServedForGetsAllow) {
    Begin();
    const CallResult result = host_.Call({"PATCH", "/tally/v1/counts/apples", "{}"});
    EXPECT_EQ(result.status, 405);
    EXPECT_THAT(result.headers, Contains(Pair("Allow", "HEAD, GET, PUT, DELETE, OPTIONS")));
    EXPECT_EQ(result.error, "No function of the plug-in serves PATCH /tally/v1/counts/apples");
}

TEST_F(PluginTestHostTest, TheHostAnswersWhatItWasGiven) {
    ASSERT_TRUE(host_.Load(kLibrary)) << host_.Error();
    // Sets a single answer directly instead of reading a file. With max 5, putting 6 is refused
    // and putting 5 is accepted, and because the limit arrived, no warning line is logged.
    ASSERT_TRUE(host_.AnswerHost("/korvoclient/v1/tally/limit", R"({"max": 5})"));
    ASSERT_TRUE(host_.Start()) << host_.Error();
    EXPECT_EQ(Put("a", 6).error, "A count stays within 5");
    EXPECT_TRUE(Put("a", 5).ok());
    EXPECT_THAT(host_.LogLines(), Not(Contains(HasSubstr("warning: "))));
}

TEST_F(PluginTestHostTest, AnswersThatCannotBeGivenSayWhy) {
    // The text passed as the answer is not valid JSON, so it is refused before any plug-in is
    // loaded.
    EXPECT_FALSE(host_.AnswerHost("/korvoclient/v1/tally/limit", "{max: 5"));
    EXPECT_THAT(host_.Error(), StartsWith("the answer to /korvoclient/v1/tally/limit is not JSON: "));

    EXPECT_FALSE(host_.AnswerHostFrom("/no/such/answers.txt"));
    EXPECT_THAT(host_.Error(), HasSubstr("/no/such/answers.txt"));

    const std::string file = ::testing::TempDir() + "plugin_test_host_answers.txt";
    // The file holds a comment line, a path=JSON entry and a line that is neither. The error
    // begins with the file name and :3:, the number of the line that was refused.
    std::ofstream(file) << "# comment\n/korvoclient/v1/tally/limit={\"max\": 5}\nnot an entry\n";
    EXPECT_FALSE(host_.AnswerHostFrom(file));
    EXPECT_THAT(host_.Error(), StartsWith(file + ":3: "));
}

// No answers are given here, so starting the plug-in logs the tally warning about the missing
// limit.
TEST_F(PluginTestHostTest, WithoutItsAnswerThePluginLogsAWarning) {
    ASSERT_TRUE(host_.Load(kLibrary)) << host_.Error();
    ASSERT_TRUE(host_.Start()) << host_.Error();
    EXPECT_THAT(host_.LogLines(),
                Contains(AllOf(StartsWith("warning: "), HasSubstr("tally: no limit from the host"))));
}

TEST_F(PluginTestHostTest, EventsArriveInTheOrderTheChangesWereStored) {
    Begin();
    ASSERT_TRUE(Put("a", 1).ok());
    ASSERT_TRUE(Put("b", 2).ok());
    ASSERT_EQ(host_.Call({"DELETE", "/tally/v1/counts/a"}).status, 204);
    // Each stored change gives two events, one named after the route and a general OnJsonApiEvent.
    // Three changes therefore give six, and WaitForEvents(6) returns true once all six have been
    // recorded.
    ASSERT_TRUE(host_.WaitForEvents(6));
    const std::vector<Event> events = host_.Events();
    std::vector<std::pair<std::string, std::string>> seen;
    for (const Event& event : events) seen.emplace_back(event.name, event.json);
    const std::string a = R"({"data":{"lastBy":"","name":"a","value":1},"eventType":"Update","uri":"/tally/v1/counts/a"})";
    const std::string b = R"({"data":{"lastBy":"","name":"b","value":2},"eventType":"Update","uri":"/tally/v1/counts/b"})";
    // The Delete event for a carries value 0, not the 1 that was stored.
    const std::string gone = R"({"data":{"lastBy":"","name":"a","value":0},"eventType":"Delete","uri":"/tally/v1/counts/a"})";
    EXPECT_THAT(seen, ElementsAre(Pair("OnJsonApiEvent_tally_v1_counts", a), Pair("OnJsonApiEvent", a),
                                  Pair("OnJsonApiEvent_tally_v1_counts", b), Pair("OnJsonApiEvent", b),
                                  Pair("OnJsonApiEvent_tally_v1_counts", gone), Pair("OnJsonApiEvent", gone)));

    // ClearRecords empties both the recorded events and the log lines.
    host_.ClearRecords();
    EXPECT_THAT(host_.Events(), IsEmpty());
    EXPECT_THAT(host_.LogLines(), IsEmpty());
    // Nothing more is sent: the wait ends at its failsafe, answering false.
    EXPECT_FALSE(host_.WaitForEvents(1, std::chrono::milliseconds(0)));
}

TEST_F(PluginTestHostTest, HostEventsReachTheSubscriptionsOfTheirName) {
    Begin();
    ASSERT_TRUE(Put("a", 1).ok());
    const std::string reset = R"({"uri": "/korvoclient/v1/tally/reset", "eventType": "Create", "data": {}})";
    // SendHostEvent returns how many subscriptions received the event. No subscription has this
    // name, so it returns 0 and the count of a stays unchanged.
    EXPECT_EQ(host_.SendHostEvent("OnJsonApiEvent_korvoclient_v1_unheard", reset), 0u);
    EXPECT_EQ(host_.Call({"GET", kCounts}).json, R"([{"lastBy":"","name":"a","value":1}])");

    // Forgetting what was received keeps the subscriptions, and a restarted
    // plug-in's new ones are served.
    host_.ClearRecords();
    // After Stop and Start the plug-in is a new one, so a is put again before the reset.
    ASSERT_TRUE(host_.Stop());
    ASSERT_TRUE(host_.Start()) << host_.Error();
    ASSERT_TRUE(Put("a", 1).ok());
    // This is the name the plug-in subscribes to, so one subscription receives the reset and the
    // stored count is dropped.
    EXPECT_EQ(host_.SendHostEvent("OnJsonApiEvent_korvoclient_v1_tally", reset), 1u);
    EXPECT_EQ(host_.Call({"GET", kCounts}).json, "[]");
    EXPECT_THAT(host_.LogLines(), Contains(HasSubstr("tally: the host reset 1 count(s)")));

    // A payload that is not JSON reaches no subscription, and the reason is left in Error().
    EXPECT_EQ(host_.SendHostEvent("OnJsonApiEvent_korvoclient_v1_tally", "{"), 0u);
    EXPECT_THAT(host_.Error(), StartsWith("the payload of OnJsonApiEvent_korvoclient_v1_tally is not JSON: "));
}

// State held by the plug-in does not survive Stop, so after the new Start the list is empty.
TEST_F(PluginTestHostTest, AStopDestroysThePluginAndAStartMakesANewOne) {
    Begin();
    ASSERT_TRUE(Put("a", 1).ok());
    ASSERT_TRUE(host_.Stop());
    EXPECT_EQ(host_.Call({"GET", kCounts}).error, "the plug-in is not started");
    ASSERT_TRUE(host_.Start()) << host_.Error();
    EXPECT_EQ(host_.Call({"GET", kCounts}).json, "[]");

    // After Unload, calls return status 0, Start fails for lack of a plug-in, and the memory
    // counters read zero allocations.
    host_.Unload();
    EXPECT_EQ(host_.Call({"GET", kCounts}).status, 0);
    EXPECT_FALSE(host_.Start());
    EXPECT_EQ(host_.Memory().allocations, 0u);
}

TEST_F(PluginTestHostTest, MemoryCountersShowWhatTheWorkLeavesBehind) {
    EXPECT_EQ(host_.Memory().allocations, 0u);
    Begin();
    const MemoryCounters started = host_.Memory();
    EXPECT_GT(started.allocations, 0u);
    // Live allocations equal allocations minus frees, and the peak is never below the live bytes.
    EXPECT_EQ(started.liveAllocations, started.allocations - started.frees);
    EXPECT_GE(started.peakBytes, started.liveBytes);

    ASSERT_TRUE(Put("big", 1).ok());
    EXPECT_GT(host_.Memory().liveAllocations, started.liveAllocations);

    // Restarts after the first settle at the same level.
    std::vector<uint64_t> live;
    // Cycle 0 runs on the plug-in that Begin started, and later cycles restart it. Each cycle
    // makes 50 puts over the seven names c0 to c6 (i % 7), then stops and records the live bytes
    // left after Stop.
    for (int cycle = 0; cycle < 3; ++cycle) {
        if (cycle > 0) {
            ASSERT_TRUE(host_.Start()) << host_.Error();
        }
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(Put("c" + std::to_string(i % 7), i).ok());
        }
        ASSERT_TRUE(host_.Stop());
        live.push_back(host_.Memory().liveBytes);
    }
    // Only cycles 1 and 2 are compared; cycle 0 is left out of the check.
    EXPECT_EQ(live[2], live[1]);
}

}  // namespace
}  // namespace Korvo::Testing
