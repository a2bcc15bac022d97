// bench/bench_host.h - the plug-in library loaded and called the way the host
// does: loaded by its path, entered through its export and started with a
// host table; each call builds nothing but the request record (made once,
// outside the timed loop), calls the function record's callback and releases
// the response through the record's own release function. The host's
// SendEvent does nothing, so a write costs only what the plug-in does.
#pragma once

#include <cstdint>
#include <string>

#include "host/common/function_call.h"
#include "sdk/contract/records.h"

namespace KorvoBench {

inline constexpr uint32_t kGet = 2;
inline constexpr uint32_t kPost = 6;
inline constexpr const char* kStatesPath = "/qem-quorvex-zv/v1/ui-states";
inline constexpr const char* kStatePrefix = "/qem-quorvex-zv/v1/ui-states/";
inline constexpr const char* kJson = "application/json";
inline constexpr const char* kMessagePack = "application/x-msgpack";
inline constexpr const char* kYaml = "application/x-yaml";

// The content type of a corpus format ("json", "msgpack", "yaml").
const char* ContentTypeOf(const std::string& format);

// Allocations and bytes in use the plug-in's own counters have seen so far
// (the library keeps counters apart from the benchmark's).
uint64_t PluginAllocations();
int64_t PluginBytesInUse();

// One prepared call: the texts it points to live as long as it does. The
// plug-in is loaded and started on the first call made.
struct PreparedCall {
    const Korvo::HostFunctionRecord* record = nullptr;
    std::string path;
    std::string body;
    Korvo::HostRequestRecord request{};

    PreparedCall(uint32_t method, std::string callPath, const std::string* callBody,
                 const char* contentType = kJson);
    PreparedCall(const PreparedCall&) = delete;
    PreparedCall& operator=(const PreparedCall&) = delete;

    // One call as the host makes it; false when the plug-in answered an error.
    bool Call() const;
    // Plug-in allocations of one call (counted outside the timed loop).
    double AllocationsPerCall() const;
};

}  // namespace KorvoBench
