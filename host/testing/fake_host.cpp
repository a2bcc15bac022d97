/*
 * Stands in for the host core in tests. It opens the plug-in library through library_, hands the
 * plug-in table_ (whose entries land in the private methods below), answers SendRequest from
 * scripts looked up by exact path, and records every call under mutex_. Tests then call into the
 * plug-in through the descriptor's function records and push events to live subscriptions.
 * Released response records find their host through gResponses, and streams find it through their
 * StreamState. Use is expected in the order Load, CallLoad, Start, Stop, Unload.
 */
#include "host/testing/fake_host.h"

#include <cstring>
#include <unordered_map>

#include "host/common/host_text.h"
#include "host/common/http_status.h"
#include "sdk/platform/platform.h"

namespace Korvo::Host {

namespace {

// Responses the fake host handed to the plug-in, so their release function
// (which receives only the record) can find its host.
std::mutex gResponsesLock;
// Filled at the end of SendRequest and emptied by ReleaseHostResponse. A record without an entry
// is still cleared on release but is counted for no host.
std::unordered_map<const HostResponseRecord*, FakeHost*> gResponses;

}  // namespace

// Owns copies of the script's chunks, so replacing the script for a path does not change a stream
// already handed out. index is the chunk being read and offset is how many of its bytes were
// already returned.
struct FakeHost::StreamState {
    FakeHost* owner;
    std::vector<StreamChunk> chunks;
    size_t index = 0;
    size_t offset = 0;
};

FakeHost::FakeHost() = default;

FakeHost::~FakeHost() { Unload(); }

bool FakeHost::Load(const std::string& libraryPath, const char* exportName) {
    return library_.Open(libraryPath, exportName);
}

void* FakeHost::CallLoad(uint32_t major, uint32_t minor, uint32_t patch) {
    return library_.Load(major, minor, patch);
}

// Without a plug-in object from CallLoad, no callback is called and the result is false.
bool FakeHost::Start(uint32_t pluginHandle) {
    if (library_.Plugin() == nullptr) return false;
    return library_.Start(table_.Interface(pluginHandle));
}

void FakeHost::Stop() { library_.Stop(); }

void FakeHost::Unload() { library_.Close(); }

// ------------------------------------------------------------------ scripts

void FakeHost::AnswerValue(const std::string& path, OwnedHostValue value, uint32_t status) {
    std::lock_guard<std::mutex> guard(mutex_);
    Script& script = scripts_[path];
    script = Script{};
    script.kind = Script::Value;
    script.value = std::move(value);
    script.status = status;
}

void FakeHost::AnswerError(const std::string& path, uint32_t status, const std::string& message) {
    std::lock_guard<std::mutex> guard(mutex_);
    Script& script = scripts_[path];
    script = Script{};
    script.kind = Script::Error;
    script.status = status;
    script.message = message;
}

void FakeHost::AnswerStream(const std::string& path, std::vector<StreamChunk> chunks, uint32_t sizeHint) {
    std::lock_guard<std::mutex> guard(mutex_);
    Script& script = scripts_[path];
    script = Script{};
    script.kind = Script::Stream;
    script.chunks = std::move(chunks);
    script.sizeHint = sizeHint;
}

// -------------------------------------------------------------- host table

void FakeHost::SendRequest(HostResponseRecord* response, const HostRequestRecord* request) {
    // Null records return without being recorded and without a release function set.
    if (response == nullptr || request == nullptr) return;
    std::lock_guard<std::mutex> guard(mutex_);
    std::string path = TextOrEmpty(request->path);
    // Recorded before the script lookup, so unscripted paths also appear in Requests().
    requests_.push_back(Request{request->method, path, request->caller, request->argumentCount,
                                request->headerCount, request->body != nullptr});
    auto found = scripts_.find(path);
    if (found == scripts_.end()) {
        response->error = 1;
        // Allocated text, freed by delete[] in ReleaseHostResponse.
        response->errorMessage = CopyText("no such endpoint: " + path);
        response->status = HttpStatus::kNotFound;
    } else {
        const Script& script = found->second;
        switch (script.kind) {
            case Script::Value:
                // The record points into the script, which outlives the call.
                response->result = script.value.Record();
                response->status = script.status;
                break;
            case Script::Error:
                response->error = 1;
                response->errorMessage = CopyText(script.message);
                response->status = script.status;
                break;
            case Script::Stream: {
                // One state per response; it is freed by StreamRelease, not by the response's
                // release.
                auto* state = new StreamState{this, script.chunks};
                response->streamRead = &StreamRead;
                response->streamRelease = &StreamRelease;
                response->stream = state;
                response->streamSizeHint = script.sizeHint;
                response->status = HttpStatus::kOk;
                break;
            }
        }
    }
    // Set on every path. gResponsesLock is taken while mutex_ is still held; ReleaseHostResponse
    // never holds both at once, so the two locks are never taken in reverse order.
    response->release = &ReleaseHostResponse;
    std::lock_guard<std::mutex> responses(gResponsesLock);
    gResponses[response] = this;
}

void KORVO_CDECL FakeHost::ReleaseHostResponse(HostResponseRecord* response) {
    if (response == nullptr) return;
    FakeHost* owner = nullptr;
    {
        // The owner lookup is done and this lock dropped before owner->mutex_ is taken, which
        // keeps the lock order of SendRequest.
        std::lock_guard<std::mutex> guard(gResponsesLock);
        auto found = gResponses.find(response);
        if (found != gResponses.end()) {
            owner = found->second;
            gResponses.erase(found);
        }
    }
    delete[] response->errorMessage;
    // Zeroing makes a second release harmless: no map entry is found, delete[] gets null, and
    // nothing is counted.
    std::memset(response, 0, sizeof(*response));
    if (owner != nullptr) {
        std::lock_guard<std::mutex> guard(owner->mutex_);
        ++owner->responsesReleased_;
    }
}

// On entry *count is the buffer's capacity; on return it is the bytes written. Example: chunk
// "hello" with more=true and capacity 3 gives "hel" with more true, then "lo" with more taken from
// the chunk, and the next chunk is entered.
bool KORVO_CDECL FakeHost::StreamRead(void* stream, char* buffer, uint32_t* count, bool* more) {
    auto* state = static_cast<StreamState*>(stream);
    if (state == nullptr || count == nullptr || more == nullptr) return false;
    // Past the last chunk every read succeeds with zero bytes and no more.
    if (state->index >= state->chunks.size()) {
        *count = 0;
        *more = false;
        return true;
    }
    const StreamChunk& chunk = state->chunks[state->index];
    // A failing chunk is never passed, so every later read fails as well.
    if (chunk.fail) return false;
    size_t left = chunk.bytes.size() - state->offset;
    size_t take = left < *count ? left : *count;
    if (take > 0) std::memcpy(buffer, chunk.bytes.data() + state->offset, take);
    *count = static_cast<uint32_t>(take);
    state->offset += take;
    // An empty chunk yields a zero-byte read that still reports its own more flag and advances.
    if (state->offset == chunk.bytes.size()) {
        *more = chunk.more;
        ++state->index;
        state->offset = 0;
    } else {
        *more = true;
    }
    return true;
}

void KORVO_CDECL FakeHost::StreamRelease(void* stream) {
    auto* state = static_cast<StreamState*>(stream);
    if (state == nullptr) return;
    {
        // The owner must outlive the stream, since the count is kept on it.
        std::lock_guard<std::mutex> guard(state->owner->mutex_);
        ++state->owner->streamsReleased_;
    }
    delete state;
}

// A single list for all wait-related calls keeps their relative order across kinds.
void FakeHost::RecordWaitCall(std::string call) {
    std::lock_guard<std::mutex> guard(mutex_);
    waitCalls_.push_back(std::move(call));
}

void FakeHost::Reserved1(uint32_t a, uint32_t b) {
    RecordWaitCall("reserved1 " + std::to_string(a) + " " + std::to_string(b));
}

void FakeHost::SendEvent(const HostEventRecord* event) {
    if (event == nullptr) return;
    // Copied before the hook and the lock. The payload becomes JSON text while its record is still
    // valid.
    Event copy{TextOrEmpty(event->name), HostValueToJson(event->payload), event->typeWord};
    // Runs without mutex_, so the hook may read this host's records or call into the plug-in
    // without deadlocking.
    if (eventHook_) eventHook_(copy);
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(std::move(copy));
}

void FakeHost::SetEventHook(std::function<void(const Event&)> hook) { eventHook_ = std::move(hook); }

void FakeHost::Subscribe(const char* name, uint32_t pluginHandle, HostEventCallback callback, void* userData,
                         uint32_t flag) {
    std::lock_guard<std::mutex> guard(mutex_);
    subscriptions_.push_back(Subscription{TextOrEmpty(name), pluginHandle, callback, userData, flag});
    // The history and the live list each get their own copy; only the history is cleared by
    // ClearRecords.
    liveSubscriptions_.push_back(subscriptions_.back());
}

void FakeHost::Unsubscribe(const char* name, uint32_t pluginHandle) {
    std::lock_guard<std::mutex> guard(mutex_);
    unsubscriptions_.emplace_back(TextOrEmpty(name), pluginHandle);
    const std::string& gone = unsubscriptions_.back().first;
    // Removes every live entry with this name and handle, duplicates included. A pair that was
    // never subscribed is still recorded as an unsubscription.
    std::erase_if(liveSubscriptions_, [&](const Subscription& subscription) {
        return subscription.name == gone && subscription.pluginHandle == pluginHandle;
    });
}

void FakeHost::Reserved5(uint32_t a, uint32_t b, uint32_t c, double d, uint32_t e) {
    RecordWaitCall("reserved5 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
                   std::to_string(d) + " " + std::to_string(e));
}

void FakeHost::Yield() { RecordWaitCall("Yield"); }

void FakeHost::MarkActivity(const char* label, uint32_t value) {
    RecordWaitCall("MarkActivity " + TextOrEmpty(label) + " " + std::to_string(value));
}

uint64_t FakeHost::PollWake() {
    std::lock_guard<std::mutex> guard(mutex_);
    waitCalls_.push_back("PollWake");
    // Returns 1, 2, 3 on successive calls; ClearRecords does not reset the counter.
    return ++wakeCounter_;
}

void FakeHost::Log(uint32_t level, const char* message) {
    LogLine line{level, TextOrEmpty(message)};
    // Called outside the lock for the same reason as the event hook.
    if (logHook_) logHook_(line);
    std::lock_guard<std::mutex> guard(mutex_);
    logLines_.push_back(std::move(line));
}

void FakeHost::SetLogHook(std::function<void(const LogLine&)> hook) { logHook_ = std::move(hook); }

// --------------------------------------------------------------- recording

std::vector<FakeHost::Request> FakeHost::Requests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
}

