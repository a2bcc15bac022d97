// plugin-host - the development host: loads the plug-in library, starts it as
// the host core would, and serves its API over HTTP/1.1 with a live event
// stream until SIGINT or SIGTERM, then stops the plug-in and unloads it.
// With --watch it swaps in each new build of the library file as it appears
// (see Run).
//
// Standard output carries the one line a script waits for,
// "plugin-host: listening on http://ADDRESS:PORT", and the last line,
// "plugin-host: stopped"; everything else (the plug-in's log lines and the
// line per request included) goes to standard error. Exit status: 0 after a
// signal, 1 when the plug-in cannot be loaded or the address cannot be bound,
// 2 for a bad command line or when no plug-in was named and none is beside
// the program. With --openapi FILE it writes the API's OpenAPI document and
// exits (0, or 1 when the plug-in cannot be loaded or the file cannot be
// written).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <stdlib.h>

#include "host/common/host_value_json.h"
#include "host/common/http_status.h"
#include "host/common/plugin_library.h"
#include "sdk/platform/sanitizer_runtime.h"
#include "host/devhost/api_help.h"
#include "host/devhost/dev_server.h"
#include "host/devhost/event_hub.h"
#include "host/devhost/host_services.h"
#include "host/devhost/library_watch.h"
#include "host/common/http_bridge.h"
#include "host/devhost/openapi.h"
#include "host/devhost/options.h"

#ifndef KORVO_DEFAULT_PLUGIN
#error "KORVO_DEFAULT_PLUGIN names the plug-in library the build produced (a bare file name: beside plugin-host)"
#endif
#if !defined(KORVO_HOST_VERSION) || !defined(KORVO_HOST_COMMIT)
#error "KORVO_HOST_VERSION and KORVO_HOST_COMMIT name the build (cmake/KorvoVersion.cmake)"
#endif

