/*
 * Holds the fixed table of conformance checks, in listed order, and answers lookups into it by
 * name. AllChecks returns a view of the whole table and FindCheck a pointer into it; both refer to
 * static storage, so results stay valid for the process's life.
 */
#include "host/check/checks.h"

#include "host/check/check_support.h"

namespace Korvo::Host::Check {

namespace {

// FindCheck returns the first entry whose name matches, so a duplicate name here would hide the
// later entry. Only incompatible-host sets expectsProcessEnd.
constexpr CheckInfo kChecks[] = {
    {"export", "the library exports its entry point alone", false, &CheckExport},
    {"handshake", "a compatible host gets a complete load record", false, &CheckHandshake},
    {"incompatible-host", "a host of another major version ends the process", true, &CheckIncompatibleHost},
    {"records", "every description record is well formed", false, &CheckRecords},
    {"start-stop", "start and stop keep the host's side clean", false, &CheckStartStop},
    {"hostile-requests", "hostile requests get clean answers", false, &CheckHostileRequests},
    {"concurrent-calls", "calls from many threads at once", false, &CheckConcurrentCalls},
    {"lifecycle", "start/stop/unload cycles give all memory back", false, &CheckLifecycle},
    {"valid-requests", "valid requests from the records get clean answers", false, &CheckValidRequests},
    {"sequences", "a store's users' sequences on one key get clean answers", false, &CheckSequences},
    {"memory-growth", "repeated calls do not grow the plug-in's memory", false, &CheckMemoryGrowth},
};

}  // namespace

std::span<const CheckInfo> AllChecks() { return kChecks; }

const CheckInfo* FindCheck(const std::string& name) {
    for (const CheckInfo& check : kChecks) {
        // The match is exact and case-sensitive.
        if (name == check.name) return &check;
    }
    // A name matching no entry gives null, so callers must test the result before using run.
    return nullptr;
}

}  // namespace Korvo::Host::Check