std::vector<FakeHost::Event> FakeHost::Events() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
}

std::vector<FakeHost::Subscription> FakeHost::Subscriptions() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return subscriptions_;
}

std::vector<std::pair<std::string, uint32_t>> FakeHost::Unsubscriptions() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return unsubscriptions_;
}

std::vector<FakeHost::LogLine> FakeHost::LogLines() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return logLines_;
}

std::vector<std::string> FakeHost::WaitCalls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return waitCalls_;
}

size_t FakeHost::ResponsesReleased() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return responsesReleased_;
}

size_t FakeHost::StreamsReleased() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return streamsReleased_;
}

// Scripts, live subscriptions and the wake counter are kept.
void FakeHost::ClearRecords() {
    std::lock_guard<std::mutex> guard(mutex_);
    requests_.clear();
    events_.clear();
    subscriptions_.clear();
    unsubscriptions_.clear();
    logLines_.clear();
    waitCalls_.clear();
    responsesReleased_ = 0;
    streamsReleased_ = 0;
}

// ------------------------------------------------------- calling functions

const HostFunctionRecord* FakeHost::FindFunction(uint32_t method, std::string_view path) const {
    // A router is built from the current descriptor on each call, so lookups follow the plug-in
    // object now loaded.
    return FunctionRouter(Descriptor()).Find(method, path).record;
}