namespace {

using namespace Korvo;
using namespace Korvo::Host;
using namespace Korvo::Host::Dev;

// The handle this host gives its one plug-in; HTTP clients call as 0.
constexpr uint32_t kPluginHandle = 1;
constexpr auto kSignalPoll = std::chrono::milliseconds(50);
// How long a replaced library must stay as it is before --watch loads it: a
// linker writes it in more than one step.
constexpr auto kWatchQuietPeriod = std::chrono::milliseconds(300);
// Says, on the event stream, why a new build did not load.
constexpr std::string_view kReloadFailedEvent = "reload-failed";
constexpr int kExitLoadFailure = 1;
constexpr int kExitUsage = 2;
// Where the SDK's package puts Swagger UI's files, from the folder above
// plugin-host's own (bin/).
constexpr const char* kInstalledWebAssets = "share/korvo-sdk/swagger-ui";

volatile std::sig_atomic_t gStopSignal = 0;

extern "C" void OnStopSignal(int signal) { gStopSignal = signal; }

std::string VersionText(uint32_t major, uint32_t minor, uint32_t patch) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string Url(const std::string& address, int port) {
    bool ipv6 = address.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// One build of the plug-in as it serves: the host functions it was started
// with, its library, and what the server says about it. The services come
// first so that they outlive the library's Close.
struct Build {
    std::unique_ptr<HostServices> services;
    PluginLibrary library;
    std::unique_ptr<PluginHttpBridge> bridge;
    std::string name;
    std::string version;
    std::string help;
    std::string openApi;
    std::string loadedFrom;  // the private copy under --watch
    bool started = false;
};

// What --watch has done, for /host/stats.
struct WatchState {
    uint64_t reloads = 0;
    uint64_t failed = 0;
    std::string lastError;
};

std::string StatsJson(const Build& build, const EventHub& hub, const WatchState* watch) {
    const PluginLibrary& library = build.library;
    const HostServices& services = *build.services;
    PluginMemoryStats memory = library.MemoryStats();
    EventHub::Counters events = hub.Snapshot();
    std::vector<OwnedHostValue> subscriptions;
    for (const HostServices::Subscription& subscription : services.Subscriptions()) {
        subscriptions.push_back(OwnedHostValue::String(subscription.name));
    }
    std::vector<std::pair<std::string, OwnedHostValue>> members;
    members.emplace_back("plugin", OwnedHostValue::String(build.name));
    members.emplace_back("started", OwnedHostValue::Bool(build.started));
    members.emplace_back("memory", OwnedHostValue::Object({
                                       {"peakBytesInUse", OwnedHostValue::UInt(memory.peakBytesInUse)},
                                       {"allocationsAtPeak", OwnedHostValue::UInt(memory.allocationsAtPeak)},
                                       {"bytesAllocated", OwnedHostValue::UInt(memory.bytesAllocated)},
                                       {"allocations", OwnedHostValue::UInt(memory.allocations)},
                                       {"bytesFreed", OwnedHostValue::UInt(memory.bytesFreed)},
                                       {"frees", OwnedHostValue::UInt(memory.frees)},
                                   }));
    members.emplace_back("subscriptions", OwnedHostValue::Array(std::move(subscriptions)));
    members.emplace_back("hostRequests", OwnedHostValue::UInt(services.RequestsAnswered()));
    members.emplace_back("eventStream", OwnedHostValue::Object({
                                            {"clients", OwnedHostValue::UInt(events.subscribers)},
                                            {"published", OwnedHostValue::UInt(events.published)},
                                            {"delivered", OwnedHostValue::UInt(events.delivered)},
                                            {"cutOff", OwnedHostValue::UInt(events.cutOff)},
                                            {"resumed", OwnedHostValue::UInt(events.resumed)},
                                            {"resynced", OwnedHostValue::UInt(events.resynced)},
                                        }));
    if (watch != nullptr) {
        members.emplace_back("watch", OwnedHostValue::Object({
                                          {"reloads", OwnedHostValue::UInt(watch->reloads)},
                                          {"failed", OwnedHostValue::UInt(watch->failed)},
                                          {"lastError", OwnedHostValue::String(watch->lastError)},
                                      }));
    }
    return HostValueToJson(OwnedHostValue::Object(std::move(members)).Record());
}

// Why the address could not be bound and what to do about it. A port in use
// is most often another plugin-host, started by make run or by hand.
std::string BindFailure(const std::string& address, int port, int error) {
    std::string text = "plugin-host: cannot listen on " + Url(address, port);
    if (error == EADDRINUSE) {
        text += ": the address is in use (another plugin-host?)\n"
                "plugin-host: choose another port: plugin-host --port N, or make run PORT=N\n";
    } else {
        text += error != 0 ? std::string(": ") + std::strerror(error) + "\n" : "\n";
        text += "plugin-host: choose another address or port: --listen ADDRESS, --port N (make run PORT=N)\n";
    }
    return text;
}

// The folder this program was started from; empty when it cannot be told.
std::filesystem::path ExecutableFolder() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable.parent_path();
}

bool HoldsWebAssets(const std::filesystem::path& folder) {
    std::error_code ignored;
    return !folder.empty() && std::filesystem::is_regular_file(folder / "swagger-ui-bundle.js", ignored);
}

// Swagger UI's files: first where the SDK's package installs them beside
// this program, so that an installed plugin-host serves /docs with no tree
// and no npm; then, for the build tree's plugin-host only, where
// install-deps puts them.
std::string DefaultWebAssets() {
    const std::filesystem::path folder = ExecutableFolder();
    if (!folder.empty()) {
        const std::filesystem::path installed = folder.parent_path() / kInstalledWebAssets;
        if (HoldsWebAssets(installed)) return installed.lexically_normal().string();
    }
#ifdef KORVO_DEFAULT_WEB_ASSETS
    if (HoldsWebAssets(KORVO_DEFAULT_WEB_ASSETS)) return KORVO_DEFAULT_WEB_ASSETS;
#endif
    return {};
}

std::string ExportName(const DevHostOptions& options) {
    return options.exportName.empty() ? ExportNameFor(options.pluginPath) : options.exportName;
}

// Opens the library at path and loads the plug-in object (which registers
// its API), not started; false with why in error when either fails.
bool OpenPlugin(const DevHostOptions& options, const std::string& path, const std::string& exportName,
                PluginLibrary& library, std::string& error) {
    if (!library.Open(path, exportName.c_str())) {
        error = library.Error();
        return false;
    }
    if (library.Load(options.apiMajor, options.apiMinor, options.apiPatch) == nullptr) {
        error = exportName + " gave no plug-in object";
        return false;
    }
    return true;
}

// The named plug-in, loaded; false, having said why, when it cannot be.
bool LoadPlugin(const DevHostOptions& options, PluginLibrary& library) {
    std::string error;
    if (OpenPlugin(options, options.pluginPath, ExportName(options), library, error)) return true;
    std::fprintf(stderr, "plugin-host: %s\n", error.c_str());
    return false;
}

// The document /openapi.json would serve, without starting the plug-in: its
// description records exist once it is loaded.
int WriteOpenApi(const DevHostOptions& options) {
    PluginLibrary library;
    if (!LoadPlugin(options, library)) return kExitLoadFailure;
    const PluginLoadContext& context = library.Context();
    const std::string document =
        OpenApiJson(library.Descriptor(), context.fullName ? context.fullName : "",
                    VersionText(context.apiMajor, context.apiMinor, context.apiPatch));
    library.Close();
    if (options.openApiFile == "-") {
        std::fwrite(document.data(), 1, document.size(), stdout);
        std::fputc('\n', stdout);
        return std::fflush(stdout) == 0 ? 0 : kExitLoadFailure;
    }
    std::ofstream file(options.openApiFile, std::ios::binary | std::ios::trunc);
    file << document << '\n';
    file.close();
    if (!file) {
        std::fprintf(stderr, "plugin-host: cannot write %s\n", options.openApiFile.c_str());
        return kExitLoadFailure;
    }
    return 0;
}

// Loads the library at path and makes its plug-in object, not started; null
// with why in error when either fails.
std::unique_ptr<Build> LoadBuild(const DevHostOptions& options, const std::string& path, const std::string& exportName,
                                 EventHub& hub, const HostServices::LogSink& log, std::string& error) {
    auto build = std::make_unique<Build>();
    build->services = std::make_unique<HostServices>(
        HostServices::Settings{options.region, options.locale, options.commandLine, options.answers}, hub, log);
    build->loadedFrom = path;
    if (!OpenPlugin(options, path, exportName, build->library, error)) return nullptr;
    const PluginLoadContext& context = build->library.Context();
    build->name = context.fullName ? context.fullName : "";
    build->version = VersionText(context.apiMajor, context.apiMinor, context.apiPatch);
    build->bridge = std::make_unique<PluginHttpBridge>(build->library.Descriptor());
    build->help = ApiHelpJson(build->library.Descriptor(), build->name, build->version);
    build->openApi = OpenApiJson(build->library.Descriptor(), build->name, build->version);
    return build;
}

void ReportLeftSubscriptions(const HostServices& services) {
    for (const HostServices::Subscription& left : services.Subscriptions()) {
        std::fprintf(stderr, "plugin-host: the plug-in left its subscription to %s\n", left.name.c_str());
    }
}

// Under --watch every build is loaded from a copy of its own, so that the
// linker may write the library file again while a build of it is loaded,
// and so that the loader sees each build as a library it has not loaded yet.
class PrivateCopies {
public:
    PrivateCopies() = default;
    ~PrivateCopies() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    PrivateCopies(const PrivateCopies&) = delete;
    PrivateCopies& operator=(const PrivateCopies&) = delete;

