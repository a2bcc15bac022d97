// sdk/remoting/transport.cpp - registration, the API descriptor and dispatch.
#include "sdk/remoting/transport.h"

#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <set>
#include <string>

#include "sdk/diagnostics/format.h"
#include "sdk/diagnostics/log.h"
#include "sdk/platform/platform.h"
#include "sdk/remoting/argument_binding.h"
#include "sdk/remoting/transport_messages.h"
#include "sdk/values/page_pool.h"

namespace Korvo {

namespace {

// Empty strings map to the shared text from ApiDescriptionBuilder::EmptyText instead of their own
// buffer. Other strings hand out c_str(), which stays valid only while the string is unchanged.
const char* Text(const std::string& text) noexcept {
    return text.empty() ? ApiDescriptionBuilder::EmptyText() : text.c_str();
}

// Makes the response ours to fill: frees what an earlier fill of ours left
// in it, then zeroes it and stores the release function. Anything else in
// the record was never ours to free.
void ResetResponse(HostResponseRecord& response) noexcept {
    if (response.release == &ReleaseResponse || response.release == &ReleaseSlabResponse) ReleaseResponse(&response);
    // The record is zeroed after the release, so no stale pointer remains. A second reset, as
    // happens when FunctionCallback resets and then DispatchCall resets again, finds only zeroed
    // fields behind ReleaseResponse.
    std::memset(static_cast<void*>(&response), 0, sizeof(HostResponseRecord));
    response.release = &ReleaseResponse;
}

// An error response for a failure inside the plug-in; never throws.
void WriteInternalError(HostResponseRecord& response, const char* tmpl, const char* function,
                        const char* what) noexcept {
    // The function is noexcept, so a throw from formatting, such as bad_alloc while building the
    // string, must not escape. The catch falls back to the fixed out-of-memory text, which needs
    // no formatting.
    try {
        WriteErrorResponse(response, FormatToString(tmpl, function, what), TransportMessage::kInternalErrorStatus);
    } catch (...) {
        WriteErrorResponse(response, OutOfMemoryResponseText(), TransportMessage::kInternalErrorStatus);
    }
}

// The log lines of a call that ended in an exception (printf formats: the
// function's name, then the exception's text).
constexpr const char* kOutOfMemoryLog = "Function '%s' ran out of memory; the caller got a 500 answer.";
// Both formats take two %s arguments. A null exception text is replaced by "" before it reaches
// them.
constexpr const char* kExceptionLog = "Function '%s' threw an exception: %s; the caller got a 500 answer.";
constexpr const char* kUnknownExceptionLog =
    "Function '%s' threw an unknown exception (not a std::exception); the caller got a 500 answer.";

// "a record 'notes::Note'" for what an argument or result refers to.
std::string ReferredType(std::string_view signature) { return "'" + NativeTypeName(signature) + "'"; }

// Room for a handler's argument pack on the dispatch's own stack: the
// packs of ordinary handlers (a few strings and records) fit, so a call
// allocates none.
constexpr size_t kInlinePackBytes = 256;

// Releases the argument pack whatever way the call ends.
class PackGuard {
public:
    // The guard is built even when pack is null, because binding failed or Prepare was skipped;
    // the destructor then does nothing. storage is the inline buffer given to Prepare, handed back
    // unchanged on release.
    PackGuard(const RouteHandler& handler, void* pack, const void* storage) noexcept
        : handler_(handler), pack_(pack), storage_(storage) {}
    ~PackGuard() {
        if (pack_ != nullptr) handler_.ReleaseArguments(pack_, storage_);
    }
    // Copying would release the same pack twice, so the guard cannot be copied.
    PackGuard(const PackGuard&) = delete;
    PackGuard& operator=(const PackGuard&) = delete;

private:
    // A reference: the handler must outlive the guard. In DispatchCall it is the route's own
    // handler.
    const RouteHandler& handler_;
    void* pack_;
    const void* storage_;
};

}  // namespace

// ------------------------------------------------------------ RouteRecord

void RouteRecord::Compile() {
    // An empty template falls back to the function's name as the route text. For example, a route
    // registered with no template is matched by its function name. pathTemplate, method and
    // functionName must already be set, since all three go into the compiled route.
    const std::string& text = pathTemplate.empty() ? function->name : pathTemplate;
    compiled = CompileRoute(text, this, nullptr, RouteRecordView{method, functionName});
}

// ----------------------------------------------------------- RouteBuilder

RouteBuilder& RouteBuilder::Describe(ArgumentLocation location, std::string_view name, std::string_view description,
                                     std::string_view extra) {
    // A builder returned for a duplicate registration changes nothing, so the first registration's
    // names and descriptions stay. Its index is not advanced either.
    if (alreadyExisted_) return *this;
    // Describing more arguments than were registered still grows the location list. For a
    // two-argument function described three times, locations has size 3, but the third name is
    // dropped by the bound check below.
    if (record_->argumentLocations.size() <= index_) record_->argumentLocations.resize(index_ + 1);
    record_->argumentLocations[index_] = location;
    if (index_ < function_->arguments.size()) {
        BindingArgumentDescriptor& argument = function_->arguments[index_];
        argument.name.assign(name);
        // The hash is recomputed on every describe, so it always matches the name just assigned.
        argument.nameHash = Fnv1a(name);
        argument.description.assign(description);
        argument.details.assign(extra);
    }
    // Each call describes the next argument, so the calls must come in the function's argument
    // order.
    ++index_;
    return *this;
}

// This and the four wrappers below differ only in the location they record for the next argument.
RouteBuilder& RouteBuilder::PathArgument(std::string_view name, std::string_view description, std::string_view extra) {
    return Describe(ArgumentLocation::Path, name, description, extra);
}

RouteBuilder& RouteBuilder::BodyArgument(std::string_view name, std::string_view description, std::string_view extra) {
    return Describe(ArgumentLocation::Body, name, description, extra);
}

RouteBuilder& RouteBuilder::QueryArgument(std::string_view name, std::string_view description,
                                          std::string_view extra) {
    return Describe(ArgumentLocation::Query, name, description, extra);
}

RouteBuilder& RouteBuilder::HeaderArgument(std::string_view name, std::string_view description,
                                           std::string_view extra) {
    return Describe(ArgumentLocation::Header, name, description, extra);
}

RouteBuilder& RouteBuilder::AnyArgument(std::string_view name, std::string_view description, std::string_view extra) {
    return Describe(ArgumentLocation::Any, name, description, extra);
}

RouteBuilder& RouteBuilder::AddTag(std::string_view tag) {
    // Empty tags are dropped rather than stored.
    if (!alreadyExisted_ && !tag.empty()) function_->tags.emplace_back(tag);
    return *this;
}

RouteBuilder& RouteBuilder::SetDescription(std::string_view description) {
    // On a duplicate registration the first description is kept.
    if (!alreadyExisted_) function_->description.assign(description);
    return *this;
}

RouteBuilder& RouteBuilder::SetHelp(std::string_view help) {
    if (!alreadyExisted_) function_->help.assign(help);
    return *this;
}

// ------------------------------------------------------ HttpBaseTransport

HttpBaseTransport::HttpBaseTransport() { Initialise(); }

HttpBaseTransport::~HttpBaseTransport() = default;

RouteBuilder HttpBaseTransport::RegisterRouteCore(HttpMethod method, std::string_view routeTemplate,
                                                  std::span<const RouteArgumentSignature> arguments, BindingTypeRef resultType,
                                                  std::string_view resultReferredType,
                                                  std::unique_ptr<RouteHandler> handler, std::string handlerKey) {
    // The name comes from method and template. Registering the same method and template twice
    // therefore yields the same name and lands in the duplicate branch below.
    const std::string name = FunctionNameFromRoute(method, routeTemplate);
    BindingFunctionBuilder function = RegisterFunction(name, static_cast<uint32_t>(arguments.size()));
    BindingFunctionDescriptor* descriptor = function.Descriptor();
    // Only the first registration sets argument and return types. Argument names stay empty here
    // and are filled by the RouteBuilder's describe calls.
    if (!function.AlreadyRegistered()) {
        for (size_t index = 0; index < arguments.size(); ++index) {
            function.SetArgument(static_cast<uint32_t>(index), {}, {}, arguments[index].type,
                                 arguments[index].optional);
        }
        function.SetReturnType(resultType);
    }

    // The lock guards routes_ and routeOrder_. It is dropped before reporting a problem, so
    // ReportRegistrationProblem runs without it.
    std::unique_lock<std::mutex> lock(routesMutex_);
    auto found = routes_.find(descriptor);
    if (found != routes_.end()) {
        const RouteRecord& first = *found->second;
        // The stored template is normalised, so the new one is normalised before comparing.
        // Otherwise two spellings of one path would count as different.
        const std::string path = NormaliseRoutePath(routeTemplate);
        std::string differences;
        auto differ = [&](const char* what) {
            if (!differences.empty()) differences += ", ";
            differences += what;
        };
        // Differences join with commas. For example, another method and another handler give
        // "another method, another handler".
        if (first.method != method) differ("another method");
        if (first.pathTemplate != path) differ("another template");
        if (first.handlerKey != handlerKey) differ("another handler");
        lock.unlock();
        // A second registration identical to the first is accepted silently and gets the same
        // builder.
        if (!differences.empty()) {
            auto describe = [](HttpMethod m, const std::string& t) {
                const std::string methodName = MethodName(m);
                return (methodName.empty() ? std::string("any method") : methodName) + " " + t;
            };
            ReportRegistrationProblem("Function '" + name + "' is registered twice, the second time with " +
                                      differences + ": the first registration (" + describe(first.method, first.pathTemplate) +
                                      ") stays and the second (" + describe(method, path) +
                                      ") is ignored, so its handler is never called. Remove one of the two "
                                      "registrations, or give the second its own method and path.");
        }
        // The builder points at the first record with alreadyExisted set, so every describe, tag
        // or description call on it is ignored.
        return RouteBuilder(found->second.get(), descriptor, true);
    }

    auto record = std::make_unique<RouteRecord>();
    record->function = descriptor;
    // Every argument starts as Any until a PathArgument, BodyArgument or similar call sets its
    // location.
    record->argumentLocations.assign(descriptor->arguments.size(), ArgumentLocation::Any);
    record->handler = std::move(handler);
    // The handler is attached to the record's final address. The unique_ptr keeps that address
    // stable when the record moves into routes_.
    record->handler->Attach(record.get(), this);
    record->pathTemplate = NormaliseRoutePath(routeTemplate);
    record->method = method;
    record->functionName.clear();
    record->handlerKey = std::move(handlerKey);
    // There is one slot per argument. A slot is filled only where a referred type name was given
    // but no descriptor was resolved; CheckRoute reports those slots later.
    record->missingArgumentTypes.resize(arguments.size());
    for (size_t index = 0; index < arguments.size(); ++index) {
        if (!arguments[index].referredType.empty() && arguments[index].type.descriptor == nullptr) {
            record->missingArgumentTypes[index] = ReferredType(arguments[index].referredType);
        }
    }
    if (!resultReferredType.empty() && resultType.descriptor == nullptr) {
        record->missingResultType = ReferredType(resultReferredType);
    }
    record->Compile();
    RouteRecord* stored = record.get();
    // routeOrder_ keeps registration order for checking and the descriptor, while routes_ is keyed
    // by descriptor for the duplicate lookup. The raw pointer stays valid because routes_ owns the
    // record.
    routeOrder_.push_back(stored);
    routes_.emplace(descriptor, std::move(record));
    return RouteBuilder(stored, descriptor, false);
}

// A space is appended, then two lowercase hex digits per byte, high nibble first. For example,
// bytes 0x0A and 0xFF append " 0aff"; zero bytes append just the space.
void HttpBaseTransport::AppendBytes(std::string& key, const void* data, size_t size) {
    constexpr char kHexDigits[] = "0123456789abcdef";
    key += ' ';
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t index = 0; index < size; ++index) {
        key += kHexDigits[bytes[index] >> 4];
        key += kHexDigits[bytes[index] & 0xFu];
    }
}

