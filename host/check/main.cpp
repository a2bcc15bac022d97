// plugin-check - tells a plug-in author, before a host does, whether their
// library keeps the contract. Every check runs in a child process of its own
// (this program again, with --run-check), so a plug-in that crashes, hangs
// or ends its process fails that check and the report goes on.
//
//   plugin-check [--export NAME] [--host-answers FILE]... [--host-answer PATH=JSON]...
//                [--example FUNCTION=JSON]... [--seed N] [--check NAME]... [--timeout SECONDS]
//                [--threads N] [--strict] [--json] LIBRARY
//
// Exit status: 0 when every check passed (and for --help), 1 when one
// failed, 2 for a usage error.
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/check/checks.h"
#include "host/common/host_answers.h"
#include "host/common/host_value_json.h"
#include "host/common/plugin_library.h"
#include "sdk/platform/child_process.h"
#include "sdk/platform/sanitizer_runtime.h"

namespace {

using namespace Korvo::Host;
using namespace Korvo::Host::Check;
using Korvo::Platform::ChildOutcome;

constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr uint32_t kDefaultTimeoutSeconds = 60;
constexpr uint32_t kMostThreads = 256;
constexpr size_t kMostWarningsShown = 5;

constexpr const char* kUsage =
    "usage: plugin-check [--export NAME] [--host-answers FILE]... [--host-answer PATH=JSON]...\n"
    "                    [--example FUNCTION=JSON]... [--seed N] [--check NAME]... [--timeout SECONDS]\n"
    "                    [--threads N] [--strict] [--json] LIBRARY\n"
    "  --export NAME        the library's entry point (default: from its file name)\n"
    "  --host-answers FILE  the answers of FILE, one PATH=JSON a line (its --OPTION lines\n"
    "                       are plugin-host's)\n"
    "  --host-answer P=J    answer the plug-in's request for path P with JSON J\n"
    "  --example F=J        a valid JSON body for function F, for rules its records cannot\n"
    "                       state (repeatable)\n"
    "  --seed N             the traffic checks' random values (default: a new seed, printed)\n"
    "  --check NAME         run only this check (repeatable)\n"
    "  --timeout SECONDS    time limit of each check (default 60)\n"
    "  --threads N          threads of the concurrency check (default 8)\n"
    "  --strict             a check fails when the plug-in logs a warning or an error\n"
    "                       during it (the report shows those lines), and when a function\n"
    "                       succeeds on no valid request\n"
    "  --json               the report as JSON\n"
    "  --help               this text\n";

struct Options {
    CheckSettings settings;
    std::vector<std::string> only;
    uint32_t timeoutSeconds = kDefaultTimeoutSeconds;
    bool json = false;
    bool strict = false;
    bool help = false;
    bool seedGiven = false;
    std::string runCheck;  // in a child: the one check to run
    std::string replayPath;   // in a child: the calls to replay instead
    std::string callLogPath;  // in a child: where its traffic checks log calls
    std::string resultPath;
};

bool ParseNumber(const char* text, uint32_t low, uint32_t high, uint32_t& out) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

bool Parse(int argc, char** argv, Options& options, std::string& error) {
    enum : int {
        kExport = 256, kHostAnswers, kHostAnswer, kExample, kSeed, kCheck, kTimeout, kThreads, kJson, kStrict,
        kHelp, kRunCheck, kResult, kReplay, kCallLog,
    };
    static const option kOptions[] = {
        {"export", required_argument, nullptr, kExport},     {"host-answer", required_argument, nullptr, kHostAnswer},
        {"host-answers", required_argument, nullptr, kHostAnswers},
        {"example", required_argument, nullptr, kExample},   {"seed", required_argument, nullptr, kSeed},
        {"check", required_argument, nullptr, kCheck},       {"timeout", required_argument, nullptr, kTimeout},
        {"threads", required_argument, nullptr, kThreads},   {"json", no_argument, nullptr, kJson},
        {"strict", no_argument, nullptr, kStrict},     {"help", no_argument, nullptr, kHelp},
        {"run-check", required_argument, nullptr, kRunCheck}, {"result", required_argument, nullptr, kResult},
        {"replay", required_argument, nullptr, kReplay},       {"call-log", required_argument, nullptr, kCallLog},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    optind = 1;
    for (int code; (code = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
        const std::string value = optarg != nullptr ? optarg : "";
        switch (code) {
            case kExport: options.settings.exportName = value; break;
            case kHostAnswers: {
                HostAnswers file;
                if (!ReadHostAnswers(value, file, error)) return false;
                for (HostAnswer& answer : file.answers) {
                    options.settings.hostAnswers.emplace_back(std::move(answer.path), std::move(answer.json));
                }
                break;
            }
            case kHostAnswer: {
                const size_t equals = value.find('=');
                if (equals == std::string::npos || equals == 0) {
                    error = "--host-answer takes PATH=JSON, not '" + value + "'";
                    return false;
                }
                options.settings.hostAnswers.emplace_back(value.substr(0, equals), value.substr(equals + 1));
                break;
            }
            case kExample: {
                const size_t equals = value.find('=');
                if (equals == std::string::npos || equals == 0) {
                    error = "--example takes FUNCTION=JSON, not '" + value + "'";
                    return false;
                }
                OwnedHostValue parsed;
                std::string why;
                if (!JsonToHostValue(value.substr(equals + 1), parsed, why)) {
                    error = "the --example body for " + value.substr(0, equals) + " is not JSON: " + why;
                    return false;
                }
                options.settings.examples.emplace_back(value.substr(0, equals), value.substr(equals + 1));
                break;
            }
            case kSeed: {
                char* end = nullptr;
                options.settings.seed = std::strtoull(optarg, &end, 10);
                if (end == optarg || *end != '\0' || value.starts_with('-')) {
                    error = "--seed takes a number, not '" + value + "'";
                    return false;
                }
                options.seedGiven = true;
                break;
            }
            case kCheck:
                if (FindCheck(value) == nullptr) {
                    error = "no check named '" + value + "'";
                    return false;
                }
                options.only.push_back(value);
                break;
            case kTimeout:
                if (!ParseNumber(optarg, 1, 3600, options.timeoutSeconds)) {
                    error = "--timeout takes 1 to 3600 seconds";
                    return false;
                }
                break;
            case kThreads:
                if (!ParseNumber(optarg, 1, kMostThreads, options.settings.threads)) {
                    error = "--threads takes 1 to " + std::to_string(kMostThreads);
                    return false;
                }
                break;
            case kJson: options.json = true; break;
            case kStrict: options.strict = options.settings.strict = true; break;
            case kHelp: options.help = true; return true;
            case kRunCheck: options.runCheck = value; break;
            case kResult: options.resultPath = value; break;
            case kReplay: options.replayPath = value; break;
            case kCallLog: options.callLogPath = value; break;
            default:
                error = std::string("unknown or incomplete option '") + argv[optind - 1] + "'";
                return false;
        }
    }
    if (optind != argc - 1) {
        error = "one LIBRARY is required";
        return false;
    }
    options.settings.library = argv[optind];
    if (options.settings.exportName.empty()) options.settings.exportName = ExportNameFor(options.settings.library);
    return true;
}

// ---- the child: one check, its verdict written to the result file

std::string FaultReportPath(const std::string& resultPath) { return resultPath + ".fault"; }
// The child always writes them; the parent reads them under --strict.
std::string WarningsPath(const std::string& resultPath) { return resultPath + ".logged"; }
// There when the check failed on an answer to the calls it logged.
std::string AnswerFaultPath(const std::string& resultPath) { return resultPath + ".answer-fault"; }

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

int RunChild(const Options& options) {
    const CheckInfo* check = options.replayPath.empty() ? FindCheck(options.runCheck) : nullptr;
    if (check == nullptr && options.replayPath.empty()) return kExitUsage;
    Korvo::Platform::ReportFaultsTo(FaultReportPath(options.resultPath));
    RecordWarningsTo(WarningsPath(options.resultPath));
    RecordCallsTo(options.callLogPath);
    CheckVerdict verdict;
    // The parent preloads what a sanitized plug-in needs; loading it
    // without would end the process with the sanitizer's complaint.
    const std::string runtime = Korvo::Platform::MissingSanitizerRuntime(options.settings.library);
    try {
        if (runtime.empty()) {
            verdict = check != nullptr ? check->run(options.settings)
                                       : ReplayCalls(options.settings, ReadLines(options.replayPath));
        } else {
            verdict = {false, "the plug-in needs the sanitizer runtime " + runtime +
                                  " loaded first, and it could not be: install the runtime of the compiler "
                                  "that built the plug-in"};
        }
    } catch (const std::exception& exception) {
        verdict = {false, std::string("the check itself failed: ") + exception.what()};
    }
    if (verdict.answerFault) std::ofstream(AnswerFaultPath(options.resultPath), std::ios::binary | std::ios::trunc);
    std::ofstream result(options.resultPath, std::ios::binary | std::ios::trunc);
    result << (verdict.passed ? "pass\n" : "fail\n") << verdict.detail;
    result.close();
    return result ? kExitPassed : kExitFailed;
}

// ---- the parent

struct Report {
    std::string name;
    std::string title;
    bool passed;
    std::string detail;
    // The calls it logged may show the failure again when replayed: it
    // failed on an answer, or its process ended (not a hang: each replay
    // would wait as long).
    bool replayable = false;
};

std::string OutcomeText(const ChildOutcome& outcome, uint32_t timeoutSeconds) {
    switch (outcome.ending) {
        case ChildOutcome::Ending::Exited: return "ended the process with exit status " + std::to_string(outcome.code);
        case ChildOutcome::Ending::Crashed: {
            // Signals are small numbers; Windows exception codes are not.
            if (outcome.code <= 255) return "crashed (signal " + std::to_string(outcome.code) + ")";
            std::ostringstream code;
            code << std::uppercase << std::hex << outcome.code;
            return "crashed (exception 0x" + code.str() + ")";
        }
        case ChildOutcome::Ending::TimedOut: return "did not finish within " + std::to_string(timeoutSeconds) + " s";
        case ChildOutcome::Ending::NotStarted: return "could not start the check's process (error " +
                                                      std::to_string(outcome.code) + ")";
    }
    return "ended in an unknown way";
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// The last lines of what the child printed, for a check that died.
std::string Tail(const std::string& text, size_t lines) {
    size_t at = text.size();
    while (at > 0 && (text[at - 1] == '\n' || text[at - 1] == '\r')) --at;
    const size_t end = at;
    for (size_t seen = 0; at > 0; --at) {
        if (text[at - 1] == '\n' && ++seen == lines) break;
    }
    return text.substr(at, end - at);
}

// How a child that wrote no verdict ended. Its own account of a fault names
// the fault and where it happened; a sanitizer may then have ended the
// process with an exit status instead of the fault's.
std::string Ending(const ChildOutcome& outcome, uint32_t timeoutSeconds, const std::string& resultPath) {
    const std::string fault = Trimmed(ReadFile(FaultReportPath(resultPath)));
    if (!fault.empty() && outcome.ending != ChildOutcome::Ending::TimedOut) return "the plug-in crashed: " + fault;
    return "the plug-in " + OutcomeText(outcome, timeoutSeconds);
}

// A sanitizer's report in what the child printed, from its first line to
// its summary, each line indented under the check; empty without one.
std::string SanitizerReport(const std::string& printed) {
    constexpr const char* kStarts[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", ": runtime error: ",
                                       "WARNING: ThreadSanitizer"};
    constexpr size_t kMostLines = 60;
    size_t start = std::string::npos;
    for (const char* marker : kStarts) start = std::min(start, printed.find(marker));
    if (start == std::string::npos) return {};
    start = printed.rfind('\n', start);
    start = start == std::string::npos ? 0 : start + 1;
    std::istringstream lines(printed.substr(start));
    std::string report, line;
    for (size_t count = 0; count < kMostLines && std::getline(lines, line); ++count) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        report += "\n    " + line;
        if (line.starts_with("SUMMARY:")) break;
    }
    return report;
}

std::filesystem::path ResultPath(const std::filesystem::path& folder, const CheckInfo& check) {
    return folder / (std::string(check.name) + ".result");
}

std::filesystem::path CallLogPath(const std::filesystem::path& folder, const CheckInfo& check) {
    return folder / (std::string(check.name) + ".calls");
}

// What every child is told: the library and how to run the plug-in, then
// its own task (first) and the library (last).
std::vector<std::string> ChildArguments(const Options& options, const std::string& self,
                                        std::vector<std::string> task) {
    std::vector<std::string> argv = {self};
    argv.insert(argv.end(), task.begin(), task.end());
    for (const std::string& argument :
         {std::string("--export"), options.settings.exportName, std::string("--threads"),
          std::to_string(options.settings.threads), std::string("--seed"), std::to_string(options.settings.seed)}) {
        argv.push_back(argument);
    }
    for (const auto& [path, json] : options.settings.hostAnswers) {
        argv.push_back("--host-answer");
        argv.push_back(path + "=" + json);
    }
    for (const auto& [function, json] : options.settings.examples) {
        argv.push_back("--example");
        argv.push_back(function + "=" + json);
    }
    if (options.strict) argv.push_back("--strict");
    argv.push_back(options.settings.library);
    return argv;
}

Report RunCheckProcess(const CheckInfo& check, const Options& options, const std::filesystem::path& folder,
                       const std::string& self) {
    const std::filesystem::path result = ResultPath(folder, check);
    const std::filesystem::path output = folder / (std::string(check.name) + ".log");
    const std::vector<std::string> argv =
        ChildArguments(options, self, {"--run-check", check.name, "--result", result.string(), "--call-log",
                                       CallLogPath(folder, check).string()});
    const ChildOutcome outcome =
        Korvo::Platform::RunChildProcess(argv, output.string(), options.timeoutSeconds * 1000u);

    Report report{check.name, check.title, false, {}};
    const std::string verdict = ReadFile(result);
    const bool wroteVerdict = verdict.starts_with("pass\n") || verdict.starts_with("fail\n");
    if (check.expectsProcessEnd) {
        if (wroteVerdict) {
            report.detail = verdict.substr(5);
        } else if (outcome.ending == ChildOutcome::Ending::Exited) {
            report.passed = true;
            report.detail = "the plug-in " + OutcomeText(outcome, options.timeoutSeconds);
        } else {
            report.detail = Ending(outcome, options.timeoutSeconds, result.string());
        }
        return report;
    }
    if (outcome.ending == ChildOutcome::Ending::Exited && outcome.code == 0 && wroteVerdict) {
        report.passed = verdict.starts_with("pass\n");
        report.detail = verdict.substr(5);
        std::error_code ignored;
        report.replayable = std::filesystem::exists(AnswerFaultPath(result.string()), ignored);
        return report;
    }
    report.replayable = outcome.ending == ChildOutcome::Ending::Exited || outcome.ending == ChildOutcome::Ending::Crashed;
    report.detail = Ending(outcome, options.timeoutSeconds, result.string());
    const std::string printed = ReadFile(output);
    const std::string sanitizer = SanitizerReport(printed);
    if (!sanitizer.empty()) {
        report.detail += "; the sanitizer reported:" + sanitizer;
    } else if (const std::string tail = Tail(printed, 3); !tail.empty()) {
        report.detail += "; it printed: " + tail;
    }
    return report;
}

// What the plug-in logged at warning or error level, as the child wrote it
// down: the first few lines, then how many more.
std::string Warnings(const std::string& resultPath) {
    std::istringstream lines(ReadFile(WarningsPath(resultPath)));
    std::string text, line;
    size_t count = 0;
    while (std::getline(lines, line)) {
        if (++count <= kMostWarningsShown) text += (text.empty() ? "" : "; ") + line;
    }
    if (count > kMostWarningsShown) text += "; and " + std::to_string(count - kMostWarningsShown) + " more";
    return text;
}

Report RunInChild(const CheckInfo& check, const Options& options, const std::filesystem::path& folder,
                  const std::string& self) {
    Report report = RunCheckProcess(check, options, folder, self);
    if (!options.strict) return report;
    const std::string warnings = Warnings(ResultPath(folder, check).string());
    if (!warnings.empty()) {
        report.passed = false;
        report.detail += "; it logged (--strict): " + warnings;
    }
    return report;
}

// ---- shrinking a failing traffic check to the calls it needs

constexpr size_t kMostReplays = 120;

class Shrinker {
public:
    Shrinker(const Options& options, const std::filesystem::path& folder, const std::string& self)
        : options_(options), folder_(folder), self_(self) {}

    // Whether the calls, replayed from one thread in a process of their
    // own, still fail (an answer's fault, a crash, a sanitizer's report).
    bool Fails(const std::vector<std::string>& calls) {
        ++replays_;
        const std::string stem = "replay-" + std::to_string(replays_);
        const std::filesystem::path file = folder_ / (stem + ".calls");
        const std::filesystem::path result = folder_ / (stem + ".result");
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            for (const std::string& call : calls) out << call << '\n';
        }
        const std::vector<std::string> argv =
            ChildArguments(options_, self_, {"--replay", file.string(), "--result", result.string()});
        const ChildOutcome outcome = Korvo::Platform::RunChildProcess(
            argv, (folder_ / (stem + ".log")).string(), options_.timeoutSeconds * 1000u);
        const std::string verdict = ReadFile(result);
        // A replay that hangs is not the failure looked for, and each
        // further one could cost the whole time limit: shrinking stops.
        if (outcome.ending == ChildOutcome::Ending::TimedOut) {
            timedOut_ = true;
            return false;
        }
        return !(outcome.ending == ChildOutcome::Ending::Exited && outcome.code == 0 && verdict.starts_with("pass\n"));
    }

    // The calls made as few as removing any part of them allows
    // (delta debugging), within kMostReplays replays and until a replay hangs.
    std::vector<std::string> Shrink(std::vector<std::string> calls) {
        size_t parts = 2;
        while (calls.size() >= 2 && replays_ < kMostReplays && !timedOut_) {
            const size_t chunk = (calls.size() + parts - 1) / parts;
            bool smaller = false;
            for (size_t start = 0; start < calls.size() && replays_ < kMostReplays && !timedOut_; start += chunk) {
                std::vector<std::string> rest(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(start));
                rest.insert(rest.end(), calls.begin() + static_cast<std::ptrdiff_t>(std::min(start + chunk, calls.size())),
                            calls.end());
                if (!rest.empty() && Fails(rest)) {
                    calls = std::move(rest);
                    parts = std::max<size_t>(parts - 1, 2);
                    smaller = true;
                    break;
                }
            }
            if (!smaller) {
                if (parts >= calls.size()) break;
                parts = std::min(calls.size(), parts * 2);
            }
        }
        return calls;
    }

private:
    const Options& options_;
    const std::filesystem::path& folder_;
    const std::string& self_;
    size_t replays_ = 0;
    bool timedOut_ = false;
};

// For a failed traffic check: the shortest sequence of its one-thread calls
// that still fails, as calls and as a curl script.
void AddShortestSequence(Report& report, const CheckInfo& check, const Options& options,
                         const std::filesystem::path& folder, const std::string& self) {
    const std::vector<std::string> calls = ReadLines(CallLogPath(folder, check).string());
    if (calls.empty()) return;
    Shrinker shrinker(options, folder, self);
    if (!shrinker.Fails(calls)) {
        report.detail += "; its " + std::to_string(calls.size()) +
                         " calls from one thread pass when replayed in a process of their own: the failure needs "
                         "more than them (several threads at once, say)";
        return;
    }
    const std::vector<std::string> shortest = shrinker.Shrink(calls);
    report.detail += "\n    the shortest sequence that still fails (" + std::to_string(shortest.size()) + " of " +
                     std::to_string(calls.size()) + " calls; --seed " + std::to_string(options.settings.seed) +
                     " repeats the run):" + CallsAsText(shortest);
}

std::string Json(const std::string& library, uint64_t seed, const std::vector<Report>& reports, size_t passed) {
    using Korvo::Host::OwnedHostValue;
    std::vector<OwnedHostValue> checks;
    for (const Report& report : reports) {
        checks.push_back(OwnedHostValue::Object({
            {"name", OwnedHostValue::String(report.name)},
            {"title", OwnedHostValue::String(report.title)},
            {"passed", OwnedHostValue::Bool(report.passed)},
            {"detail", OwnedHostValue::String(report.detail)},
        }));
    }
    const OwnedHostValue document = OwnedHostValue::Object({
        {"library", OwnedHostValue::String(library)},
        {"seed", OwnedHostValue::UInt(seed)},
        {"checks", OwnedHostValue::Array(std::move(checks))},
        {"passed", OwnedHostValue::UInt(passed)},
        {"failed", OwnedHostValue::UInt(reports.size() - passed)},
    });
    return HostValueToJson(document.Record());
}

std::filesystem::path MakeWorkFolder() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        const std::filesystem::path folder = base / ("plugin-check-" + std::to_string(random()) + std::to_string(random()));
        if (std::filesystem::create_directory(folder)) return folder;
    }
}

