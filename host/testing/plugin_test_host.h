// host/testing/plugin_test_host.h - a host for a plug-in author's own tests
// (KorvoSdk::testing): loads the built plug-in library by its path as the
// host core does, calls its functions as plugin-host routes an HTTP request,
// answers its requests to the host from a script, and keeps what it sent
// (events, log lines) for the test to look at.
//
//   Korvo::Testing::PluginTestHost host;
//   if (!host.Load(path) || !host.Start()) { report(host.Error()); }
//   Korvo::Testing::CallResult put = host.Call({"PUT", "/tally/v1/counts/a", R"({"value": 2})"});
//   host.WaitForEvents(2);   // the change event, under its own name and OnJsonApiEvent
//
// It works the same in a native test program and in a mingw-w64 one that
// loads the DLL (under Wine on a build machine). No test framework is
// needed; the calls return values a test compares.
//
// Threads: Call, Events, WaitForEvents, LogLines and Memory may run on any
// thread at once, also while the plug-in sends from threads of its own.
// Load, AnswerHost*, Start, Stop and Unload change the host: call them from
// one thread while no Call is running, as a host core does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Korvo::Testing {

// One call of a plug-in function, as an HTTP client would make it. Built
// field by field or in one line: {"PUT", "/notes/v1/notes/a", R"({"text": "hi"})"}.
struct CallRequest {
    CallRequest() = default;
    CallRequest(std::string method, std::string path, std::string body = {},
                std::string contentType = "application/json",
                std::vector<std::pair<std::string, std::string>> headers = {})
        : method(std::move(method)),
          path(std::move(path)),
          body(std::move(body)),
          contentType(std::move(contentType)),
          headers(std::move(headers)) {}

    std::string method = "GET";  // GET, POST, PUT, DELETE, PATCH, HEAD, OPTIONS
    std::string path;            // with its query: "/notes/v1/notes?limit=2"
    std::string body;            // sent only when not empty
    std::string contentType = "application/json";  // sent only with a body
    // Any case; the plug-in receives the names in lower case, as from the
    // host core.
    std::vector<std::pair<std::string, std::string>> headers;
};

// What the call answered, as plugin-host would answer it over HTTP.
struct CallResult {
    int status = 0;      // the plug-in's status, or what the host chose (200, 204, 400, 404, 405)
    std::string json;    // the body: the result as JSON; {"message": ...} for a failure; empty for 204
    std::string error;   // a failure's message (the plug-in's, or the host's "No function ... serves"); else empty
    // The answer's headers: the plug-in's own, and Allow with a 405.
    std::vector<std::pair<std::string, std::string>> headers;
    bool ok() const { return status >= 200 && status < 300; }
};

// An event the plug-in sent to the host. A change event arrives twice, as
// the host core receives it: under the resource's own event name and under
// "OnJsonApiEvent", in that order.
struct Event {
    std::string name;
    std::string json;  // the payload as JSON text
};

// The plug-in's allocation counters, as the host reads them. live* are what
// is allocated and not yet freed: a sequence of calls that gives its memory
// back leaves them where they were before it.
struct MemoryCounters {
    uint64_t allocations = 0;    // allocations made in all
    uint64_t frees = 0;
    uint64_t liveAllocations = 0;
    uint64_t liveBytes = 0;
    uint64_t peakBytes = 0;      // the highest liveBytes seen
};

class PluginTestHost {
public:
    PluginTestHost();
    // Stops and unloads the plug-in.
    ~PluginTestHost();
    PluginTestHost(const PluginTestHost&) = delete;
    PluginTestHost& operator=(const PluginTestHost&) = delete;

    // Loads the library and calls its export, which builds the plug-in
    // object. exportName empty: derived from the file name as plugin-host
    // does ("libvbp-be-notes.so" and "vbp-be-notes.dll" give "load_notes").
    // False, with Error() saying why, when the file does not load, has no
    // such export or the plug-in refuses the host; nothing stays loaded then.
    bool Load(const std::string& libraryPath, const std::string& exportName = {});
    // Why the last step that returned false failed.
    const std::string& Error() const;

    // What the host answers the plug-in's GET of path (exactly that path),
    // as JSON text; a path without an answer gets a 404 failure. False, with
    // Error(), when the text is not JSON. Takes effect at once.
    bool AnswerHost(const std::string& path, const std::string& json);
    // Every PATH=JSON line of a host-answers file, the file plugin-host and
    // plugin-check take with --host-answers (its --option lines are the
    // plug-in's command line options and are skipped here). False, with
    // Error() naming the file and line, when it cannot be read.
    bool AnswerHostFrom(const std::string& file);

    // Starts the loaded plug-in (calling its export again after a Stop). False,
    // with Error() and the error lines the plug-in logged, when it refuses.
    bool Start();
    // Stops the plug-in, which destroys its object; the library stays
    // loaded, so Memory() still reads its counters. False when it was not
    // started.
    bool Stop();
    // Stops the plug-in when started and unloads the library.
    void Unload();

    // Calls the plug-in function that serves the request's method and path
    // (the most specific template; HEAD falls back to GET), as plugin-host
    // routes an HTTP request: a literal route's query arrives as named
    // arguments, a templated one's with the path. No function for the path:
    // 404; one only for other methods: 405. Before Start: status 0 and an
    // error.
    CallResult Call(const CallRequest& request);

    // Delivers a host event to the plug-in's subscriptions of that name, as
    // the host core does; returns how many subscriptions received it (0 also
    // when json is not JSON, with Error()).
    std::size_t SendHostEvent(const std::string& name, const std::string& json);

    // Every event the plug-in sent since Load (or ClearRecords), in the
    // order the host received them.
    std::vector<Event> Events() const;
    // Waits until Events() holds at least count events; true when it does. The failsafe only ends a wait that would otherwise hang:
    // a test that needs it to pass is waiting for the wrong count.
    bool WaitForEvents(std::size_t count, std::chrono::milliseconds failsafe = std::chrono::seconds(10));
    // Forgets the events and log lines received so far.
    void ClearRecords();

    // What the plug-in logged since Load (or ClearRecords), its stopping
    // included, in order: each "LEVEL: message", LEVEL one of info, warning,
    // error, always.
    std::vector<std::string> LogLines() const;

    // The plug-in's allocation counters; zeros before Load. Readable after
    // Stop while the library is loaded.
    MemoryCounters Memory() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace Korvo::Testing