// Only routes added since the last call are checked; routesChecked_ is the index of the first
// unchecked one. With three routes checked and two added since, the next call checks just those
// two. The returned problems also include those reported during registration, such as duplicates.
std::vector<std::string> HttpBaseTransport::CheckRegistrations() {
    std::vector<RouteRecord*> routes;
    {
        std::lock_guard<std::mutex> lock(routesMutex_);
        routes.assign(routeOrder_.begin() + static_cast<std::ptrdiff_t>(routesChecked_), routeOrder_.end());
        routesChecked_ = routeOrder_.size();
    }
    for (const RouteRecord* route : routes) CheckRoute(*route);
    return TakeRegistrationProblems();
}

void HttpBaseTransport::CheckRoute(const RouteRecord& route) {
    const BindingFunctionDescriptor& function = *route.function;
    // This yields, for example, "route 'name' (GET /path)"; the method and its space are left out
    // when MethodName gives empty text.
    const std::string where = "route '" + function.name + "' (" +
                              (MethodName(route.method)[0] != '\0' ? std::string(MethodName(route.method)) + " " : "") +
                              route.pathTemplate + ")";
    auto argumentName = [&](size_t index) {
        const std::string& named = function.arguments[index].name;
        // Unnamed arguments are numbered from 1 in messages.
        return named.empty() ? "argument " + std::to_string(index + 1) : "argument '" + named + "'";
    };

    std::set<std::string, std::less<>> pathArguments;
    bool hasBody = false;
    bool takesRecord = false;
    for (size_t index = 0; index < function.arguments.size(); ++index) {
        const ArgumentLocation location = route.LocationOf(index);
        // Path argument names are collected so the template's parameters can be matched against
        // them in both directions below.
        if (location == ArgumentLocation::Path) pathArguments.insert(function.arguments[index].name);
        if (location == ArgumentLocation::Body) hasBody = true;
        if (function.arguments[index].EffectiveType().kind == BindingTypeKind::Struct) takesRecord = true;
        // The index is bounds-checked, since missingArgumentTypes was sized from the
        // registration's argument list.
        if (index < route.missingArgumentTypes.size() && !route.missingArgumentTypes[index].empty()) {
            ReportRegistrationProblem("The " + argumentName(index) + " of " + where + " refers to " +
                                      route.missingArgumentTypes[index] +
                                      ", which is not registered: its values will not convert. Register that "
                                      "record or enum before the route.");
        }
    }
    if (!route.missingResultType.empty()) {
        ReportRegistrationProblem("The result of " + where + " refers to " + route.missingResultType +
                                  ", which is not registered: its values will not convert. Register that record or "
                                  "enum before the route.");
    }

    std::set<std::string, std::less<>> parameters;
    for (const RouteParameter& parameter : route.compiled.parameters) {
        // Parameters of kind None are skipped; only the remaining ones are checked by name.
        if (parameter.kind == RouteParameterKind::None) continue;
        parameters.insert(parameter.name);
        if (!pathArguments.contains(parameter.name)) {
            ReportRegistrationProblem("The template of " + where + " has the parameter '" + parameter.name +
                                      "' but the route has no path argument of that name: its value is never "
                                      "passed to the handler. Describe the argument with PathArgument(\"" +
                                      parameter.name + "\"), or correct the name in the template.");
        }
    }
    // This is the reverse check: a path argument that no template parameter names can never
    // receive a value.
    for (const std::string& name : pathArguments) {
        if (!parameters.contains(name)) {
            ReportRegistrationProblem("The path argument '" + name + "' of " + where +
                                      " is named by no parameter of the template: no request can supply it. "
                                      "Add {" + name + "} to the template, or correct the argument's name.");
        }
    }
    // This is reported only for POST and PUT routes that take a record argument while none of
    // their arguments is located in the body.
    if ((route.method == HttpMethod::Post || route.method == HttpMethod::Put) && takesRecord && !hasBody) {
        ReportRegistrationProblem(std::string("The ") + where + " takes a record but has no body argument: a " +
                                  MethodName(route.method) +
                                  " sends its record in the body. Describe that argument with BodyArgument.");
    }
}

