/*
 * Serves the UI-state plug-in's routes. RegisterRoutes binds the record type and three routes to
 * the handlers below, and OnStart decides once whether the service is available. Each handler
 * checks that flag first and otherwise answers the not-available error. Writes go to store_, whose
 * callback, set in the constructor, turns each stored record into an Update resource event through
 * SendUiStateEvent. available_ starts false and only OnStart sets it, so calls before a successful
 * start answer not available.
 */
#include "plugin/quorvex_zv_plugin.h"

#include <utility>

#include "sdk/diagnostics/log.h"
#include "sdk/platform/platform.h"

namespace Korvo::Client::QuorvexZV {

namespace {

constexpr std::string_view kOptionPrefix = "--";

// Shared by all three handlers, so every route fails the same way when the service is off.
HandlerError NotAvailable() { return HandlerError(Api::kNotAvailableStatus, Api::kNotAvailableMessage); }

}  // namespace

bool HasCommandLineOption(std::string_view optionName, const std::vector<std::string>& arguments) {
    std::string option;
    // Prefixes only a bare name: "dev-quorvex-zv" is compared as "--dev-quorvex-zv", while "--x"
    // stays "--x".
    if (optionName.substr(0, kOptionPrefix.size()) != kOptionPrefix) option.assign(kOptionPrefix);
    option.append(optionName);
    for (const std::string& argument : arguments) {
        if (argument == option) return true;
    }
    return false;
}

// The lambda captures this, so the store reaches back into the plug-in that owns it as a member.
QuorvexZVPlugin::QuorvexZVPlugin()
    : store_([this](const std::string& feature, const SharedRecord& record) { SendUiStateEvent(feature, record); }) {}
QuorvexZVPlugin::~QuorvexZVPlugin() = default;

void QuorvexZVPlugin::RegisterRoutes() {
    AddType<Record>(Api::kUiStateTypeName)
        .Field("state", &Record::state)
        .Field("updatedBy", &Record::updatedBy)
        .Field("timestamp", &Record::timestamp)
        .Field("data", &Record::data);
    // The descriptions and help texts are what the API reference shows.
    AddGetRoute(Api::kUiStatesRoute, &QuorvexZVPlugin::ListUiStates)
        .SetDescription("Every feature's UI state, by feature name.")
        .SetHelp("GET /qem-quorvex-zv/v1/ui-states answers an object with one member per feature written so far "
                 "({} before the first write). Outside the QUORVEX region, unless the host was started with "
                 "--dev-quorvex-zv, every route answers 404 \"API not available\".");
    AddGetRoute(Api::kUiStateRoute, &QuorvexZVPlugin::GetUiState)
        .PathArgument("feature")
        .SetDescription("One feature's UI state.")
        .SetHelp("GET /qem-quorvex-zv/v1/ui-states/voice reads the state last written for the feature voice; "
                 "404 \"Cannot find UI State for feature voice\" before the first write.");
    AddPostRoute(Api::kUiStateRoute, &QuorvexZVPlugin::PostUiState)
        .PathArgument("feature")
        .BodyArgument("state")
        .SetDescription("Writes one feature's UI state and announces it on the OnJsonApiEvent event.")
        .SetHelp("POST /qem-quorvex-zv/v1/ui-states/voice with the body "
                 "{\"state\":\"muted\",\"updatedBy\":\"settings\"} answers 204 with no body. state and "
                 "updatedBy must be given and not empty, or the answer is 400 \"Valid fields required: state, "
                 "updatedBy\"; a member left out keeps its default. A timestamp of 0 or less, or none, becomes "
                 "the time of the write (milliseconds since 1970-01-01 UTC); data is any JSON value, kept as "
                 "given. The write replaces the feature's whole state.");
}

bool QuorvexZVPlugin::OnStart() {
    // Only this request can fail the start; a failed command-line request below just leaves the
    // developer option unseen.
    RemotingResult<BindingProperty> locale = RequestFromHost<BindingProperty>(HttpMethod::Get, kRegionLocalePath);
    if (locale.IsError()) {
        const std::string message(locale.Message());
        LogMessage(Error, kLogGroupDebug, "qem-quorvex-zv: Failed to get the locale: '%s'.", message.c_str());
        return false;
    }
    // A missing region, or one that is not a string, reads as empty.
    const std::string region(locale.Value().Get("region").AsString());

    // Asked whatever the region is.
    RemotingResult<std::vector<std::string>> arguments =
        RequestFromHost<std::vector<std::string>>(HttpMethod::Get, kCommandLineArgsPath);

    // Case-sensitive: region "QUORVEX" is enough on its own, while region "" needs
    // "--dev-quorvex-zv" among the arguments. Unreadable arguments leave the service off but still
    // return true.
    bool available = region == kOperatorRegion;
    if (!available && !arguments.IsError()) available = HasCommandLineOption(kDeveloperOption, arguments.Value());
    // The release store pairs with the acquire load in IsAvailable; nothing shown here sets the
    // flag back to false.
    if (available) available_.store(true, std::memory_order_release);
    return true;
}

HandlerResult<QuorvexZVPlugin::RecordMap> QuorvexZVPlugin::ListUiStates() {
    if (!IsAvailable()) return NotAvailable();
    return store_.All();
}

HandlerResult<QuorvexZVPlugin::SharedRecord> QuorvexZVPlugin::GetUiState(const std::string& feature) {
    if (!IsAvailable()) return NotAvailable();
    // A null record means the feature was never written; the name is then appended to the message,
    // so voice yields a message ending in voice.
    if (SharedRecord record = store_.Find(feature)) return record;
    std::string message(Api::kNoUiStateMessage);
    message += feature;
    return HandlerError(Api::kNoUiStateStatus, std::move(message));
}

HandlerResult<void> QuorvexZVPlugin::PostUiState(const std::string& feature, Record state) {
    if (!IsAvailable()) return NotAvailable();
    // Checked after binding, so a member missing from the body fails here as an empty default
    // would.
    if (state.state.empty() || state.updatedBy.empty()) {
        return HandlerError(Api::kInvalidUiStateStatus, Api::kInvalidUiStateMessage);
    }
    // A timestamp of 0 or -5 becomes the current time in milliseconds; a positive one is kept as
    // sent.
    if (state.timestamp <= 0) state.timestamp = Platform::SystemTimeMilliseconds();
    store_.Put(feature, std::move(state));
    return {};
}

void QuorvexZVPlugin::SendUiStateEvent(const std::string& feature, const SharedRecord& record) {
    if (!record) return;  // the feature's states are never removed
    std::string uri;
    // Reserving the exact length lets both appends fit in one allocation; the URI is the prefix
    // followed directly by the feature name.
    uri.reserve(Api::kUiStateUriPrefix.size() + feature.size());
    uri.append(Api::kUiStateUriPrefix).append(feature);
    // The write stands whatever becomes of its event.
    (void)SendResourceEvent(PluginResourceEventType::Update, uri, *record);
}

}  // namespace Korvo::Client::QuorvexZV
