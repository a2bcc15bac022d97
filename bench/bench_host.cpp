/*
 * Loads the plug-in library, enters it through its export and starts it with a host table of
 * static callbacks, then routes calls the way the host does. BenchHost is created once, on first
 * use, through Instance. If start-up fails, it prints a message and exits the process with status
 * 2. PreparedCall looks up its function record through the router once and fills a request record
 * that points into its own strings. Call runs the record's callback and releases the response
 * through whatever release function was set. The memory helpers read the library's own counters.
 */
#include "bench/bench_host.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/common/plugin_library.h"
#include "sdk/records/host_value.h"

namespace KorvoBench {

namespace {

using Korvo::HostFunctionRecord;
using Korvo::HostRequestRecord;
using Korvo::HostResponseRecord;
using Korvo::Host::OwnedHostValue;

// ------------------------------------------------------------- the host

// The host table: the start-up check's two requests are answered (the
// operator's region), events and everything else go nowhere.
class BenchHost {
public:
    bool Start() {
        // Opens the library by its build-time path and looks up the named export; on failure the
        // library's error text is printed.
        if (!library_.Open(KORVO_PLUGIN_LIBRARY, "load_qem_quorvex_zv")) {
            std::fprintf(stderr, "korvo_bench: %s\n", library_.Error().c_str());
            return false;
        }
        // A null result from Load stops start-up before the host table is handed to the plug-in.
        if (library_.Load(18, 0, 0) == nullptr) return false;
        // The plug-in keeps pointers into interface_ and functions_; the host is never deleted, so
        // both stay valid for as long as it may call them.
        interface_.functions = &functions_;
        interface_.pluginHandle = 0x5EED;
        if (!library_.Start(&interface_)) return false;
        // The router is built only after Start succeeds, from the descriptor the library then
        // reports.
        router_ = Korvo::Host::FunctionRouter(library_.Descriptor());
        return true;
    }

    const HostFunctionRecord* Find(uint32_t method, const std::string& path) const {
        return router_.Find(method, path).record;
    }

    Korvo::PluginMemoryStats MemoryStats() const { return library_.MemoryStats(); }

    static BenchHost& Instance() {
        // A function-local static runs this initialiser once, even when several threads reach it
        // at the same time.
        static BenchHost* host = [] {
            auto* created = new BenchHost();
            if (!created->Start()) {
                std::fprintf(stderr, "korvo_bench: the plug-in did not start\n");
                std::exit(2);
            }
            return created;
        }();
        return *host;
    }

private:
    static void KORVO_CDECL SendRequest(const Korvo::HostFunctions*, HostResponseRecord* response,
                                        const HostRequestRecord* request) {
        // Built once and kept; the response only points at their records, so Release zeroes the
        // response and frees nothing.
        static const OwnedHostValue region =
            OwnedHostValue::Object({{"region", OwnedHostValue::String("QUORVEX")}});
        static const OwnedHostValue arguments = OwnedHostValue::Array({});
        // A null path counts as empty and so gets the empty array.
        const std::string path = request->path != nullptr ? request->path : "";
        if (path == "/korvoclient/get_region_locale") {
            response->result = region.Record();
        } else {
            response->result = arguments.Record();
        }
        response->status = 200;
        response->release = &Release;
    }
    static void KORVO_CDECL Release(HostResponseRecord* response) { std::memset(response, 0, sizeof *response); }
    static void KORVO_CDECL Reserved1(const Korvo::HostFunctions*, uint32_t, uint32_t) {}
    static void KORVO_CDECL SendEvent(const Korvo::HostFunctions*, const Korvo::HostEventRecord* event) {
        benchmark::DoNotOptimize(event);
    }
    static void KORVO_CDECL Subscribe(const Korvo::HostFunctions*, const char*, uint32_t,
                                      Korvo::HostEventCallback, void*, uint32_t) {}
    static void KORVO_CDECL Unsubscribe(const Korvo::HostFunctions*, const char*, uint32_t) {}
    static void KORVO_CDECL Reserved5(const Korvo::HostFunctions*, uint32_t, uint32_t, uint32_t, double, uint32_t) {}
    static void KORVO_CDECL Yield(const Korvo::HostFunctions*) {}
    static void KORVO_CDECL MarkActivity(const Korvo::HostFunctions*, const char*, uint32_t) {}
    static uint64_t KORVO_CDECL PollWake(const Korvo::HostFunctions*) { return 0; }
    static void KORVO_CDECL Log(const Korvo::HostFunctions*, uint32_t, const char*) {}

    // Aggregate initialisation, so the order must match the fields of HostFunctions.
    Korvo::HostFunctions functions_{&SendRequest, &Reserved1,    &SendEvent, &Subscribe, &Unsubscribe,
                                    &Reserved5,   &Yield,        &MarkActivity, &PollWake, &Log};
    Korvo::HostInterface interface_{};
    Korvo::Host::PluginLibrary library_;
    Korvo::Host::FunctionRouter router_;
};

}  // namespace

const char* ContentTypeOf(const std::string& format) {
    if (format == "msgpack") return kMessagePack;
    if (format == "yaml") return kYaml;
    return kJson;
}

uint64_t PluginAllocations() { return BenchHost::Instance().MemoryStats().allocations; }

int64_t PluginBytesInUse() {
    const Korvo::PluginMemoryStats stats = BenchHost::Instance().MemoryStats();
    // Signed difference: 1,000 bytes allocated and 400 freed give 600.
    return static_cast<int64_t>(stats.bytesAllocated) - static_cast<int64_t>(stats.bytesFreed);
}

PreparedCall::PreparedCall(uint32_t method, std::string callPath, const std::string* callBody,
                           const char* contentType)
    : path(std::move(callPath)) {
    // The record stays null when no route matches; callers check it before Call.
    record = BenchHost::Instance().Find(method, path);
    request.method = method;
    // Points into path's own buffer, and copying is deleted, so the pointer lives as long as this
    // object.
    request.path = path.c_str();
    request.userData = record != nullptr ? record->description.userData : nullptr;
    request.caller = 1;
    // Without a body, contentType, body and bodySize keep the zeros from request{}.
    if (callBody != nullptr) {
        body = *callBody;
        request.contentType = contentType;
        request.body = body.c_str();
        request.bodySize = static_cast<uint32_t>(body.size());
    }
}

bool PreparedCall::Call() const {
    HostResponseRecord response{};
    record->callback(&response, &request);
    // Read before release, which may zero the response.
    const bool ok = response.error == 0;
    benchmark::DoNotOptimize(response.result);
    if (response.release != nullptr) response.release(&response);
    return ok;
}

double PreparedCall::AllocationsPerCall() const {
    // One call between two counter reads: 120 before and 127 after give 7.0.
    const uint64_t before = PluginAllocations();
    Call();
    return static_cast<double>(PluginAllocations() - before);
}

}  // namespace KorvoBench