int RunParent(Options options) {
    // Every run has a seed, printed, so that a failure can be repeated.
    if (!options.seedGiven) options.settings.seed = std::random_device()() | (uint64_t{std::random_device()()} << 32);
    if (!options.json) {
        std::printf("seed %llu (--seed repeats this run's requests)\n",
                    static_cast<unsigned long long>(options.settings.seed));
    }
    const std::string self = Korvo::Platform::MainExecutablePath();
    if (self.empty()) {
        std::fprintf(stderr, "plugin-check: cannot find its own program file\n");
        return kExitUsage;
    }
    // A plug-in of the SDK built without a sanitizer (the DLL, above all)
    // checks its own heap in the checks' processes: a double free, a write
    // past a block or after its free ends the check with one line saying so.
    // The SDK's counted allocator reads this variable (allocation.h).
    Korvo::Platform::SetEnvironmentValue("KORVO_CHECKED_ALLOCATION", "1");
    // A sanitized plug-in is loaded only in the checks' processes: they
    // start with its runtime loaded first.
    const std::string runtime = Korvo::Platform::MissingSanitizerRuntime(options.settings.library);
    if (!runtime.empty()) Korvo::Platform::PreloadSanitizerRuntime(runtime);
    const std::filesystem::path folder = MakeWorkFolder();
    std::vector<Report> reports;
    size_t passed = 0;
    for (const CheckInfo& check : AllChecks()) {
        if (!options.only.empty() &&
            std::find(options.only.begin(), options.only.end(), check.name) == options.only.end()) {
            continue;
        }
        reports.push_back(RunInChild(check, options, folder, self));
        if (!reports.back().passed && reports.back().replayable) {
            AddShortestSequence(reports.back(), check, options, folder, self);
        }
        const Report& report = reports.back();
        if (report.passed) ++passed;
        if (!options.json) {
            std::printf("%s %-18s %s: %s\n", report.passed ? "PASS" : "FAIL", report.name.c_str(),
                        report.title.c_str(), report.detail.c_str());
            std::fflush(stdout);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (options.json) {
        std::printf("%s\n", Json(options.settings.library, options.settings.seed, reports, passed).c_str());
    } else {
        std::printf("%zu passed, %zu failed\n", passed, reports.size() - passed);
    }
    return passed == reports.size() ? kExitPassed : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Options options;
        std::string error;
        if (!Parse(argc, argv, options, error)) {
            std::fprintf(stderr, "plugin-check: %s\n%s", error.c_str(), kUsage);
            return kExitUsage;
        }
        if (options.help) {
            std::fputs(kUsage, stdout);
            return kExitPassed;
        }
        return options.runCheck.empty() && options.replayPath.empty() ? RunParent(std::move(options)) : RunChild(options);
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "plugin-check: %s\n", exception.what());
        return kExitUsage;
    }
}