    // The copy's path, or empty with why in error.
    std::string Copy(const std::string& library, std::string& error) {
        std::error_code failure;
        if (folder_.empty()) {
            std::string pattern = (std::filesystem::temp_directory_path(failure) / "plugin-host-XXXXXX").string();
            if (failure || ::mkdtemp(pattern.data()) == nullptr) {
                error = "cannot make a folder for the library's copies: " +
                        (failure ? failure.message() : std::string(std::strerror(errno)));
                return {};
            }
            folder_ = pattern;
        }
        const std::filesystem::path copy =
            folder_ / (std::to_string(++count_) + "-" + std::filesystem::path(library).filename().string());
        if (!std::filesystem::copy_file(library, copy, failure)) {
            error = "cannot copy " + library + ": " + failure.message();
            return {};
        }
        return copy.string();
    }
    static void Remove(const std::string& copy) {
        std::error_code ignored;
        std::filesystem::remove(copy, ignored);
    }

private:
    std::filesystem::path folder_;
    unsigned count_ = 0;
};

// The lock of the build that serves: requests share it, a swap owns it.
// glibc's reader/writer lock lets new readers in while a writer waits, so
// under steady load a swap could wait for ever; a writer first closes the
// door to new readers, then waits for those inside.
class BuildLock {
public:
    std::shared_lock<std::shared_mutex> Share() {
        std::lock_guard<std::mutex> door(door_);
        return std::shared_lock<std::shared_mutex>(lock_);
    }
    std::unique_lock<std::shared_mutex> Own() {
        std::lock_guard<std::mutex> door(door_);
        return std::unique_lock<std::shared_mutex>(lock_);
    }

private:
    std::mutex door_;
    std::shared_mutex lock_;
};

int Run(const DevHostOptions& options) {
    EventHub hub;
    std::mutex logLock;
    const HostServices::LogSink log = [&logLock](uint32_t level, std::string_view line) {
        std::lock_guard<std::mutex> guard(logLock);
        std::fprintf(stderr, "[plug-in] %s| %.*s\n", LogLevelName(level).c_str(), static_cast<int>(line.size()),
                     line.data());
    };

    const std::string exportName = ExportName(options);
    PrivateCopies copies;
    LibraryWatch watch(options.pluginPath, kWatchQuietPeriod, LibraryWatch::StampOf(options.pluginPath));
    std::string error;
    std::string loadPath = options.pluginPath;
    if (options.watch) {
        loadPath = copies.Copy(options.pluginPath, error);
        if (loadPath.empty()) {
            std::fprintf(stderr, "plugin-host: %s\n", error.c_str());
            return kExitLoadFailure;
        }
    }
    // The build serving; requests hold it shared, a reload alone.
    BuildLock buildLock;
    std::unique_ptr<Build> current = LoadBuild(options, loadPath, exportName, hub, log, error);
    if (!current) {
        std::fprintf(stderr, "plugin-host: %s\n", error.c_str());
        return kExitLoadFailure;
    }
    WatchState watchState;

    DevHostServer::Settings serverSettings;
    serverSettings.allowedHosts = options.allowedHosts;
    serverSettings.corsOrigins = options.corsOrigins;
    serverSettings.webAssets = options.webAssets.empty() ? DefaultWebAssets() : options.webAssets;
    if (!options.quiet) {
        serverSettings.requestLog = [&logLock](const std::string& line) {
            std::lock_guard<std::mutex> guard(logLock);
            std::fprintf(stderr, "%s\n", line.c_str());
        };
    }
    // The bridge given here is never used: SetPluginHandler below goes to
    // whichever build serves.
    DevHostServer server(
        *current->bridge, hub,
        [&] {
            const auto hold = buildLock.Share();
            return current->help;
        },
        [&] {
            const auto hold = buildLock.Share();
            return StatsJson(*current, hub, options.watch ? &watchState : nullptr);
        },
        serverSettings);
    server.SetPluginHandler([&](const HttpRequestData& request) {
        const auto hold = buildLock.Share();
        return current->bridge->Handle(request);
    });
    server.SetOpenApi([&] {
        const auto hold = buildLock.Share();
        return current->openApi;
    });
    server.SetEventDelivery([&](const std::string& name, const std::string& body) {
        OwnedHostValue payload;
        std::string error;
        if (!JsonToHostValue(body, payload, error)) return JsonMessage(HttpStatus::kBadRequest, error);
        const auto hold = buildLock.Share();
        const size_t reached = current->services->DeliverEvent(name, payload);
        HttpAnswer answer;
        answer.contentType = kJsonContentType;
        answer.body = "{\"delivered\":" + std::to_string(reached) + "}";
        return answer;
    });
    // Bound before the plug-in starts: a host that cannot serve leaves at
    // once, and a plug-in that never started needs no stopping.
    const int port = server.Bind(options.listen, options.port);
    if (port < 0) {
        std::fprintf(stderr, "%s", BindFailure(options.listen, options.port, server.BindError()).c_str());
        current->library.Close();
        return kExitLoadFailure;
    }
    current->started = current->library.Start(current->services->Interface(kPluginHandle));
    if (!current->started) {
        std::fprintf(stderr, "plugin-host: the plug-in reports that it did not come up; serving its API anyway\n");
    }
    server.Start();
    std::fprintf(stderr, "plugin-host: %s (plug-in API %s) loaded from %s\n", current->name.c_str(),
                 current->version.c_str(), options.pluginPath.c_str());
    if (options.watch) {
        std::fprintf(stderr, "plugin-host: watching %s: a new build is loaded once the file stops changing\n",
                     options.pluginPath.c_str());
    }
    if (options.listen != "127.0.0.1" && options.listen != "::1" && options.listen != "localhost") {
        std::fprintf(stderr, "plugin-host: listening beyond loopback: whoever reaches %s can call the plug-in\n",
                     options.listen.c_str());
    }
    std::printf("plugin-host: listening on %s\n", Url(options.listen, port).c_str());
    std::fflush(stdout);

    // A new build is loaded beside the old one, which serves until the new
    // one is known to load; then, while no request is in the plug-in, the
    // old one stops and the new one starts. Requests that come meanwhile
    // wait and are answered by the new build.
    auto reload = [&] {
        std::string why;
        std::unique_ptr<Build> next;
        const std::string copy = copies.Copy(options.pluginPath, why);
        if (!copy.empty()) {
            next = LoadBuild(options, copy, exportName, hub, log, why);
            if (!next) PrivateCopies::Remove(copy);
        }
        if (!next) {
            std::fprintf(stderr, "plugin-host: the new build of %s did not load (%s); the one before serves on\n",
                         options.pluginPath.c_str(), why.c_str());
            {
                const auto hold = buildLock.Own();
                ++watchState.failed;
                watchState.lastError = why;
            }
            hub.Publish(kReloadFailedEvent, HostValueToJson(OwnedHostValue::Object({
                                                                {"reason", OwnedHostValue::String(why)},
                                                            }).Record()));
            return;
        }
        std::unique_ptr<Build> old;
        {
            const auto hold = buildLock.Own();
            old = std::move(current);
            old->library.Stop();
            ReportLeftSubscriptions(*old->services);
            // Before the new build starts: what it sends is of the new run.
            hub.NewRun(HostValueToJson(OwnedHostValue::Object({
                                           {"plugin", OwnedHostValue::String(next->name)},
                                           {"version", OwnedHostValue::String(next->version)},
                                       }).Record()));
            next->started = next->library.Start(next->services->Interface(kPluginHandle));
            current = std::move(next);
            ++watchState.reloads;
            watchState.lastError.clear();
        }
        old->library.Close();
        if (old->loadedFrom != options.pluginPath) PrivateCopies::Remove(old->loadedFrom);
        std::fprintf(stderr, "plugin-host: reloaded %s from %s%s\n", current->name.c_str(),
                     options.pluginPath.c_str(),
                     current->started ? "" : "; it reports that it did not come up, serving its API anyway");
    };

    while (gStopSignal == 0) {
        std::this_thread::sleep_for(kSignalPoll);
        if (options.watch && watch.Poll()) reload();
    }

    std::fprintf(stderr, "plugin-host: signal %d, stopping\n", static_cast<int>(gStopSignal));
    // Requests in progress finish before the plug-in goes away.
    server.Stop();
    current->library.Stop();
    ReportLeftSubscriptions(*current->services);
    current->library.Close();
    std::printf("plugin-host: stopped\n");
    std::fflush(stdout);
    return 0;
}

std::string HostVersionText() {
    return "plugin-host " KORVO_HOST_VERSION " (commit " KORVO_HOST_COMMIT ")\n"
           "plug-in API " + VersionText(KORVO_PLUGIN_API_MAJOR, KORVO_PLUGIN_API_MINOR, KORVO_PLUGIN_API_PATCH) +
           "\n";
}

// The plug-in's name and the API version it was built for, as it tells them
// when loaded; it is not started.
int PrintPluginVersion(const DevHostOptions& options) {
    PluginLibrary library;
    if (!LoadPlugin(options, library)) return kExitLoadFailure;
    const PluginLoadContext& context = library.Context();
    std::printf("%s: plug-in API %s (%s)\n", context.fullName ? context.fullName : "(no name)",
                VersionText(context.apiMajor, context.apiMinor, context.apiPatch).c_str(),
                options.pluginPath.c_str());
    library.Close();
    return 0;
}

// A release build ships plugin-host and the plug-in side by side, and the
// SDK's package installs plugin-host with no plug-in at all: both name the
// plug-in by file name alone, found beside the executable wherever it was
// unpacked. Only the build tree's plugin-host names the library it built.
std::string DefaultPluginPath() {
    const std::filesystem::path configured = KORVO_DEFAULT_PLUGIN;
    if (configured.has_parent_path()) return configured.string();
    const std::filesystem::path folder = ExecutableFolder();
    if (folder.empty()) return configured.string();
    return (folder / configured).string();
}

// The report itself names the fault and its lines; this says what became
// of the host.
void NoticeSanitizerReport() { std::fputs("plugin-host: the sanitizer's report above ended the host\n", stderr); }

}  // namespace

