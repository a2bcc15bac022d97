// tally_test.cpp - the tally plug-in as a host sees it, through
// PluginTestHost: tally_test HOST_ANSWERS_FILE PLUGIN_LIBRARY. Plain checks,
// no test framework; exits 1 when one failed.
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/plugin_test_host.h"

using Korvo::Testing::CallResult;
using Korvo::Testing::PluginTestHost;

namespace {

// Shared by every check; main returns 1 when it is not 0.
int failures = 0;

// A failed check is printed and counted, but the run goes on.
void Check(bool passed, const std::string& what) {
    if (!passed) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++failures;
    }
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Describe(const CallResult& result) {
    return std::to_string(result.status) + " " + result.json;
}

// Set, add with the user's header, read back, list by prefix, and what the
// subscribers saw.
void CountsAndTheirEvents(PluginTestHost& host) {
    // The bodies sent have spaces, while the answers are matched without them, as in "value":3.
    const CallResult set = host.Call({"PUT", "/tally/v1/counts/apples", R"({"value": 3})"});
    Check(set.ok() && Has(set.json, R"("value":3)"), "PUT sets a count: " + Describe(set));
    // The X-Tally-User header supplies the user, who comes back as lastBy.
    const CallResult added = host.Call({"POST", "/tally/v1/counts/apples/increments", R"({"by": 2})",
                                        "application/json", {{"X-Tally-User", "ada"}}});
    Check(added.ok() && Has(added.json, R"("value":5)") && Has(added.json, R"("lastBy":"ada")"),
          "POST adds to it: " + Describe(added));
    const CallResult read = host.Call({"GET", "/tally/v1/counts/apples"});
    Check(read.ok() && Has(read.json, R"("value":5)"), "GET reads it: " + Describe(read));
    // pears gives the prefix filter something to leave out; Refusals deletes it later.
    host.Call({"PUT", "/tally/v1/counts/pears", R"({"value": 1})"});
    const CallResult listed = host.Call({"GET", "/tally/v1/counts?prefix=ap"});
    Check(listed.ok() && Has(listed.json, "apples") && !Has(listed.json, "pears"),
          "a query filters the list: " + Describe(listed));

    // Each change arrives under the resource's event name and OnJsonApiEvent.
    Check(host.WaitForEvents(6), "three changes send six events");
    const std::vector<Korvo::Testing::Event> events = host.Events();
    Check(events.size() == 6 && events[0].name == "OnJsonApiEvent_tally_v1_counts" &&
              events[1].name == "OnJsonApiEvent" && Has(events[0].json, R"("value":3)") &&
              Has(events[2].json, R"("value":5)"),
          "the events follow the changes in order");
}

void Refusals(PluginTestHost& host) {
    // Without the header, the request is refused with a 400 before the add is made.
    const CallResult noUser = host.Call({"POST", "/tally/v1/counts/apples/increments", R"({"by": 1})"});
    Check(noUser.status == 400 && noUser.error == "A value for 'X-Tally-User' is required.",
          "adding without a user is refused: " + Describe(noUser));
    // The expected text says the answers file gives the limit as 1000, so 1001 is one too many.
    const CallResult tooMuch = host.Call({"PUT", "/tally/v1/counts/apples", R"({"value": 1001})"});
    Check(tooMuch.status == 400 && tooMuch.error == "A count stays within 1000",
          "the host's limit holds: " + Describe(tooMuch));
    const CallResult removed = host.Call({"DELETE", "/tally/v1/counts/pears"});
    // Remove returns an empty result, which comes back as 204.
    Check(removed.status == 204, "DELETE removes: " + Describe(removed));
    const CallResult gone = host.Call({"GET", "/tally/v1/counts/pears"});
    Check(gone.status == 404 && gone.error == "No count 'pears'", "a removed count is gone: " + Describe(gone));
}

// Users adding to one count at once: its last event carries what a read
// returns, because the plug-in sends each count's events in store order.
void ConcurrentAddsEndWithTheStoredValue(PluginTestHost& host) {
    // Events from the earlier tests are cleared, so only this test's events are counted and
    // checked.
    host.ClearRecords();
    constexpr int kThreads = 4;
    constexpr int kAdds = 25;
    std::vector<std::thread> users;
    for (int t = 0; t < kThreads; ++t) {
        // Four threads add 1 twenty-five times each to the new count busy, each as its own user.
        users.emplace_back([&host, t] {
            for (int i = 0; i < kAdds; ++i) {
                host.Call({"POST", "/tally/v1/counts/busy/increments", R"({"by": 1})", "application/json",
                           {{"X-Tally-User", "user" + std::to_string(t)}}});
            }
        });
    }
    for (std::thread& user : users) user.join();
    // The 100 adds, at two events each, make 200 events.
    Check(host.WaitForEvents(2 * kThreads * kAdds), "every add sent its events");
    const std::vector<Korvo::Testing::Event> events = host.Events();
    // busy starts from nothing, so the total is 100. The last event carries it only if the count's
    // events left in store order.
    const std::string total = R"("value":)" + std::to_string(kThreads * kAdds);
    Check(!events.empty() && Has(events.back().json, total), "the last event carries the total");
}

void HostReset(PluginTestHost& host) {
    host.ClearRecords();
    // The host's reset is sent under the name of its path's event, and exactly one delivery to the
    // plug-in's listener is expected.
    const std::size_t delivered =
        host.SendHostEvent("OnJsonApiEvent_korvoclient_v1_tally",
                           R"({"uri": "/korvoclient/v1/tally/reset", "eventType": "Create", "data": {}})");
    Check(delivered == 1, "the plug-in listens for the host's reset");
    const CallResult listed = host.Call({"GET", "/tally/v1/counts"});
    Check(listed.ok() && listed.json == "[]", "the reset removed every count: " + Describe(listed));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tally_test HOST_ANSWERS_FILE PLUGIN_LIBRARY\n");
        return 2;
    }
    const std::string answers = argv[1];
    // The library is taken as the last argument; the answers file is always the first.
    const std::string library = argv[argc - 1];