const HostFunctionRecord* FakeHost::FindFunctionByName(std::string_view name) const {
    return FunctionRouter(Descriptor()).FindByName(name);
}

FakeHost::CallResponse FakeHost::Call(uint32_t method, const std::string& path, std::string_view body,
                                      const std::string& contentType,
                                      const std::vector<std::pair<std::string, std::string>>& headers,
                                      const std::vector<std::pair<std::string, OwnedHostValue>>& arguments,
                                      uint32_t caller) {
    const HostFunctionRecord* record = FindFunction(method, path);
    if (record == nullptr) {
        CallResponse response;
        response.error = true;
        response.errorMessage = "no route";
        response.status = HttpStatus::kNotFound;
        return response;
    }
    return CallRecord(*record, method, path, body, contentType, headers, arguments, caller);
}

FakeHost::CallResponse FakeHost::CallRecord(const HostFunctionRecord& record, uint32_t method,
                                            const std::string& path, std::string_view body,
                                            const std::string& contentType,
                                            const std::vector<std::pair<std::string, std::string>>& headers,
                                            const std::vector<std::pair<std::string, OwnedHostValue>>& arguments,
                                            uint32_t caller, const char* functionName) {
    FunctionRequest request;
    request.method = method;
    request.path = path;
    // The body is sent NUL-terminated, as the host sends JSON and YAML text.
    request.hasBody = body.data() != nullptr;
    request.body.assign(body);
    request.contentType = contentType;
    request.headers = headers;
    request.arguments = arguments;
    request.caller = caller;
    request.functionName = functionName;
    return CallFunction(record, request);
}

size_t FakeHost::DeliverEvent(const std::string& name, const OwnedHostValue& payload) {
    // Targets are copied under the lock and called without it, so a callback may subscribe or
    // unsubscribe without deadlocking.
    std::vector<Subscription> targets;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const Subscription& subscription : liveSubscriptions_) {
            if (subscription.name == name) targets.push_back(subscription);
        }
    }
    for (const Subscription& subscription : targets) {
        HostEventRecord record;
        // Fields not set below, typeWord among them, stay zero. name points into the copied
        // subscription, which lives until the callback returns.
        std::memset(&record, 0, sizeof(record));
        record.name = subscription.name.c_str();
        record.payload = payload.Record();
        record.userData = subscription.userData;
        subscription.callback(&record);
    }
    return targets.size();
}

}  // namespace Korvo::Host