int main(int argc, char** argv) {
    const std::string defaultPlugin = DefaultPluginPath();
    ParsedOptions parsed = ParseOptions(argc, argv, defaultPlugin);
    if (parsed.outcome == ParsedOptions::Outcome::Error) {
        std::fprintf(stderr, "%s\n", parsed.message.c_str());
        return kExitUsage;
    }
    if (parsed.outcome == ParsedOptions::Outcome::Help) {
        std::fputs(HelpText(defaultPlugin, parsed.options.pluginOptions).c_str(), stdout);
        return 0;
    }
    const bool version = parsed.outcome == ParsedOptions::Outcome::Version;
    if (version && !parsed.options.pluginNamed) {
        std::fputs(HostVersionText().c_str(), stdout);
        return 0;
    }
    // The default is only a guess; without it there is nothing to serve, and
    // saying so beats the loader's "no such file".
    std::error_code ignored;
    if (parsed.options.pluginPath == defaultPlugin && !std::filesystem::exists(defaultPlugin, ignored)) {
        std::fprintf(stderr,
                     "plugin-host: no plug-in to serve: none was named and there is none at %s;\n"
                     "plugin-host: name one with --plugin LIBRARY\n",
                     defaultPlugin.c_str());
        return kExitUsage;
    }
    // A plug-in built with the sanitizers needs their runtime loaded before
    // anything else: this program starts again so.
    const std::string runtime = Korvo::Platform::MissingSanitizerRuntime(parsed.options.pluginPath);
    if (!runtime.empty()) {
        const std::string error = Korvo::Platform::RestartWithSanitizerRuntime(argv, runtime);
        std::fprintf(stderr, "plugin-host: %s\n", error.c_str());
        return kExitLoadFailure;
    }
    Korvo::Platform::OnSanitizerReport(NoticeSanitizerReport);
    if (version) {
        // After the restart above, which would print it twice.
        std::fputs(HostVersionText().c_str(), stdout);
        return PrintPluginVersion(parsed.options);
    }
    if (!parsed.options.openApiFile.empty()) return WriteOpenApi(parsed.options);
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
#ifdef SIGPIPE
    // A client that goes away mid-answer must cost its connection, not the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    return Run(parsed.options);
}
