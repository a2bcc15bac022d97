/*
 * Gives tests a small API over FakeHost. Load opens the library and calls its export, Start and
 * Stop drive the plug-in object, and Call sends HTTP-style requests through a PluginHttpBridge
 * built on that object's descriptor. Events and log lines are caught by hooks into State's own
 * lists, with a condition variable for WaitForEvents. The loaded, objectLive and started flags
 * enforce the order: Load, then Start; Call only while started; and a Start after Stop builds a
 * new object.
 */
#include "host/testing/plugin_test_host.h"

#include <condition_variable>
#include <mutex>

#include "host/common/host_answers.h"
#include "host/common/host_value_json.h"
#include "host/common/http_bridge.h"
#include "host/common/plugin_library.h"
#include "host/testing/fake_host.h"

namespace Korvo::Testing {

namespace {

// Start looks for the "error: " prefix this produces to gather a refused plug-in's complaints.
const char* LevelName(uint32_t level) {
    switch (level) {
        case KORVO_LOG_OKAY: return "info";
        case KORVO_LOG_WARN: return "warning";
        case KORVO_LOG_ERROR: return "error";
        case KORVO_LOG_ALWAYS: return "always";
        default: return "unknown";
    }
}

}  // namespace

// started is only set while objectLive, and objectLive only while loaded. Leave clears the first
// two and Unload clears loaded.
struct PluginTestHost::State {
    Host::FakeHost fake;
    std::string libraryPath;
    bool loaded = false;       // the library is open
    bool objectLive = false;   // the export built a plug-in object that no Stop destroyed
    bool started = false;
    // Routes by the descriptor of the live plug-in object; dropped before
    // that object is destroyed.
    std::unique_ptr<Host::PluginHttpBridge> bridge;
    std::string error;

    // What the plug-in sent, kept here rather than read back from the fake
    // host so that a waiter can be woken when it arrives.
    mutable std::mutex recordsLock;
    std::condition_variable recorded;
    std::vector<Event> events;
    std::vector<std::string> logLines;

    // Calls the export; false, with error, when it builds no object.
    bool Enter() {
        if (fake.CallLoad(KORVO_PLUGIN_API_MAJOR, KORVO_PLUGIN_API_MINOR, KORVO_PLUGIN_API_PATCH) == nullptr) {
            error = libraryPath + ": the plug-in's export returned no plug-in object";
            return false;
        }
        objectLive = true;
        // The bridge reads the descriptor of the object just built, so it is made only after the
        // export succeeded.
        bridge = std::make_unique<Host::PluginHttpBridge>(fake.Descriptor());
        return true;
    }

