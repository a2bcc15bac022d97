/*
 * Builds an OpenAPI 3.1 JSON document from a plug-in's description records (functions, types and
 * events) plus the development host's own endpoints. OpenApiJson indexes the described types by
 * name. It turns each function record with a known method and a path template into one operation
 * through Operation, which takes its schemas from KindSchema and its sample values from Example.
 * AddHostPaths then appends the host endpoints, including the event stream whose schema names
 * every event. A described type becomes a component schema only if an operation, an event or
 * another listed type reaches it. The whole tree is built as OwnedHostValue objects and written to
 * JSON once, at the end.
 */
#include "host/devhost/openapi.h"

#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "host/common/function_call.h"
#include "host/common/host_value_json.h"

namespace Korvo::Host::Dev {

namespace {

using Members = std::vector<std::pair<std::string, OwnedHostValue>>;
using Value = OwnedHostValue;

// The two component names are used both by the responses and streams that refer to them and by the
// schemas that OpenApiJson always adds under those names. The tag groups the host's own
// operations, and the same tag is listed in the document's tags.
constexpr const char* kMessageSchema = "Message";
constexpr const char* kResyncSchema = "Resync";
constexpr const char* kHostTag = "plugin-host";
// How deep an example follows structs inside structs; a type that holds
// itself ends there with an empty object.
constexpr int kExampleDepth = 4;
// 2026-01-01T00:00:00Z in milliseconds: a time that reads as one.
constexpr int64_t kExampleTime = 1767225600000;

// The described types by their own names.
using TypeIndex = std::map<std::string, const HostTypeDescription*, std::less<>>;

// A null record string becomes "", so fields that may be null can be passed in directly.
Value Text(const char* text) { return Value::String(text != nullptr ? text : ""); }
// The component is used as given and not passed through ComponentName, so callers must pass a name
// already in component form.
Value Ref(const std::string& component) { return Value::Object({{"$ref", Value::String("#/components/schemas/" + component)}}); }

// The schema of one kind, as its members; element kind and type name for
// vectors, maps, structs and enums. A kind the records may carry but JSON
// cannot is any value ({}).
Members KindSchemaMembers(uint32_t kind, uint32_t elementKind, const char* typeName);

Value KindSchema(uint32_t kind, uint32_t elementKind, const char* typeName) {
    return Value::Object(KindSchemaMembers(kind, elementKind, typeName));
}

// The type name passes through to element schemas, so a vector or map of structs refers to the
// struct. Nested containers stop after one level, because the element is built with
// KORVO_KIND_NONE as its own element kind. For example, a vector of vectors gives
// {"type":"array","items":{"type":"array","items":{}}}.
Members KindSchemaMembers(uint32_t kind, uint32_t elementKind, const char* typeName) {
    const bool named = typeName != nullptr && typeName[0] != '\0';
    // A high of 0 means "no maximum". No bounded kind below has 0 as its top, so only UINT64 gets
    // a minimum alone.
    const auto integer = [](const char* format, int64_t low, int64_t high) {
        Members members{{"type", Value::String("integer")}};
        if (format != nullptr) members.emplace_back("format", Value::String(format));
        members.emplace_back("minimum", Value::Int(low));
        if (high != 0) members.emplace_back("maximum", Value::Int(high));
        return members;
    };
    // Builds {"type": type}, with one extra string member when key is given (a format or a content
    // encoding).
    const auto typed = [](const char* type, const char* key = nullptr, const char* value = nullptr) {
        Members members{{"type", Value::String(type)}};
        if (key != nullptr) members.emplace_back(key, Value::String(value));
        return members;
    };
    switch (kind) {
        case KORVO_KIND_BOOL: return typed("boolean");
        // Each integer kind up to 16 bits keeps the int32 format, with its own exact bounds as
        // minimum and maximum.
        case KORVO_KIND_INT8: return integer("int32", -128, 127);
        case KORVO_KIND_UINT8: return integer("int32", 0, 255);
        case KORVO_KIND_INT16: return integer("int32", -32768, 32767);
        case KORVO_KIND_UINT16: return integer("int32", 0, 65535);
        case KORVO_KIND_INT32: return integer("int32", INT32_MIN, INT32_MAX);
        // UINT32's top, 4294967295, is beyond int32, so it is described with the int64 format
        // instead.
        case KORVO_KIND_UINT32: return integer("int64", 0, UINT32_MAX);
        // INT64 gets its format but no bounds, since the format already sets the range.
        case KORVO_KIND_INT64: return typed("integer", "format", "int64");
        // UINT64 gets no format, because int64 is signed and cannot hold the upper half of the
        // range. It gets only minimum 0.
        case KORVO_KIND_UINT64: return integer(nullptr, 0, 0);
        case KORVO_KIND_FLOAT: return typed("number", "format", "float");
        case KORVO_KIND_DOUBLE: return typed("number", "format", "double");
        case KORVO_KIND_STRING: return typed("string");
        case KORVO_KIND_BLOB: return typed("string", "contentEncoding", "base64");
        case KORVO_KIND_VECTOR:
            return {{"type", Value::String("array")}, {"items", KindSchema(elementKind, KORVO_KIND_NONE, typeName)}};
        case KORVO_KIND_MAP:
            return {{"type", Value::String("object")},
                    {"additionalProperties", KindSchema(elementKind, KORVO_KIND_NONE, typeName)}};
        case KORVO_KIND_ENUM:
        case KORVO_KIND_STRUCT:
            // Goes through ComponentName so the $ref matches the key under which OpenApiJson lists
            // the type. An enum or struct with no type name is any value ({}).
            if (named) return {{"$ref", Value::String("#/components/schemas/" + ComponentName(typeName))}};
            return {};
        default: return {};
    }
}

// The schema with a description beside it (3.1 allows one beside a $ref).
Value WithDescription(uint32_t kind, uint32_t elementKind, const char* typeName, const char* description) {
    // The description is appended after the kind's members, so for an enum or struct it sits
    // beside the $ref.
    Members members = KindSchemaMembers(kind, elementKind, typeName);
    if (description != nullptr && description[0] != '\0') members.emplace_back("description", Text(description));
    return Value::Object(std::move(members));
}

// Lowercases ASCII only. The name counts as a time if it holds "time" in any case, or ends in
// exactly "At". For example, "startTime", "TIMEOUT" and "createdAt" match, while "count" and
// "chat" do not.
bool NamesATime(std::string_view name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find("time") != std::string::npos || name.ends_with("At");
}

// A value of the kind that a reader takes for a real one, built from what
// the records say (the name of the field or argument it is for, the first
// enumerator, the fields of a struct); Swagger UI shows it as the example
// and fills "Try it out" with it. Integers are 1 (inside every range the
// schemas give) unless the name says it is a time.
Value Example(uint32_t kind, uint32_t elementKind, const char* typeName, std::string_view name,
              const TypeIndex& types, int depth = 0) {
    // Every branch but enum and struct returns at once; those two fall through to the type lookup
    // below.
    switch (kind) {
        case KORVO_KIND_BOOL: return Value::Bool(true);
        case KORVO_KIND_INT8:
        case KORVO_KIND_UINT8:
        case KORVO_KIND_INT16:
        case KORVO_KIND_UINT16:
        case KORVO_KIND_INT32:
        // These kinds always get 1, even for a time-like name, because kExampleTime is larger than
        // UINT32_MAX and fits only the 64-bit kinds.
        case KORVO_KIND_UINT32: return Value::Int(1);
        case KORVO_KIND_INT64:
        case KORVO_KIND_UINT64: return Value::Int(NamesATime(name) ? kExampleTime : 1);
        case KORVO_KIND_FLOAT:
        case KORVO_KIND_DOUBLE: return Value::Double(1.5);
        // The example is built from the field or argument name: a field "title" gives
        // "example-title". Results pass an empty name, which gives "example-text".
        case KORVO_KIND_STRING: return Value::String("example-" + std::string(name.empty() ? "text" : name));
        // A fixed base64 text, so the example matches the blob schema's contentEncoding.
        case KORVO_KIND_BLOB: return Value::String("aGVsbG8=");  // "hello"
        case KORVO_KIND_VECTOR:
            // The example holds one element. The depth is not increased because no struct level is
            // entered, and a nested container's element (kind NONE) becomes {}.
            return Value::Array({Example(elementKind, KORVO_KIND_NONE, typeName, name, types, depth)});
        case KORVO_KIND_MAP:
            // The example holds one entry, under the key "example", with the element kind's value.
            return Value::Object({{"example", Example(elementKind, KORVO_KIND_NONE, typeName, name, types, depth)}});
        case KORVO_KIND_ENUM:
        case KORVO_KIND_STRUCT: break;
        default: return Value::Object({});  // any value
    }
    // The lookup uses the raw record name, because TypeIndex is keyed that way and not by
    // ComponentName. An unknown or null name gives {}.
    const auto found = types.find(typeName != nullptr ? typeName : "");
    if (found == types.end()) return Value::Object({});
    const HostTypeDescription& type = *found->second;
    // A type whose field list is null is taken as an enum. Its example is the first enumerator's
    // name, or "" when it has none.
    if (type.fields == nullptr) {
        return type.enumerators != nullptr && type.count > 0 ? Text(type.enumerators->name) : Value::String("");
    }
    Members members;
    // Past kExampleDepth a struct stays an empty object. For a type A with a field of type A,
    // depths 0 to 3 are filled and the object at depth 4 is {}.
    if (depth < kExampleDepth) {
        const HostFieldDescription* field = type.fields;
        // The walk stops at whichever comes first, the record's count or a null next pointer.
        // Every record list in this file is walked the same way.
        for (uint32_t i = 0; field != nullptr && i < type.count; ++i, field = field->next) {
            const char* fieldName = field->name != nullptr ? field->name : "";
            members.emplace_back(fieldName,
                                 Example(field->kind, field->elementKind, field->typeName, fieldName, types, depth + 1));
        }
    }
    return Value::Object(std::move(members));
}

// Splits structs from enums as Example does, by whether fields is null. An enum becomes a string
// schema whose allowed values are the enumerator names.
Value TypeSchema(const HostTypeDescription& type) {
    Members members;
    if (type.fields != nullptr) {
        // No field is required: the records carry no flag that makes one so,
        // and a body that lacks a member leaves it at its default. (Their
        // optional flag says how the member is held, not that a caller may
        // leave it out.)
        Members properties;
        // Properties keep the records' field order. A null field name becomes "" instead of being
        // skipped.
        const HostFieldDescription* field = type.fields;
        for (uint32_t i = 0; field != nullptr && i < type.count; ++i, field = field->next) {
            properties.emplace_back(field->name != nullptr ? field->name : "",
                                    WithDescription(field->kind, field->elementKind, field->typeName, field->description));
        }
        members.emplace_back("type", Value::String("object"));
        members.emplace_back("properties", Value::Object(std::move(properties)));
    } else {
        std::vector<Value> names;
        std::vector<Value> descriptions;
        const HostEnumeratorDescription* enumerator = type.enumerators;
        for (uint32_t i = 0; enumerator != nullptr && i < type.count; ++i, enumerator = enumerator->next) {
            names.push_back(Text(enumerator->name));
            // Each entry reads "name = value" with ": description" added when there is one. For
            // example, Red with value 2 and description "warm" gives "Red = 2: warm", and without
            // a description gives "Red = 2".
            descriptions.push_back(Value::String(std::string(enumerator->name ? enumerator->name : "") + " = " +
                                                 std::to_string(enumerator->value) +
                                                 (enumerator->description && enumerator->description[0]
                                                      ? std::string(": ") + enumerator->description
                                                      : std::string())));
        }
        members.emplace_back("type", Value::String("string"));
        members.emplace_back("enum", Value::Array(std::move(names)));
        // Both arrays are filled in the same loop, so each index of x-enum-descriptions describes
        // the same index of enum.
        members.emplace_back("x-enum-descriptions", Value::Array(std::move(descriptions)));
    }
    if (type.description != nullptr && type.description[0] != '\0') {
        members.emplace_back("description", Text(type.description));
    }
    return Value::Object(std::move(members));
}

// Every failure answer points at the Message component, which OpenApiJson always adds, so the
// reference always resolves.
Value MessageResponse(const char* description) {
    return Value::Object({
        {"description", Value::String(description)},
        {"content", Value::Object({{"application/json", Value::Object({{"schema", Ref(kMessageSchema)}})}})},
    });
}

// A given example is moved out of *example, leaving the caller's value moved-from. Without one,
// the media entry holds only the schema.
Value JsonResponse(const char* description, Value schema, Value* example = nullptr) {
    Members media{{"schema", std::move(schema)}};
    if (example != nullptr) media.emplace_back("example", std::move(*example));
    return Value::Object({
        {"description", Value::String(description)},
        {"content", Value::Object({{"application/json", Value::Object(std::move(media))}})},
    });
}

// The failures every function may meet, whoever answers them.
Members FailureResponses(bool takesBody) {
    // The order here is the order the responses appear in the document. 413 is listed only for
    // operations with a request body, and "default" stands for the statuses the function sets
    // itself.
    Members responses;
    responses.emplace_back("400", MessageResponse("An argument or the body could not be read into its type"));
    responses.emplace_back("403", MessageResponse("Refused by the development host: a foreign Host or Origin"));
    responses.emplace_back("404", MessageResponse("No function serves the path (\"Invalid function\")"));
    if (takesBody) responses.emplace_back("413", MessageResponse("The body is larger than the host takes"));
    responses.emplace_back("414", MessageResponse("The path is longer than the host takes"));
    responses.emplace_back("500", MessageResponse("The function failed unexpectedly"));
    responses.emplace_back("default", MessageResponse("The function's own failure, with its status"));
    return responses;
}

// "{+rest}" and "{#part}" name a parameter as "{rest}" and "{part}" do.
std::string OpenApiPath(const char* routeTemplate, std::vector<std::string>& parameters) {
    // Each brace expression's name, with a leading '+' or '#' dropped, is appended to parameters.
    // For example, "/files/{+rest}" becomes "/files/{rest}" with parameters ["rest"].
    std::string path;
    const std::string text = routeTemplate != nullptr ? routeTemplate : "";
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{') {
            path += text[i];
            continue;
        }
        const size_t close = text.find('}', i);
        // An unclosed brace gives "", and the caller then skips the function. Names already pushed
        // stay in parameters, but the caller discards them together with the path.
        if (close == std::string::npos) return {};
        std::string name = text.substr(i + 1, close - i - 1);
        if (!name.empty() && (name[0] == '+' || name[0] == '#')) name.erase(0, 1);
        parameters.push_back(name);
        path += "{" + name + "}";
        i = close;
    }
    return path;
}

// Any method outside these seven gives nullptr, and OpenApiJson then leaves that function out of
// the document.
const char* OperationKey(uint32_t method) {
    switch (method) {
        case KORVO_METHOD_DELETE: return "delete";
        case KORVO_METHOD_GET: return "get";
        case KORVO_METHOD_HEAD: return "head";
        case KORVO_METHOD_OPTIONS: return "options";
        case KORVO_METHOD_PATCH: return "patch";
        case KORVO_METHOD_POST: return "post";
        case KORVO_METHOD_PUT: return "put";
        default: return nullptr;
    }
}

// Operations are kept as (lowercase method, operation) pairs in the order they were added, and
// become the members of the path's object.
struct PathItem {
    std::string path;
    Members operations;
};

// The search is linear, so paths keep the order they were first seen. The reference returned
// points into the vector and becomes invalid if a later call appends a new item.
PathItem& ItemFor(std::vector<PathItem>& items, const std::string& path) {
    for (PathItem& item : items) {
        if (item.path == path) return item;
    }
    items.push_back(PathItem{path, {}});
    return items.back();
}

bool HasOperation(const PathItem& item, const char* key) {
    for (const auto& [existing, operation] : item.operations) {
        if (existing == key) return true;
    }
    return false;
}

// Walks the argument list and the location list side by side. When the location list is shorter or
// null, the remaining arguments count as KORVO_LOCATION_ANY. takesBody is set only at the end,
// after the whole operation has been built.
Value Operation(const HostFunctionRecord& record, const std::vector<std::string>& pathParameters,
                const std::string& tag, const TypeIndex& types, bool& takesBody) {
    const HostFunctionDescription& description = record.description;
    std::vector<Value> parameters;
    Value body;
    bool hasBody = false;
    const HostArgumentDescription* argument = description.arguments;
    const HostLocationEntry* location = record.locations;
    for (uint32_t i = 0; argument != nullptr && i < description.argumentCount;
         ++i, argument = argument->next, location = location != nullptr ? location->next : nullptr) {
        const std::string name = argument->name != nullptr ? argument->name : "";
        const uint32_t where = location != nullptr ? location->location : uint32_t{KORVO_LOCATION_ANY};
        // The schema and the example are built for every argument, whether it becomes a body, a
        // path, a header or a query parameter.
        Value schema = KindSchema(argument->kind, argument->elementKind, argument->typeName);
        Value example = Example(argument->kind, argument->elementKind, argument->typeName, name, types);
        if (where == KORVO_LOCATION_BODY) {
            // The example in JSON only: the other media types are the same
            // value written otherwise.
            Members content;
            // The schema is copied, not moved, because the same value is also given to the two
            // other media types below.
            content.emplace_back("application/json", Value::Object({{"schema", schema}, {"example", std::move(example)}}));
            for (const char* type : {"application/x-yaml", "application/x-msgpack"}) {
                content.emplace_back(type, Value::Object({{"schema", schema}}));
            }
            Members request{{"content", Value::Object(std::move(content))},
                            {"required", Value::Bool(argument->optional == 0)}};
            if (argument->description && argument->description[0]) request.emplace_back("description", Text(argument->description));
            body = Value::Object(std::move(request));
            hasBody = true;
            continue;
        }
        bool inPath = false;
        // Whether a parameter is in the path is decided by its name matching a template name, and
        // this overrides the recorded location. Path parameters are always required, as OpenAPI
        // demands. Only a header location gives "header"; every other location becomes "query".
        for (const std::string& parameter : pathParameters) inPath = inPath || parameter == name;
        const char* in = inPath ? "path" : where == KORVO_LOCATION_HEADER ? "header" : "query";
        Members parameter{{"name", Value::String(name)},
                          {"in", Value::String(in)},
                          {"required", Value::Bool(inPath || argument->optional == 0)},
                          {"schema", std::move(schema)},
                          {"example", std::move(example)}};
        if (argument->description && argument->description[0]) parameter.emplace_back("description", Text(argument->description));
        parameters.push_back(Value::Object(std::move(parameter)));
    }

    Members responses;
    // A function with no result answers 204 and has no schema. Any other result gets a 200
    // response with its schema and an example built with an empty name.
    if (description.resultKind == KORVO_KIND_NONE) {
        responses.emplace_back("204", Value::Object({{"description", Value::String("Done; no content")}}));
    } else {
        Value example =
            Example(description.resultKind, description.resultElementKind, description.resultTypeName, "", types);
        responses.emplace_back("200", JsonResponse("The result", KindSchema(description.resultKind, description.resultElementKind,
                                                                            description.resultTypeName),
                                                   &example));
    }
    // The shared failure answers come after the success answer. Passing hasBody decides whether
    // 413 is among them.
    for (auto& failure : FailureResponses(hasBody)) responses.push_back(std::move(failure));

    // One tag, the plug-in's name: Swagger UI lists an operation under each
    // of its tags, and the records' tags (the SDK gives every function two)
    // would list each one twice.
    Members operation{{"operationId", Text(description.name)}, {"tags", Value::Array({Value::String(tag)})}};
    // Without a description there is no summary: the path stands alone
    // rather than beside its operationId repeated.
    if (description.description && description.description[0]) operation.emplace_back("summary", Text(description.description));
    // The record's help text becomes the operation's longer description, beside the summary.
    if (description.help && description.help[0]) operation.emplace_back("description", Text(description.help));
    if (!parameters.empty()) operation.emplace_back("parameters", Value::Array(std::move(parameters)));
    if (hasBody) operation.emplace_back("requestBody", std::move(body));
    operation.emplace_back("responses", Value::Object(std::move(responses)));
    takesBody = hasBody;
    return Value::Object(std::move(operation));
}

// The host's own endpoints.
void AddHostPaths(std::vector<PathItem>& items, const HostApiDescriptor* descriptor) {
    // The stream as the sequence of its events (OpenAPI 3.1 has no
    // schema for one event of a stream): each event's name and the schema of
    // its data, so that the payload types are listed and used like any other.
    std::vector<Value> events;
    // Each event becomes an object with a string id, an event member whose const is the event's
    // name, and its data. All three members are required.
    const auto streamEvent = [&events](Value name, Value data, const char* description) {
        Members members{{"type", Value::String("object")},
                        {"properties", Value::Object({{"id", Value::Object({{"type", Value::String("string")}})},
                                                      {"event", Value::Object({{"const", std::move(name)}})},
                                                      {"data", std::move(data)}})},
                        {"required", Value::Array({Value::String("id"), Value::String("event"), Value::String("data")})}};
        if (description != nullptr && description[0] != '\0') members.emplace_back("description", Text(description));
        events.push_back(Value::Object(std::move(members)));
    };
    // With a null descriptor no events are added, and the stream lists only resync.
    const HostEventDescription* event = descriptor != nullptr ? descriptor->events : nullptr;
    for (uint32_t i = 0; event != nullptr && i < descriptor->eventCount; ++i, event = event->next) {
        const char* payload = event->payloadTypeName;
        // An event with no payload type has data of any value ({}).
        streamEvent(Text(event->name), payload != nullptr && payload[0] != '\0' ? Ref(ComponentName(payload)) : Value::Object({}),
                    event->description);
    }
    // Resync is always the last alternative, and its data refers to the Resync component.
    streamEvent(Value::String("resync"), Ref(kResyncSchema), "The client missed events: read the state again");

    // Builds a fresh array on each call, because each Value is moved into the operation that holds
    // it.
    const auto tags = [] { return Value::Array({Value::String(kHostTag)}); };
    // The events vector is moved into this schema, so streamEvent must not be called after this
    // point.
    ItemFor(items, "/events").operations.emplace_back("get", Value::Object({
        {"operationId", Value::String("hostEvents")},
        {"tags", tags()},
        {"summary", Value::String("Every event the plug-in sends, live (Server-Sent Events)")},
        {"description", Value::String("Each event has an id (<run>.<seq>) and the event's name; its data is the "
                                      "payload as JSON (the response's schema lists them). A client that comes back with "
                                      "Last-Event-ID gets what it missed, or first a resync event.")},
        {"parameters", Value::Array({
            Value::Object({{"name", Value::String("name")}, {"in", Value::String("query")}, {"required", Value::Bool(false)},
                           {"description", Value::String("only events of this name")}, {"schema", KindSchema(KORVO_KIND_STRING, 0, nullptr)}}),
            Value::Object({{"name", Value::String("Last-Event-ID")}, {"in", Value::String("header")}, {"required", Value::Bool(false)},
                           {"description", Value::String("the id of the last event seen")}, {"schema", KindSchema(KORVO_KIND_STRING, 0, nullptr)}}),
        })},
        {"responses", Value::Object({
            {"200", Value::Object({{"description", Value::String("The event stream")},
                                   {"content", Value::Object({{"text/event-stream", Value::Object({
                                       {"schema", Value::Object({{"type", Value::String("array")},
                                                                 {"items", Value::Object({{"anyOf", Value::Array(std::move(events))}})}})}})}})}})},
            {"403", MessageResponse("Refused: a foreign Host or Origin")},
            {"503", MessageResponse("No room for another stream client")},
        })},
    }));
    // The /help answer is described only as an object; nothing in the records gives its members.
    ItemFor(items, "/help").operations.emplace_back("get", Value::Object({
        {"operationId", Value::String("hostHelp")}, {"tags", tags()},
        {"summary", Value::String("The plug-in's API description in the host's own shape")},
        {"responses", Value::Object({{"200", JsonResponse("The description", Value::Object({{"type", Value::String("object")}}))},
                                     {"403", MessageResponse("Refused: a foreign Host")}})},
    }));
    // The /host/stats answer is likewise described only as an object.
    ItemFor(items, "/host/stats").operations.emplace_back("get", Value::Object({
        {"operationId", Value::String("hostStats")}, {"tags", tags()},
        {"summary", Value::String("Memory counters, subscriptions, stream clients")},
        {"responses", Value::Object({{"200", JsonResponse("The figures", Value::Object({{"type", Value::String("object")}}))},
                                     {"403", MessageResponse("Refused: a foreign Host")}})},
    }));
    // The same path gets both a get and a post operation. The operationId is picked by the
    // method's first letter, giving "hostFixedGet" and "hostFixedPost".
    for (const char* method : {"get", "post"}) {
        ItemFor(items, "/host/fixed").operations.emplace_back(method, Value::Object({
            {"operationId", Value::String(std::string("hostFixed") + (method[0] == 'g' ? "Get" : "Post"))},
            {"tags", tags()},
            {"summary", Value::String("A fixed answer that never reaches the plug-in: the baseline of load tests")},
            {"responses", Value::Object({{"200", JsonResponse("Always the same", Value::Object({{"type", Value::String("object")}}))},
                                         {"403", MessageResponse("Refused: a foreign Host or Origin")}})},
        }));
    }
    // The name is a path parameter, and the body may be any JSON value.
    ItemFor(items, "/host/events/{name}").operations.emplace_back("post", Value::Object({
        {"operationId", Value::String("hostRaiseEvent")}, {"tags", tags()},
        {"summary", Value::String("Raise a host event: the body is delivered to the plug-in's subscriptions of that name")},
        {"parameters", Value::Array({Value::Object({{"name", Value::String("name")}, {"in", Value::String("path")},
                                                   {"required", Value::Bool(true)}, {"schema", KindSchema(KORVO_KIND_STRING, 0, nullptr)}})})},
        {"requestBody", Value::Object({{"required", Value::Bool(true)},
                                       {"content", Value::Object({{"application/json", Value::Object({{"schema", Value::Object({})}})}})}})},
        {"responses", Value::Object({
            {"200", JsonResponse("How many subscriptions it reached",
                                 Value::Object({{"type", Value::String("object")},
                                                {"properties", Value::Object({{"delivered", KindSchema(KORVO_KIND_UINT32, 0, nullptr)}})},
                                                {"required", Value::Array({Value::String("delivered")})}}))},
            {"400", MessageResponse("The body is not JSON")},
            {"403", MessageResponse("Refused: a foreign Host or Origin")},
        })},
    }));
}

}  // namespace

