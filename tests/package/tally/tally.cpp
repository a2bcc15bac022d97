/*
 * Registers the tally plug-in's JSON types and five routes and carries each of them out. Reads
 * take lock_ and copy counts out of counts_. Set, Add and Remove make their change inside the
 * store step of events_.Write, which gives each name its turn, so a count's events go out in the
 * order the changes were stored. Each count is held as a shared pointer to an immutable Count and
 * is replaced whole on every change; a null value in SendChange means a removal and becomes a
 * Delete resource event. max_ stays 0 until OnStart reads the host's limit or falls back to one
 * million.
 */
#include "tally.h"

#include <utility>

#include "sdk/binding/converter.h"

namespace Tally {

namespace {

using Korvo::HandlerError;

// kCountsRoute is also the base of every event's URI in SendChange.
constexpr std::string_view kCountsRoute = "/tally/v1/counts";
constexpr std::string_view kCountRoute = "/tally/v1/counts/{name}";
constexpr std::string_view kIncrementsRoute = "/tally/v1/counts/{name}/increments";
// The limit when the host gives none.
constexpr int64_t kDefaultMax = 1'000'000;

// With the name "pears" this gives the text "No count 'pears'".
HandlerError NoSuchCount(const std::string& name) { return HandlerError(404, "No count '" + name + "'"); }

}  // namespace

void TallyPlugin::RegisterRoutes() {
    AddType<Count>("TallyCount")
        .Field("name", &Count::name)
        .Field("value", &Count::value)
        .Field("lastBy", &Count::lastBy);
    AddType<NewValue>("TallyNewValue").Field("value", &NewValue::value, Korvo::BindingFieldFlag::kRequired);
    AddType<Increment>("TallyIncrement").Field("by", &Increment::by, Korvo::BindingFieldFlag::kRequired);
    AddType<Limit>("TallyLimit").Field("max", &Limit::max);

    // The prefix query argument binds to List's optional parameter, so a request without it lists
    // every count.
    AddGetRoute(kCountsRoute, &TallyPlugin::List)
        .QueryArgument("prefix", "only the counts whose name starts with it")
        .SetDescription("Every count, sorted by name.");
    AddGetRoute(kCountRoute, &TallyPlugin::Get)
        .PathArgument("name", "the count's name")
        .SetDescription("One count; 404 when there is none of that name.");
    AddRoute(Korvo::HttpMethod::Put, kCountRoute, &TallyPlugin::Set)
        .PathArgument("name", "the count's name")
        .BodyArgument("value", "{\"value\": n}")
        .SetDescription("Sets a count, making it when there is none.");
    AddPostRoute(kIncrementsRoute, &TallyPlugin::Add)
        .PathArgument("name", "the count's name")
        .HeaderArgument("X-Tally-User", "who adds")
        .BodyArgument("increment", "{\"by\": n}")
        .SetDescription("Adds to a count, making it when there is none.");
    AddRoute(Korvo::HttpMethod::Delete, kCountRoute, &TallyPlugin::Remove)
        .PathArgument("name", "the count's name")
        .SetDescription("Removes a count.");
}

bool TallyPlugin::OnStart() {
    // The listener ignores the resource's contents: any reset event removes every count.
    AddResourceListener(std::string(kResetUri), [this](const Korvo::Resource&) { RemoveAll(); });
    SubscribeEvent(std::string(kResetUri));
    // The host is asked for the limit before lock_ is taken, so the lock is never held across a
    // call to the host.
    Korvo::RemotingResult<Limit> limit = RequestFromHost<Limit>(Korvo::HttpMethod::Get, kLimitUri);
    std::lock_guard guard(lock_);
    // An error, or a limit of 0 or below, leaves the one-million default in place with a warning
    // naming the reason.
    if (limit.IsError() || limit.Value().max <= 0) {
        const std::string message = limit.IsError() ? std::string(limit.Message()) : "not a positive number";
        Korvo::LogMessage(Korvo::Warn, Korvo::kLogGroupDebug, "tally: no limit from the host (%s); using %lld",
                          message.c_str(), static_cast<long long>(kDefaultMax));
        max_ = kDefaultMax;
    } else {
        max_ = limit.Value().max;
    }
    return true;
}

// max_ is read under lock_ because OnStart writes it while route threads may already be reading
// it.
int64_t TallyPlugin::Max() const {
    std::lock_guard guard(lock_);
    return max_;
}

// counts_ is a std::map, so the list comes out sorted by name; an empty prefix matches every name.
Korvo::HandlerResult<std::vector<Count>> TallyPlugin::List(std::optional<std::string> prefix) {
    std::vector<Count> found;
    std::lock_guard guard(lock_);
    for (const auto& [name, count] : counts_) {
        if (!prefix || name.starts_with(*prefix)) found.push_back(*count);
    }
    return found;
}

Korvo::HandlerResult<Count> TallyPlugin::Get(const std::string& name) {
    std::lock_guard guard(lock_);
    const auto found = counts_.find(name);
    if (found == counts_.end()) return NoSuchCount(name);
    return *found->second;
}

Korvo::HandlerResult<Count> TallyPlugin::Set(const std::string& name, NewValue value) {
    const int64_t max = Max();
    // Both bounds are inclusive: with a limit of 1000, -1000 and 1000 are accepted and 1001 is
    // refused. A set always clears lastBy.
    if (value.value < -max || value.value > max) {
        return HandlerError(400, "A count stays within " + std::to_string(max));
    }
    Shared stored;
    events_.Write(name, [&] {
        std::lock_guard guard(lock_);
        stored = std::make_shared<const Count>(Count{name, value.value, ""});
        counts_[name] = stored;
        return stored;
    });
    return *stored;
}

Korvo::HandlerResult<Count> TallyPlugin::Add(const std::string& name, const std::string& user,
                                             Increment increment) {
    const int64_t max = Max();
    std::optional<HandlerError> refused;
    Shared stored;
    // The sum is taken under the count's turn, so that its event carries
    // the value stored, even while another user adds to it.
    events_.Write(name, [&]() -> std::optional<Shared> {
        std::lock_guard guard(lock_);
        // operator[] makes a null slot for a new name, so before is 0 and a refused add must erase
        // that slot again. Otherwise a null entry would be left behind, and List and Get would
        // dereference it.
        Shared& slot = counts_[name];
        const int64_t before = slot ? slot->value : 0;
        // Because of the short-circuit, the sum is only formed once by is known to be within the
        // limit. With a limit of 1000, before 999 and by 2 give 1001, which is refused.
        if (increment.by < -max || increment.by > max || before + increment.by < -max || before + increment.by > max) {
            if (!slot) counts_.erase(name);
            refused = HandlerError(400, "A count stays within " + std::to_string(max));
            // Returning nullopt marks no change, so no event is sent; stored stays null, which is
            // why the refusal is returned before stored is read.
            return std::nullopt;
        }
        stored = std::make_shared<const Count>(Count{name, before + increment.by, user});
        slot = stored;
        return stored;
    });
    if (refused) return *std::move(refused);
    return *stored;
}

Korvo::HandlerResult<void> TallyPlugin::Remove(const std::string& name) {
    bool removed = false;
    // An optional holding a null pointer is a real change that goes to SendChange as a Delete;
    // nullopt, when the name did not exist, sends nothing.
    events_.Write(name, [&]() -> std::optional<Shared> {
        std::lock_guard guard(lock_);
        removed = counts_.erase(name) != 0;
        if (!removed) return std::nullopt;
        return Shared();
    });
    if (!removed) return NoSuchCount(name);
    return {};
}

// The names are copied under lock_ and then removed one by one outside it, since Remove takes
// lock_ again inside its own store step and std::mutex cannot be locked twice by one thread. Each
// removal sends its own Delete event, and a name that another thread has already removed just gets
// a 404, which is ignored.
void TallyPlugin::RemoveAll() {
    std::vector<std::string> names;
    {
        std::lock_guard guard(lock_);
        for (const auto& [name, count] : counts_) names.push_back(name);
    }
    for (const std::string& name : names) (void)Remove(name);
    // The number logged is the count of names seen, whether or not each removal succeeded.
    Korvo::LogMessage(Korvo::Okay, Korvo::kLogGroupDebug, "tally: the host reset %zu count(s)", names.size());
}

void TallyPlugin::SendChange(const std::string& name, const Shared& count) {
    std::string uri(kCountsRoute);
    // For example, the name apples gives "/tally/v1/counts/apples".
    uri.append("/").append(name);
    // The change stands whatever becomes of its event.
    if (count) {
        (void)SendResourceEvent(Korvo::PluginResourceEventType::Update, uri, *count);
    } else {
        (void)SendResourceEvent(Korvo::PluginResourceEventType::Delete, uri, Count{name, 0, ""});
    }
}

}  // namespace Tally