// A linear scan in registration order returns the first route with that function name. The pointer
// is used after the lock is released.
const RouteRecord* HttpBaseTransport::FindRoute(std::string_view functionName) const {
    std::lock_guard<std::mutex> lock(routesMutex_);
    for (const RouteRecord* route : routeOrder_) {
        if (route->function->name == functionName) return route;
    }
    return nullptr;
}

HostApiDescriptor HttpBaseTransport::BuildApiDescriptor() {
    std::vector<RouteRecord*> routes;
    {
        std::lock_guard<std::mutex> lock(routesMutex_);
        // The route list is copied under the lock, so building runs unlocked on a snapshot.
        routes = routeOrder_;
    }
    const std::vector<const BindingFunctionDescriptor*> functions = FunctionsSnapshot();
    const std::vector<const BindingTypeDescriptor*> types = TypesSnapshot();
    const std::vector<const BindingEventDescriptor*> events = EventsSnapshot();
    const ApiDescription description = description_.BuildDescription(functions, types, events);

    // Every array is sized first, so the records can point into them.
    size_t locationCount = 0, nameListCount = 0, nameCount = 0;
    for (const RouteRecord* route : routes) {
        locationCount += route->argumentLocations.size();
        nameListCount += route->nameLists.size();
        for (const auto& names : route->nameLists) nameCount += names.size();
    }
    functionRecords_.clear();
    functionRecords_.reserve(routes.size());
    locationEntries_.assign(locationCount, HostLocationEntry{});
    nameListEntries_.assign(nameListCount, HostNameListEntry{});
    nameListTexts_.assign(nameCount, nullptr);
    functionNames_.reserve(routes.size());

    size_t nextLocation = 0, nextNameList = 0, nextName = 0;
    for (RouteRecord* route : routes) {
        const HostFunctionDescription* described = description_.FindFunction(route->function->name);
        // A skipped route does not advance the counters, so its slots remain unused, zeroed
        // entries at the end of the arrays.
        if (described == nullptr) continue;  // removed from the registry since

        HostFunctionRecord& record = functionRecords_.emplace_back();
        // The record is zeroed first, so every field not set below reads as zero or null.
        std::memset(static_cast<void*>(&record), 0, sizeof(record));
        std::memcpy(static_cast<void*>(&record.description), described, sizeof(HostFunctionDescription));

        HostLocationEntry* firstLocation = locationEntries_.data() + nextLocation;
        for (ArgumentLocation location : route->argumentLocations) {
            const auto number = static_cast<uint32_t>(location);
            // Up to the last code as is (the unused 3 included), above it ANY.
            locationEntries_[nextLocation++].location =
                number <= KORVO_LOCATION_LAST ? number : uint32_t{KORVO_LOCATION_ANY};
        }
        ChainRecords(firstLocation, route->argumentLocations.size());
        // A route without arguments gets null rather than a pointer into the shared array.
        record.locations = route->argumentLocations.empty() ? nullptr : firstLocation;

        HostNameListEntry* firstNameList = nameListEntries_.data() + nextNameList;
        for (const auto& names : route->nameLists) {
            HostNameListEntry& entry = nameListEntries_[nextNameList];
            // Each list's names are a contiguous slice of nameListTexts_. Lists of 2 and 3 names
            // use slots 0–1 and 2–4.
            entry.names = names.empty() ? nullptr : &nameListTexts_[nextName];
            entry.count = static_cast<uint32_t>(names.size());
            for (const std::string& text : names) nameListTexts_[nextName++] = Text(text);
            ++nextNameList;
        }
        ChainRecords(firstNameList, route->nameLists.size());
        record.nameLists = route->nameLists.empty() ? nullptr : firstNameList;
        record.nameListCount = static_cast<uint32_t>(route->nameLists.size());

        record.pathTemplate = Text(route->pathTemplate);
        const auto method = static_cast<uint32_t>(route->method);
        // Method codes the host does not accept are sent as ANY.
        record.method = KorvoMethodIsValid(method) ? method : uint32_t{KORVO_METHOD_ANY};
        record.flag = route->flag;
        record.functionName = Text(route->functionName);

        // There is one entry per function name, reused and overwritten on each build. The host
        // hands its address back as userData, which is how FunctionCallback finds the transport
        // and route.
        FunctionUserData& entry = functionNames_[route->function->name];
        entry.transport = this;
        entry.route = route;
        record.description.userData = &entry;
        record.callback = &FunctionCallback;
    }
    ChainRecords(functionRecords_.data(), functionRecords_.size());

    // The descriptor points into this transport's member arrays. The next BuildApiDescriptor call
    // reassigns them, so an earlier descriptor's pointers may no longer be valid after it.
    HostApiDescriptor descriptor{};
    descriptor.functions = functionRecords_.empty() ? nullptr : functionRecords_.data();
    descriptor.functionCount = static_cast<uint32_t>(functionRecords_.size());
    descriptor.types = description.types;
    descriptor.typeCount = description.typeCount;
    descriptor.events = description.events;
    descriptor.eventCount = description.eventCount;
    return descriptor;
}

