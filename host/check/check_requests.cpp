// The request checks: hostile requests synthesised from each function's
// record, and plain calls from many threads at once; every answer must come
// back well formed and be released cleanly.
#include "host/check/check_support.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host/common/http_status.h"
#include "sdk/contract/korvo_plugin.h"
#include "sdk/route_template/route_template.h"

namespace Korvo::Host::Check {

namespace {

using Arguments = std::vector<std::pair<std::string, OwnedHostValue>>;

// Nesting, and sizes, far beyond what any document needs.
constexpr size_t kDeepNesting = 100000;
// 1 MiB, for paths and headers; the query below uses 64 KiB.
constexpr size_t kLongText = size_t{1} << 20;
// Rounds each thread makes over all functions in the concurrency check.
constexpr uint32_t kConcurrentRounds = 50;

// The template with every parameter filled in with "x" (a fragment's after
// its '#'). A template the grammar refuses is sent as it stands: a path the
// plug-in serves through no route, which it must still answer cleanly.
std::string FilledPath(const char* routeTemplate) {
    // E.g. "/items/{id}/tags" parses to the leading part "/items/" and one parameter followed by
    // "/tags", giving "/items/x/tags"; a fragment parameter gets '#' before its "x".
    const std::string_view text = routeTemplate != nullptr ? routeTemplate : "";
    const RouteTemplateParse parse = ParseRouteTemplate(text);
    std::string path;
    if (!parse.Ok()) {
        path.assign(text);
    } else {
        path = parse.parsed.leading;
        for (const RouteTemplateParameter& parameter : parse.parsed.parameters) {
            if (parameter.kind == RouteParameterKind::Fragment) path += '#';
            path += 'x';
            path += parameter.following;
        }
    }
    // A template that is empty, or fills to nothing, becomes "/" so a path is always sent.
    return path.empty() ? "/" : path;
}

// A value no argument of kind accepts, or nothing when the kind takes any
// value.
std::optional<OwnedHostValue> WrongValueFor(uint32_t kind) {
    // Kinds that take any value, or no value, have nothing wrong to send. Text-like kinds get a
    // nested array, containers get a bare integer, and every other kind gets an array holding a
    // string.
    switch (kind) {
        case KORVO_KIND_OBJECT:
        case KORVO_KIND_NONE:
        case KORVO_KIND_CALLBACK: return std::nullopt;
        case KORVO_KIND_STRING:
        case KORVO_KIND_ENUM:
        case KORVO_KIND_BLOB: return OwnedHostValue::Array({OwnedHostValue::Int(1), OwnedHostValue::Array({})});
        case KORVO_KIND_STRUCT:
        case KORVO_KIND_VECTOR:
        case KORVO_KIND_MAP: return OwnedHostValue::Int(5);
        default: return OwnedHostValue::Array({OwnedHostValue::String("not a scalar")});
    }
}

struct HostileRequest : HostCall {
    HostileRequest(std::string what, uint32_t method, std::string path) : what(std::move(what)) {
        this->method = method;
        this->path = std::move(path);
    }