    void Leave() {
        // Reset before Stop destroys the object whose descriptor the bridge routes by.
        bridge.reset();
        fake.Stop();
        objectLive = false;
        started = false;
    }
};

PluginTestHost::PluginTestHost() : state_(std::make_unique<State>()) {
    // The hooks are installed at construction, before any load, as the log hook requires. They
    // capture the State pointer, whose address stays fixed for the host's life.
    State* state = state_.get();
    // Both run on the plug-in's threads; the fake host calls them before it
    // records the call itself.
    state->fake.SetEventHook([state](const Host::FakeHost::Event& event) {
        {
            std::lock_guard<std::mutex> guard(state->recordsLock);
            state->events.push_back(Event{event.name, event.payloadJson});
        }
        // Notified after the lock is released, so a woken waiter can take it at once.
        state->recorded.notify_all();
    });
    state->fake.SetLogHook([state](const Host::FakeHost::LogLine& line) {
        std::lock_guard<std::mutex> guard(state->recordsLock);
        state->logLines.push_back(std::string(LevelName(line.level)) + ": " + line.message);
    });
}

PluginTestHost::~PluginTestHost() { Unload(); }

bool PluginTestHost::Load(const std::string& libraryPath, const std::string& exportName) {
    // Loading again first tears down any earlier plug-in and forgets its records.
    Unload();
    ClearRecords();
    State& state = *state_;
    state.libraryPath = libraryPath;
    // An empty export name falls back to the name derived from the library path.
    const std::string name = exportName.empty() ? Host::ExportNameFor(libraryPath) : exportName;
    if (!state.fake.Load(libraryPath, name.c_str())) {
        state.error = "cannot load " + libraryPath + " through " + name + ": " + state.fake.LoadError();
        state.fake.Unload();
        return false;
    }
    state.loaded = true;
    // Load already builds the plug-in object, so the first Start needs no Enter.
    if (!state.Enter()) {
        state.fake.Unload();
        state.loaded = false;
        return false;
    }
    return true;
}

const std::string& PluginTestHost::Error() const { return state_->error; }

bool PluginTestHost::AnswerHost(const std::string& path, const std::string& json) {
    Host::OwnedHostValue value;
    std::string why;
    if (!Host::JsonToHostValue(json, value, why)) {
        state_->error = "the answer to " + path + " is not JSON: " + why;
        return false;
    }
    state_->fake.AnswerValue(path, std::move(value));
    return true;
}

bool PluginTestHost::AnswerHostFrom(const std::string& file) {
    Host::HostAnswers answers;
    // Stops at the first bad answer; answers before it stay scripted.
    if (!Host::ReadHostAnswers(file, answers, state_->error)) return false;
    for (const Host::HostAnswer& answer : answers.answers) {
        if (!AnswerHost(answer.path, answer.json)) {
            state_->error = answer.where + ": " + state_->error;
            return false;
        }
    }
    return true;
}

bool PluginTestHost::Start() {
    State& state = *state_;
    if (!state.loaded) {
        state.error = "no plug-in is loaded";
        return false;
    }
    if (state.started) {
        state.error = "the plug-in is already started";
        return false;
    }
    // Only after a Stop or a refused Start is a new object built here.
    if (!state.objectLive && !state.Enter()) return false;
    size_t linesBefore = 0;
    {
        std::lock_guard<std::mutex> guard(state.recordsLock);
        // Only lines logged during this attempt are searched. Example: "error: no config" turns
        // the error into "<path>: the plug-in refused to start" followed by an indented "error: no
        // config".
        linesBefore = state.logLines.size();
    }
    if (!state.fake.Start()) {
        state.error = state.libraryPath + ": the plug-in refused to start";
        {
            std::lock_guard<std::mutex> guard(state.recordsLock);
            for (size_t i = linesBefore; i < state.logLines.size(); ++i) {
                if (state.logLines[i].rfind("error: ", 0) == 0) state.error += "\n  " + state.logLines[i];
            }
        }
        // A refused plug-in object is stopped, as the host core does: a
        // later Start builds a new one.
        state.Leave();
        return false;
    }
    state.started = true;
    return true;
}

bool PluginTestHost::Stop() {
    State& state = *state_;
    if (!state.started) {
        state.error = "the plug-in is not started";
        return false;
    }
    state.Leave();
    return true;
}

void PluginTestHost::Unload() {
    State& state = *state_;
    // This also covers an object built by Load that was never started.
    if (state.objectLive) state.Leave();
    state.fake.Unload();
    state.loaded = false;
}

CallResult PluginTestHost::Call(const CallRequest& request) {
    const State& state = *state_;
    CallResult result;
    if (!state.started) {
        result.error = "the plug-in is not started";
        return result;
    }
    Host::HttpRequestData data;
    data.method = request.method;
    data.target = request.path;
    data.headers = request.headers;
    // An empty body means no body, and the content type is then not sent.
    data.hasBody = !request.body.empty();
    if (data.hasBody) {
        data.body = request.body;
        data.contentType = request.contentType;
    }
    // The bridge exists here, since started implies a live object with its bridge.
    Host::HttpAnswer answer = state.bridge->Handle(data);
    result.status = answer.status;
    result.json = std::move(answer.body);
    result.error = std::move(answer.message);
    result.headers = std::move(answer.headers);
    return result;
}

std::size_t PluginTestHost::SendHostEvent(const std::string& name, const std::string& json) {
    Host::OwnedHostValue payload;
    std::string why;
    if (!Host::JsonToHostValue(json, payload, why)) {
        state_->error = "the payload of " + name + " is not JSON: " + why;
        return 0;
    }
    // Zero comes back both for bad JSON, which also sets Error, and for an event no one subscribed
    // to.
    return state_->fake.DeliverEvent(name, payload);
}

std::vector<Event> PluginTestHost::Events() const {
    std::lock_guard<std::mutex> guard(state_->recordsLock);
    return state_->events;
}

bool PluginTestHost::WaitForEvents(std::size_t count, std::chrono::milliseconds failsafe) {
    std::unique_lock<std::mutex> lock(state_->recordsLock);
    // Counts events since the last Load or ClearRecords. It returns true at once if enough are
    // already there, and false when failsafe passes first.
    return state_->recorded.wait_for(lock, failsafe, [&] { return state_->events.size() >= count; });
}

void PluginTestHost::ClearRecords() {
    {
        std::lock_guard<std::mutex> guard(state_->recordsLock);
        state_->events.clear();
        state_->logLines.clear();
    }
    state_->fake.ClearRecords();
}

std::vector<std::string> PluginTestHost::LogLines() const {
    std::lock_guard<std::mutex> guard(state_->recordsLock);
    return state_->logLines;
}

MemoryCounters PluginTestHost::Memory() const {
    const PluginMemoryStats stats = state_->fake.MemoryStats();
    MemoryCounters counters;
    counters.allocations = stats.allocations;
    counters.frees = stats.frees;
    // Example: 10 allocations and 7 frees give 3 live allocations.
    counters.liveAllocations = stats.allocations - stats.frees;
    counters.liveBytes = stats.bytesAllocated - stats.bytesFreed;
    counters.peakBytes = stats.peakBytesInUse;
    return counters;
}

}  // namespace Korvo::Testing