// This is the host's entry point and must not throw. A null response is ignored; a missing
// request, userData, transport or route yields the invalid-function error. bad_alloc is caught
// before std::exception, which it derives from, so it gets its own message.
void KORVO_CDECL HttpBaseTransport::FunctionCallback(HostResponseRecord* response,
                                                     const HostRequestRecord* request) noexcept {
    if (response == nullptr) return;
    ResetResponse(*response);
    const FunctionUserData* user = request != nullptr ? request->userData : nullptr;
    if (user == nullptr || user->transport == nullptr || user->route == nullptr) {
        WriteErrorResponse(*response, TransportMessage::kInvalidFunction, TransportMessage::kInvalidFunctionStatus);
        return;
    }
    // The name is taken before the try, so every catch handler can log it.
    const char* function = user->route->function->name.c_str();
    try {
        user->transport->DispatchCall(*response, *request, *user->route);
    } catch (const std::bad_alloc&) {
        LogMessage(Error, kLogGroupDebug, kOutOfMemoryLog, function);
        WriteInternalError(*response, TransportMessage::kOutOfMemory, function, "");
    } catch (const std::exception& exception) {
        // The caller sees only a 500: the plug-in's author reads why here.
        const char* what = exception.what();
        LogMessage(Error, kLogGroupDebug, kExceptionLog, function, what != nullptr ? what : "");
        WriteInternalError(*response, TransportMessage::kException, function, what);
    } catch (...) {
        LogMessage(Error, kLogGroupDebug, kUnknownExceptionLog, function);
        WriteInternalError(*response, TransportMessage::kUnknownException, function, "");
    }
    // The request's own trees are gone: the page pool sizes its spares by it.
    PagePool::Instance().Settle();
}