    std::string what;
    bool mustFail = false;  // a request no function can serve
};

std::vector<HostileRequest> HostileRequestsFor(const HostFunctionRecord& record) {
    const uint32_t method = MethodOf(record);
    const std::string path = FilledPath(record.pathTemplate);
    const std::vector<ArgumentInfo> arguments = ArgumentsOf(record);
    std::vector<HostileRequest> requests;
    // The returned reference is used only before the next add, since push_back may move the
    // vector's elements.
    const auto add = [&](std::string what) -> HostileRequest& {
        requests.push_back(HostileRequest{std::move(what), method, path});
        return requests.back();
    };

    // These four go to every function whatever its arguments; their answers only have to be well
    // formed, since mustFail stays false.
    add("a path of 1 MiB").path = path + "/" + std::string(kLongText, 'a');
    add("a query of 64 KiB of '%'").path = path + "?" + std::string(size_t{1} << 16, '%');
    add("an unknown method code").method = 99;
    // Eight unnamed string arguments, beyond any the function declares.
    add("arguments without names beyond the function's").arguments =
        Arguments(8, std::make_pair(std::string(), OwnedHostValue::String("x")));

    const bool takesBody = std::any_of(arguments.begin(), arguments.end(), [](const ArgumentInfo& a) {
        return a.location == KORVO_LOCATION_BODY;
    });
    const bool needsBody = std::any_of(arguments.begin(), arguments.end(), [](const ArgumentInfo& a) {
        return a.location == KORVO_LOCATION_BODY && !a.optional;
    });
    struct Body {
        const char* what;
        const char* contentType;
        std::string bytes;
    };
    const Body bodies[] = {
        {"a JSON body cut short", "application/json", R"({"a":[1,2)"},
        {"a YAML body cut short", "application/x-yaml", "a: [1, 2\nb: {"},
        {"a YAML alias of no anchor", "application/x-yaml", "a: *nowhere\n"},
        {"a MessagePack body cut short", "application/x-msgpack", std::string("\x93\x01", 2)},
        {"JSON nested 100000 deep", "application/json", std::string(kDeepNesting, '[')},
        {"YAML nested 100000 deep", "application/x-yaml", std::string(kDeepNesting, '[')},
        {"MessagePack nested 100000 deep", "application/x-msgpack", std::string(kDeepNesting, '\x91')},
        {"a MessagePack array declaring 4294967295 elements", "application/x-msgpack", "\xdd\xff\xff\xff\xff"},
        {"a MessagePack map declaring 4294967295 pairs", "application/x-msgpack", "\xdf\xff\xff\xff\xff"},
        {"a MessagePack text declaring 4294967295 bytes", "application/x-msgpack", "\xdb\xff\xff\xff\xff"},
        {"a body of an unknown content type", "application/x-korvo-unknown", "x"},
    };
    // Each broken body must be refused only when the function reads a body; otherwise it is
    // ignored, and any well-formed answer passes.
    for (const Body& body : bodies) {
        HostileRequest& request = add(body.what);
        request.hasBody = true;
        request.body = body.bytes;
        request.contentType = body.contentType;
        request.mustFail = takesBody;
    }
    // The content type is given but no body is sent; this must fail only when some body argument
    // is required.
    if (takesBody) {
        HostileRequest& missing = add("a missing body");
        missing.contentType = "application/json";
        missing.mustFail = needsBody;
    }

    for (const ArgumentInfo& argument : arguments) {
        // Unnamed arguments cannot be addressed by name, and body arguments are covered by the
        // bodies above.
        if (argument.name.empty() || argument.location == KORVO_LOCATION_BODY) continue;
        if (std::optional<OwnedHostValue> wrong = WrongValueFor(argument.kind)) {
            HostileRequest& request = add("a value of the wrong type for '" + argument.name + "'");
            request.arguments.emplace_back(argument.name, std::move(*wrong));
            request.mustFail = true;
        }
        // Arguments that may come from a header get one header 1 MiB long under their own name.
        if (argument.location == KORVO_LOCATION_HEADER || argument.location == KORVO_LOCATION_ANY) {
            add("a header '" + argument.name + "' of 1 MiB")
                .headers.emplace_back(argument.name, std::string(kLongText, 'h'));
        }
    }
    return requests;
}


}  // namespace

CheckVerdict CheckHostileRequests(const CheckSettings& settings) {
    CheckHost host;
    std::string why;
    if (!LoadAndStart(host, settings, why)) return Fail(why);
    Problems problems;
    size_t sent = 0;
    const std::vector<const HostFunctionRecord*> functions = Functions(host.Descriptor());
    for (size_t f = 0; f < functions.size(); ++f) {
        const HostFunctionRecord& record = *functions[f];
        // A function without a callback cannot be called; the records check reports it.
        if (record.callback == nullptr) continue;
        for (const HostileRequest& request : HostileRequestsFor(record)) {
            const FakeHost::CallResponse response = SendCall(host, record, request);
            ++sent;
            if (std::string problem = AnswerProblem(response, request.mustFail); !problem.empty()) {
                problems.Add(FunctionLabel(record, f) + " given " + request.what + ": " + problem);
            }
        }
    }
    // The host's memory counts are checked once, after every request and release is done.
    if (FreedMoreThanAllocated(host.MemoryStats(), why)) problems.Add(why);
    host.Stop();
    if (problems.Any()) return Fail(problems.Text());
    return Pass(std::to_string(sent) + " hostile requests to " + std::to_string(functions.size()) +
                " functions, each answered and released cleanly");
}

CheckVerdict CheckConcurrentCalls(const CheckSettings& settings) {
    CheckHost host;
    std::string why;
    if (!LoadAndStart(host, settings, why)) return Fail(why);
    const std::vector<const HostFunctionRecord*> functions = Functions(host.Descriptor());
    // A host calls a function that is not thread-safe from one thread at a
    // time.
    std::mutex serial;
    std::mutex problemsLock;
    Problems problems;
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < settings.threads; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t round = 0; round < kConcurrentRounds; ++round) {
                for (size_t i = 0; i < functions.size(); ++i) {
                    // Each thread starts at its own offset, so threads call different functions at
                    // the same moment; with 3 functions, thread 1 goes 1, 2, 0.
                    const size_t index = (i + t) % functions.size();
                    const HostFunctionRecord& record = *functions[index];
                    if (record.callback == nullptr) continue;
                    HostileRequest request{"a plain request", MethodOf(record), FilledPath(record.pathTemplate)};
                    // The lock is deferred and taken only for functions not marked thread-safe, so
                    // those run one at a time while thread-safe ones overlap.
                    std::unique_lock<std::mutex> guard(serial, std::defer_lock);
                    if (record.description.threadSafe == 0) guard.lock();
                    const FakeHost::CallResponse response = SendCall(host, record, request);
                    // Released before the answer is checked, so checking does not hold up other
                    // serialised calls.
                    if (guard.owns_lock()) guard.unlock();
                    if (std::string problem = AnswerProblem(response, false); !problem.empty()) {
                        std::lock_guard<std::mutex> lock(problemsLock);
                        problems.Add(FunctionLabel(record, index) + ": " + problem);
                    }
                }
            }
        });
    }
    // Every thread is joined before problems and memory counts are read, so no call is still
    // running.
    for (std::thread& thread : threads) thread.join();
    if (FreedMoreThanAllocated(host.MemoryStats(), why)) problems.Add(why);
    host.Stop();
    if (problems.Any()) return Fail(problems.Text());
    // Widened to size_t before multiplying; e.g. 8 threads, 50 rounds and 10 functions report "8
    // threads, 4000 calls".
    return Pass(std::to_string(settings.threads) + " threads, " +
                std::to_string(size_t{settings.threads} * kConcurrentRounds * functions.size()) + " calls");
}

}  // namespace Korvo::Host::Check
