// tally.h - named counts that users set, add to and remove, each change
// broadcast as a resource event in the order the counts were stored:
//
//   GET    /tally/v1/counts?prefix=a                  every count, or those whose name starts so
//   GET    /tally/v1/counts/{name}                    one count
//   PUT    /tally/v1/counts/{name}                    {"value": 3} sets it
//   POST   /tally/v1/counts/{name}/increments         {"by": 2} adds to it; the header
//                                                     X-Tally-User says who
//   DELETE /tally/v1/counts/{name}                    removes it
//
// A count stays within the limit the host gives when the plug-in starts
// (GET /korvoclient/v1/tally/limit); the host's resource event of
// /korvoclient/v1/tally/reset removes every count.
//
// Threads: the host calls the routes from many threads at once. One mutex
// guards the counts; an OrderedEventSender sends each count's changes in the
// order they were stored, so that two users adding to one count at once
// leave the last event with the value a read returns.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/host/ordered_events.h"
#include "sdk/plugin_base/plugin_base.h"

namespace Tally {

inline constexpr std::string_view kShortName = "tally";
inline constexpr std::string_view kLimitUri = "/korvoclient/v1/tally/limit";
inline constexpr std::string_view kResetUri = "/korvoclient/v1/tally/reset";

struct Count {
    std::string name;
    int64_t value = 0;
    std::string lastBy;  // who added to it last; empty when only set
};

struct NewValue {
    int64_t value = 0;
};

struct Increment {
    int64_t by = 1;
};

// What the host answers GET kLimitUri.
struct Limit {
    int64_t max = 0;
};

class TallyPlugin final : public Korvo::PluginBase {
public:
    void RegisterRoutes() override;
    // Reads the limit (a warning and the default without one) and listens
    // for resets.
    bool OnStart() override;

    Korvo::HandlerResult<std::vector<Count>> List(std::optional<std::string> prefix);
    Korvo::HandlerResult<Count> Get(const std::string& name);
    Korvo::HandlerResult<Count> Set(const std::string& name, NewValue value);
    Korvo::HandlerResult<Count> Add(const std::string& name, const std::string& user, Increment increment);
    Korvo::HandlerResult<void> Remove(const std::string& name);

private:
    using Shared = std::shared_ptr<const Count>;  // null: removed
    void SendChange(const std::string& name, const Shared& count);
    void RemoveAll();
    int64_t Max() const;

    mutable std::mutex lock_;
    std::map<std::string, Shared> counts_;
    int64_t max_ = 0;
    Korvo::OrderedEventSender<Shared> events_{
        [this](const std::string& name, const Shared& count) { SendChange(name, count); }};
};

}  // namespace Tally