void HttpBaseTransport::DispatchCall(HostResponseRecord& response, const HostRequestRecord& request,
                                     const RouteRecord& route) const {
    // The response is reset here too, so a dispatch starts from an empty record of its own even
    // when not entered through FunctionCallback.
    ResetResponse(response);

    RouteMatch match;
    match.path = request.path != nullptr ? std::string_view(request.path) : std::string_view();
    match.method = HttpMethodFromCode(request.method);
    // Only Call requests match by function name; other methods match by path.
    if (match.method == HttpMethod::Call && request.functionName != nullptr) {
        match.functionName = request.functionName;
    }
    // The request is matched against this one route only. A mismatch answers like an unknown
    // function.
    if (!MatchRoutes(match, std::span<const CompiledRoute>(&route.compiled, 1))) {
        WriteErrorResponse(response, TransportMessage::kInvalidFunction, TransportMessage::kInvalidFunctionStatus);
        return;
    }

    const BindingRegistry* registry = route.function->registry;
    CallResult result;
    // Binding failures are recorded in result rather than thrown. Dispatch carries on, so
    // WriteResponse reports them.
    std::vector<BindingProperty> arguments = BindRequest(result, route, match, request, registry);

    const RouteHandler& handler = *route.handler;
    const TypeIdentity& contextType = handler.ContextType();
    // The handler takes the context when its context type is Request or RemotingRequest, compared
    // by type hash.
    const bool takesContext = contextType.hash == StaticType::HashCode<Request>().hash ||
                              contextType.hash == StaticType::HashCode<RemotingRequest>().hash;
    // A handler that takes the context reads the bound values there; for
    // any other they go with this call once converted, so the conversion
    // may take their trees instead of copying them.
    const ArgumentUse use = takesContext ? ArgumentUse::Read : ArgumentUse::Consume;
    alignas(std::max_align_t) unsigned char packStorage[kInlinePackBytes];
    void* pack = nullptr;
    // Prepare runs only after successful binding; otherwise pack stays null and the guard does
    // nothing.
    if (result.Succeeded()) {
        pack = handler.Prepare(result, arguments, use, request.caller, packStorage, sizeof packStorage);
    }
    // The guard is declared after packStorage, so it is destroyed first and the storage is still
    // live when the pack is released. This holds on return and when Invoke throws.
    PackGuard guard(handler, pack, packStorage);

    if (result.Succeeded()) {
        if (takesContext) {
            Request context;
            context.caller = request.caller;
            context.registry = registry;
            // receivedAt is in 100-nanosecond ticks.
            context.receivedAt = static_cast<uint64_t>(Platform::PreciseSystemTimeTicks100ns());
            context.method = match.method;
            if (match.method == HttpMethod::Call) context.functionName.assign(match.functionName);
            context.path.assign(match.path);
            // The values have been converted into the pack: hand them over.
            context.arguments = std::move(arguments);
            if (request.headers != nullptr) {
                for (uint32_t index = 0; index < request.headerCount; ++index) {
                    const HostHeaderEntry& header = request.headers[index];
                    // Headers with a null name are skipped and a null value becomes empty. A
                    // repeated name keeps its last value.
                    if (header.name == nullptr) continue;
                    context.headers.insert_or_assign(std::string(header.name),
                                                     std::string(header.value != nullptr ? header.value : ""));
                }
            }
            handler.Invoke(result, &context, pack, request.caller);
        } else {
            handler.Invoke(result, nullptr, pack, request.caller);
        }
    }

    // When the result cannot be written, an out-of-memory error naming the function replaces it
    // with status 500.
    if (!WriteResponse(response, result, registry)) {
        WriteErrorResponse(response, FormatToString(TransportMessage::kOutOfMemory, route.function->name),
                           TransportMessage::kInternalErrorStatus);
    }
}

}  // namespace Korvo
