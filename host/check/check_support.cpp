/*
 * Provides what every plug-in check shares: loading a library into a fake host and starting it,
 * listing a descriptor's function records and their arguments, judging one call's response, and
 * reading the plug-in's own allocation counters. CheckHost hooks the fake host's log so that each
 * warning or error goes through RecordWarning into one process-wide file, which RecordWarningsTo
 * opens. One mutex guards that file pointer against concurrent logging and reopening. LoadAndStart
 * fixes the order a check needs: host answers first, then the load and version handshake, then
 * Start. Problems keeps only the first few texts but counts all of them, so a verdict can say how
 * many were left out.
 */
#include "host/check/check_support.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "host/common/host_value_json.h"
#include "host/common/http_status.h"
#include "sdk/contract/korvo_plugin.h"

namespace Korvo::Host::Check {

// A verdict is the pass flag plus its detail; the detail string is moved in rather than copied.
CheckVerdict Pass(std::string detail) { return {true, std::move(detail)}; }
CheckVerdict Fail(std::string detail) { return {false, std::move(detail)}; }

namespace {

// Guards the warnings pointer both for writes from the log hook, which may come from several
// plug-in threads, and for RecordWarningsTo swapping the file.
std::mutex warningsMutex;
std::FILE* warnings = nullptr;  // written for the life of the process

// Only lines logged at WARN or ERROR level are written; any other level returns before the mutex
// is taken.
void RecordWarning(const FakeHost::LogLine& line) {
    const char* level = line.level == KORVO_LOG_WARN ? "warning" : line.level == KORVO_LOG_ERROR ? "error" : nullptr;
    if (level == nullptr) return;
    // One line each, whatever the text holds.
    std::string text = line.message;
    // Turning line breaks into spaces keeps each log entry on one line of the file, so a reader
    // splitting on newlines sees it whole; "bad\nkey" is written as "bad key".
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    std::lock_guard<std::mutex> guard(warningsMutex);
    // Until RecordWarningsTo has been called, or after its fopen failed, the pointer is null and
    // the line is dropped.
    if (warnings == nullptr) return;
    std::fprintf(warnings, "%s '%s'\n", level, text.c_str());
    // Flushed at once: the next thing the plug-in does may end the process.
    std::fflush(warnings);
}

}  // namespace

// The hook is installed in the constructor so that it is in place before any check loads the
// library, and so before the plug-in can log anything.
CheckHost::CheckHost() { SetLogHook(&RecordWarning); }

void RecordWarningsTo(const std::string& path) {
    std::lock_guard<std::mutex> guard(warningsMutex);
    // Any earlier file is closed first, and "wb" truncates, so each call starts an empty file. A
    // failed fopen leaves the pointer null, which RecordWarning treats as nothing to record.
    if (warnings != nullptr) std::fclose(warnings);
    warnings = std::fopen(path.c_str(), "wb");
}

void Problems::Add(std::string problem) {
    // Only the first kMostProblemsShown texts are stored, while count_ keeps rising. After 8
    // problems are added, 5 texts are kept and count_ is 8.
    if (list_.size() < kMostProblemsShown) list_.push_back(std::move(problem));
    ++count_;
}

std::string Problems::Text() const {
    std::string text;
    for (const std::string& problem : list_) text += (text.empty() ? "" : "; ") + problem;
    // Continuing that example, the text is "p1; p2; p3; p4; p5; and 3 more". When nothing was
    // dropped, no tail is added.
    if (count_ > list_.size()) text += "; and " + std::to_string(count_ - list_.size()) + " more";
    return text;
}

// A null pointer prints as the bare word (null), without quotes, so a missing name can be told
// apart from an empty one, which prints as ''.
std::string Quoted(const char* text) { return text == nullptr ? "(null)" : "'" + std::string(text) + "'"; }

std::string FunctionLabel(const HostFunctionRecord& record, size_t index) {
    return "function " + std::to_string(index) + " (" + Quoted(record.description.name) + ")";
}

bool LoadCompatible(FakeHost& host, const CheckSettings& settings, std::string& why) {
    // When the load fails, the host's own error text becomes why, and the handshake is never
    // attempted.
    if (!host.Load(settings.library, settings.exportName.c_str())) {
        why = host.LoadError();
        return false;
    }
    // The export is called with this build's own contract version, so a null object means the
    // plug-in refused a host it should accept.
    if (host.CallLoad(KORVO_PLUGIN_API_MAJOR, KORVO_PLUGIN_API_MINOR, KORVO_PLUGIN_API_PATCH) == nullptr) {
        why = settings.exportName + " gave no plug-in object to a compatible host";
        return false;
    }
    return true;
}

bool ApplyHostAnswers(FakeHost& host, const CheckSettings& settings, std::string& why) {
    // Answers are parsed and handed over in the map's key order. The first one whose JSON does not
    // parse stops the loop, and the answers handed over before it stay with the host.
    for (const auto& [path, json] : settings.hostAnswers) {
        OwnedHostValue value;
        std::string error;
        if (!JsonToHostValue(json, value, error)) {
            why = "the host answer for " + path + " is not JSON: " + error;
            return false;
        }
        host.AnswerValue(path, std::move(value));
    }
    return true;
}

bool LoadAndStart(FakeHost& host, const CheckSettings& settings, std::string& why) {
    // The answers are applied before loading, since Start may ask the host for them. The
    // short-circuit returns with whatever why the failing step wrote.
    if (!ApplyHostAnswers(host, settings, why) || !LoadCompatible(host, settings, why)) return false;
    if (!host.Start(kPluginHandle)) {
        why = "Start answered 0 (not started); give the answers it asks the host for with --host-answer";
        return false;
    }
    return true;
}

std::vector<const HostFunctionRecord*> Functions(const HostApiDescriptor* descriptor) {
    std::vector<const HostFunctionRecord*> functions;
    // A null descriptor or a null function array gives an empty list rather than an error, so a
    // check over it simply has nothing to call.
    if (descriptor == nullptr || descriptor->functions == nullptr) return functions;
    const uint32_t count = descriptor->functionCount;
    // Pointers are returned rather than copies, so callers can find a record's position by
    // address, as CheckValidRequests does to number its labels.
    for (uint32_t i = 0; i < count; ++i) functions.push_back(&descriptor->functions[i]);
    return functions;
}

Held HeldBy(const PluginMemoryStats& stats) {
    // Held memory is the difference of the running totals. For example, 10 allocations and 7 frees
    // of 400 and 300 bytes give 3 blocks / 100 bytes.
    const uint64_t allocations = stats.allocations, frees = stats.frees;
    const uint64_t allocated = stats.bytesAllocated, freed = stats.bytesFreed;
    return {static_cast<int64_t>(allocations - frees), static_cast<int64_t>(allocated - freed)};
}
std::string HeldText(const Held& held) {
    return std::to_string(held.blocks) + " blocks / " + std::to_string(held.bytes) + " bytes";
}
bool FreedMoreThanAllocated(const PluginMemoryStats& stats, std::string& why) {
    const uint64_t allocations = stats.allocations, frees = stats.frees;
    const uint64_t allocated = stats.bytesAllocated, freed = stats.bytesFreed;
    // Either counter alone exceeding its allocation total is reported; equal totals, as after
    // every block has been freed once, are fine.
    if (frees <= allocations && freed <= allocated) return false;
    why = "its counters show more freed than allocated (" + std::to_string(frees) + " frees of " +
          std::to_string(allocations) + " allocations, " + std::to_string(freed) + " of " +
          std::to_string(allocated) + " bytes): something was released twice";
    return true;
}

uint32_t MethodOf(const HostFunctionRecord& record) {
    const uint32_t method = record.method;
    // A method of ANY, or one that KorvoMethodIsValid rejects, falls back to GET, so every
    // function gets one concrete method to be called with.
    if (method != KORVO_METHOD_ANY && KorvoMethodIsValid(method)) return method;
    return KORVO_METHOD_GET;
}

std::vector<ArgumentInfo> ArgumentsOf(const HostFunctionRecord& record) {
    std::vector<ArgumentInfo> arguments;
    const HostArgumentDescription* argument = record.description.arguments;
    const HostLocationEntry* location = record.locations;
    const uint32_t count = record.description.argumentCount;
    // Arguments and locations are two linked lists walked in step. The loop stops at argumentCount
    // or at the end of the argument list, whichever comes first.
    for (uint32_t i = 0; argument != nullptr && i < count; ++i, argument = argument->next) {
        // When the location list ends before the arguments do, the remaining arguments get
        // KORVO_LOCATION_ANY.
        const uint32_t where = location != nullptr ? location->location : uint32_t{KORVO_LOCATION_ANY};
        // Null names and type names become empty strings, so an ArgumentInfo never holds a null.
        arguments.push_back({argument->name != nullptr ? argument->name : "", argument->kind, argument->elementKind,
                             argument->typeName != nullptr ? argument->typeName : "", where,
                             argument->optional != 0});
        if (location != nullptr) location = location->next;
    }
    return arguments;
}

std::string AnswerProblem(const FakeHost::CallResponse& response, bool mustFail) {
    // The release checks come before any check of content, so a response that was never released
    // is reported for that alone.
    if (!response.releaseSet) return "the response has no release function";
    if (!response.zeroAfterRelease) return "the response is not all zero after its release";
    if (response.error && response.errorMessage.empty()) return "an error without a message";
    const int64_t status = response.status;
    // A status of 0 is accepted. Any other status outside kLowestDefined through kHighestPassed is
    // reported by its number alone.
    if (status != 0 && (status < HttpStatus::kLowestDefined || status > HttpStatus::kHighestPassed)) {
        return "status " + std::to_string(status);
    }
    // Under mustFail, a response counts as failing either through its error flag or through a
    // status of kBadRequest or more. A response with no error and status 0 is therefore reported
    // as a success.
    if (mustFail && !response.error && status < HttpStatus::kBadRequest) return "succeeded (status " + std::to_string(status) + ")";
    return {};
}

FakeHost::CallResponse SendCall(FakeHost& host, const HostFunctionRecord& record, const HostCall& call) {
    // Without a body, a default-constructed view (null data, size 0) is passed, not a view of the
    // empty body string. The record's function name is passed only for KORVO_METHOD_CALL and is
    // null otherwise.
    return host.CallRecord(record, call.method, call.path,
                           call.hasBody ? std::string_view(call.body) : std::string_view(), call.contentType,
                           call.headers, call.arguments, kPluginHandle,
                           call.method == KORVO_METHOD_CALL ? record.functionName : nullptr);
}

// A status of 0 with no error counts as a success here.
bool Succeeded(const FakeHost::CallResponse& response) {
    return !response.error && response.status < HttpStatus::kBadRequest;
}

}  // namespace Korvo::Host::Check