// Keeps ASCII letters, digits, '.', '-' and '_', the characters OpenAPI allows in a component key,
// and turns every other character into '_'. For example, "ns::Point" becomes "ns__Point". A null
// or empty name gives "_".
std::string ComponentName(const char* typeName) {
    std::string name = typeName != nullptr ? typeName : "";
    for (char& c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '-' || c == '_';
        if (!allowed) c = '_';
    }
    return name.empty() ? "_" : name;
}

// The order of steps matters. Operations are built first, so they record the types they use. The
// used types are then widened through their fields. Only after that are the schemas emitted.
std::string OpenApiJson(const HostApiDescriptor* descriptor, const std::string& pluginName,
                        const std::string& apiVersion) {
    TypeIndex types;
    const HostTypeDescription* described = descriptor != nullptr ? descriptor->types : nullptr;
    // emplace does not replace an entry, so with duplicate names the index keeps the first type of
    // that name.
    for (uint32_t i = 0; described != nullptr && i < descriptor->typeCount; ++i, described = described->next) {
        const char* name = described->name;  // copied out of the packed record
        if (name != nullptr) types.emplace(name, described);  // the first of a name
    }
    // The types the operations and events use, and the types those use in
    // turn: the only ones listed (the SDK describes its own types for every
    // plug-in, whether its API uses them or not).
    std::vector<std::string> used;
    // Null and empty names are ignored. Repeated names may be added, because the walk below
    // removes duplicates through listed.
    const auto use = [&used](const char* typeName) {
        if (typeName != nullptr && typeName[0] != '\0') used.emplace_back(typeName);
    };
    std::vector<PathItem> items;
    // Functions are an indexed array, unlike the other record lists, which are linked through
    // next.
    for (uint32_t f = 0; descriptor != nullptr && descriptor->functions != nullptr && f < descriptor->functionCount; ++f) {
        const HostFunctionRecord& record = descriptor->functions[f];
        const char* key = OperationKey(record.method);
        // A function called by name only, or on every method, has no one
        // operation to be.
        if (key == nullptr || record.pathTemplate == nullptr) continue;
        std::vector<std::string> parameters;
        const std::string path = OpenApiPath(record.pathTemplate, parameters);
        // An empty path comes from an empty template or an unclosed brace, and such a function is
        // left out.
        if (path.empty()) continue;
        // The reference from ItemFor is used before anything else is appended to items, so it
        // stays valid.
        PathItem& item = ItemFor(items, path);
        if (HasOperation(item, key)) continue;  // the host routes to the first
        bool takesBody = false;
        item.operations.emplace_back(key, Operation(record, parameters, pluginName, types, takesBody));
        // Only functions that became operations add their result and argument types to used.
        use(record.description.resultTypeName);
        const HostArgumentDescription* argument = record.description.arguments;
        for (uint32_t i = 0; argument != nullptr && i < record.description.argumentCount; ++i, argument = argument->next) {
            use(argument->typeName);
        }
    }
    // Checked before AddHostPaths, which always adds items, so this flag tells whether any plug-in
    // operation exists. It decides whether the plug-in's tag is listed.
    const bool hasOperations = !items.empty();
    AddHostPaths(items, descriptor);
    const HostEventDescription* event = descriptor != nullptr ? descriptor->events : nullptr;
    // Event payloads count as used because the /events schema refers to them.
    for (uint32_t i = 0; event != nullptr && i < descriptor->eventCount; ++i, event = event->next) use(event->payloadTypeName);

    std::set<std::string> listed;
    // The list grows while it is walked, so it is walked by index, not by iterator, since
    // emplace_back may reallocate. For example, a result Order with a field of type Line appends
    // Line, which is handled on a later pass. The listed set stops both repeats and types that
    // hold themselves.
    for (size_t next = 0; next < used.size(); ++next) {
        const auto found = types.find(used[next]);
        // Names with no described type, and names already listed, add nothing.
        if (found == types.end() || !listed.insert(used[next]).second) continue;
        const HostFieldDescription* field = found->second->fields;
        for (uint32_t i = 0; field != nullptr && i < found->second->count; ++i, field = field->next) use(field->typeName);
    }
    // In the records' order, as before.
    Members schemas;
    std::set<std::string> seen;
    const HostTypeDescription* type = descriptor != nullptr ? descriptor->types : nullptr;
    // The records' order decides the order of the schemas. seen is keyed by the component name, so
    // two names that ComponentName maps alike, such as "a:b" and "a/b", keep only the first.
    for (uint32_t i = 0; type != nullptr && i < descriptor->typeCount; ++i, type = type->next) {
        if (type->name == nullptr || listed.count(type->name) == 0) continue;
        const std::string name = ComponentName(type->name);
        if (!seen.insert(name).second) continue;
        schemas.emplace_back(name, TypeSchema(*type));
    }
    // The Message and Resync schemas are always added after the plug-in's types, because the
    // failure answers and the stream refer to them.
    schemas.emplace_back(kMessageSchema, Value::Object({
        {"type", Value::String("object")},
        {"properties", Value::Object({{"message", KindSchema(KORVO_KIND_STRING, 0, nullptr)}})},
        {"required", Value::Array({Value::String("message")})},
    }));
    schemas.emplace_back(kResyncSchema, Value::Object({
        {"type", Value::String("object")},
        {"properties", Value::Object({{"reason", Value::Object({{"type", Value::String("string")},
                                                                 {"enum", Value::Array({Value::String("behind"), Value::String("expired"),
                                                                                        Value::String("unknown")})}})}})},
        {"required", Value::Array({Value::String("reason")})},
    }));

    Members paths;
    // Each item's operations are moved out, so items must not be read after this loop.
    for (PathItem& item : items) paths.emplace_back(item.path, Value::Object(std::move(item.operations)));
    std::vector<Value> tags;
    // The plug-in's tag is listed only when it has operations; the host's tag is always listed.
    if (hasOperations) {
        tags.push_back(Value::Object({{"name", Value::String(pluginName)},
                                      {"description", Value::String("The functions of the plug-in " + pluginName)}}));
    }
    tags.push_back(Value::Object({{"name", Value::String(kHostTag)},
                                  {"description", Value::String("The development host's own endpoints")}}));

    // The server URL "/" is relative, so a viewer sends requests to the same host that served the
    // document.
    const Value document = Value::Object({
        {"openapi", Value::String("3.1.0")},
        {"info", Value::Object({
            {"title", Value::String(pluginName)},
            {"version", Value::String(apiVersion)},
            {"description", Value::String("The API of the plug-in " + pluginName + " (plug-in API " + apiVersion +
                                          "), served by plugin-host; generated from the plug-in's description records.")},
            {"license", Value::Object({{"name", Value::String("Proprietary")}, {"identifier", Value::String("LicenseRef-Proprietary")}})},
        })},
        // Nothing is asked of a caller: the host serves only its own
        // addresses and origin (see the 403 answers).
        {"security", Value::Array({})},
        {"servers", Value::Array({Value::Object({{"url", Value::String("/")}, {"description", Value::String("this host")}})})},
        {"tags", Value::Array(std::move(tags))},
        {"paths", Value::Object(std::move(paths))},
        {"components", Value::Object({{"schemas", Value::Object(std::move(schemas))}})},
    });
    // The finished tree is written to JSON text by HostValueToJson, which takes the document's
    // record.
    return HostValueToJson(document.Record());
}

}  // namespace Korvo::Host::Dev