    {
        PluginTestHost host;
        // The answers are set before Start, so that OnStart's request for the limit is answered.
        if (!host.Load(library) || !host.AnswerHostFrom(answers) || !host.Start()) {
            std::fprintf(stderr, "FAILED: %s\n", host.Error().c_str());
            return 1;
        }
        CountsAndTheirEvents(host);
        Refusals(host);
        ConcurrentAddsEndWithTheStoredValue(host);
        HostReset(host);
        Check(host.Stop(), "the plug-in stops");
        // What a start, some work and a stop leave behind is the same every
        // time after the first (which also sets up what stays for the
        // library's life): the plug-in gives its memory back.
        std::vector<uint64_t> live;
        // The first cycle also sets up what stays for the library's life, so only the second and
        // third cycles are compared.
        for (int cycle = 0; cycle < 3; ++cycle) {
            Check(host.Start(), "the plug-in starts again");
            for (int i = 0; i < 100; ++i) {
                // Ten names, c0 to c9, are used again and again, and every third pass deletes the
                // one just read.
                const std::string path = "/tally/v1/counts/c" + std::to_string(i % 10);
                host.Call({"PUT", path, R"({"value": 1})"});
                host.Call({"GET", path});
                if (i % 3 == 0) host.Call({"DELETE", path});
            }
            Check(host.Stop(), "the plug-in stops again");
            live.push_back(host.Memory().liveBytes);
        }
        Check(live[2] == live[1], "cycles after the first leave the same bytes behind: " + std::to_string(live[1]) +
                                      " then " + std::to_string(live[2]));
    }
    {
        // Without the host's answer the plug-in still starts, and says why
        // its limit is the default one.
        PluginTestHost host;
        // Without AnswerHostFrom the limit request fails; OnStart falls back to the default and
        // still returns true, so Start succeeds.
        Check(host.Load(library) && host.Start(), "the plug-in starts without the host's limit");
        const std::vector<std::string> lines = host.LogLines();
        bool warned = false;
        // A warning line from the log that names the missing limit is enough to pass.
        for (const std::string& line : lines) warned = warned || (Has(line, "warning: ") && Has(line, "no limit"));
        Check(warned, "it logs a warning without the host's limit");
    }
    if (failures != 0) return 1;
    std::printf("tally_test: all passed\n");
    return 0;
}
