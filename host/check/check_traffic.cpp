// The traffic checks: what a plug-in's users send it, derived from its
// description records alone. Valid requests (typical values first, then the
// bounds of every type, then random valid values from the run's seed), the
// sequences a store's users run on one key from one thread and from several,
// and the memory a batch of such calls leaves behind when repeated.
#include "host/check/check_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host/common/function_call.h"
#include "host/common/host_value_json.h"
#include "sdk/contract/korvo_plugin.h"
#include "sdk/route_template/route_template.h"

namespace Korvo::Host::Check {

namespace {

// Random requests per function, after the typical one and the boundaries.
constexpr uint32_t kRandomRequests = 16;
// Records nested deeper than this get only their required fields; a record
// that requires itself ends in an empty object.
constexpr int kDeepestFilled = 4;
// At this depth, records become empty objects and vectors and maps get no items. This ends the
// recursion through types that contain themselves.
constexpr int kDeepest = 8;
// The number of 'z' bytes in the highest-phase string, which come before its multi-byte
// characters.
constexpr size_t kLongText = 256;
// The sequences each thread runs, and the batches of the memory check.
constexpr uint32_t kSequenceRounds = 8;
// The memory check first runs this many batches to let the plug-in's memory settle, then this many
// again while measuring.
constexpr uint32_t kGrowthBatches = 32;

// Each phase decides the values. Typical uses small fixed ones, Lowest uses each type's minimum
// and leaves optional parts out, Highest uses the maximum and fills optional parts, and Random
// draws from the check's seeded generator.
enum class Phase { Typical, Lowest, Highest, Random };

// The name goes into problem texts so that a failing request says which kind of values it carried.
const char* PhaseName(Phase phase) {
    switch (phase) {
        case Phase::Typical: return "typical values";
        case Phase::Lowest: return "the lowest values and only required fields";
        case Phase::Highest: return "the highest values and every field";
        case Phase::Random: return "random values";
    }
    // This return is reached only for a value outside the four enumerators.
    return "";
}

// A value and, for a path, query or header, its text.
struct Made {
    // The value as it goes into a named argument or a body.
    OwnedHostValue value;
    // For scalars this is the plain text (for example "42" or "a"); for structs, vectors, maps and
    // objects it is the value's JSON.
    std::string text;
};

// Builds a value for a described kind. Enums and structs are looked up by name among the
// descriptor's types. The generator is held by reference, so every draw in a check comes from one
// seeded sequence and a run can be repeated from its seed.
class ValueMaker {
public:
    ValueMaker(const HostApiDescriptor* descriptor, std::mt19937_64& random) : random_(random) {
        if (descriptor == nullptr || descriptor->types == nullptr) return;
        for (uint32_t i = 0; i < descriptor->typeCount; ++i) {
            // The records are packed: their fields are read by value.
            const HostTypeDescription& type = descriptor->types[i];
            const char* name = type.name;
            // Types without a name cannot be referred to by a field or argument, so they are
            // skipped. With duplicate names, emplace keeps the first.
            if (name != nullptr) types_.emplace(std::string(name), &type);
        }
    }

    // depth counts nesting from the argument itself. It grows by one for each record field and
    // each vector or map item, and stops recursion at kDeepest.
    Made Make(uint32_t kind, uint32_t elementKind, const std::string& typeName, Phase phase, int depth = 0) {
        switch (kind) {
            case KORVO_KIND_BOOL: {
                // Typical and Highest give true and Lowest gives false; only Random draws.
                const bool value = phase == Phase::Random ? Coin() : phase != Phase::Lowest;
                return {OwnedHostValue::Bool(value), value ? "true" : "false"};
            }
            case KORVO_KIND_INT8: return Signed<int8_t>(phase);
            case KORVO_KIND_UINT8: return Unsigned<uint8_t>(phase);
            case KORVO_KIND_INT16: return Signed<int16_t>(phase);
            case KORVO_KIND_UINT16: return Unsigned<uint16_t>(phase);
            case KORVO_KIND_INT32: return Signed<int32_t>(phase);
            case KORVO_KIND_UINT32: return Unsigned<uint32_t>(phase);
            case KORVO_KIND_INT64: return Signed<int64_t>(phase);
            case KORVO_KIND_UINT64: return Unsigned<uint64_t>(phase);
            case KORVO_KIND_FLOAT:
            case KORVO_KIND_DOUBLE: {
                // Each bound sits just below the largest value of its type, so the highest float
                // still fits in a float when the plug-in narrows it.
                const double highest = kind == KORVO_KIND_FLOAT ? 3.0e38 : 1.0e308;
                double value = 1.5;
                if (phase == Phase::Lowest) value = -highest;
                if (phase == Phase::Highest) value = highest;
                // Random floating values stay within plus or minus one million.
                if (phase == Phase::Random) value = std::uniform_real_distribution<double>(-1.0e6, 1.0e6)(random_);
                const OwnedHostValue made = OwnedHostValue::Double(value);
                // The text is the value's JSON form, so a path or query carries it as a number.
                return {made, HostValueToJson(made.Record())};
            }
            case KORVO_KIND_STRING: {
                const std::string text = Text(phase);
                return {OwnedHostValue::String(text), text};
            }
            case KORVO_KIND_ENUM: return Enumerator(typeName, phase);
            case KORVO_KIND_STRUCT: return Structured(Record(typeName, phase, depth));
            case KORVO_KIND_VECTOR:
            case KORVO_KIND_MAP: {
                size_t count = 1;
                // Lowest and any collection at kDeepest get no items, which is what ends the
                // recursion for a vector of its own type. Typical gives 1 item and Highest gives
                // 3.
                if (phase == Phase::Lowest || depth >= kDeepest) count = 0;
                if (phase == Phase::Highest) count = 3;
                if (phase == Phase::Random) count = std::uniform_int_distribution<size_t>(0, 3)(random_);
                std::vector<OwnedHostValue> items;
                std::vector<std::pair<std::string, OwnedHostValue>> members;
                for (size_t i = 0; i < count; ++i) {
                    // Items inherit the argument's typeName, which names the element's struct or
                    // enum type. The element is given no element kind of its own, so a collection
                    // nested directly in another one fills with null items.
                    Made item = Make(elementKind, KORVO_KIND_NONE, typeName, phase, depth + 1);
                    if (kind == KORVO_KIND_VECTOR) {
                        items.push_back(std::move(item.value));
                    } else {
                        // Map keys are made up in order: key0, key1, key2.
                        members.emplace_back("key" + std::to_string(i), std::move(item.value));
                    }
                }
                return Structured(kind == KORVO_KIND_VECTOR ? OwnedHostValue::Array(std::move(items))
                                                           : OwnedHostValue::Object(std::move(members)));
            }
            case KORVO_KIND_OBJECT:
                // Only Highest gives the generic object content, a nested array holding an integer
                // and a null. Every other phase sends an empty object.
                if (phase == Phase::Highest) {
                    return Structured(OwnedHostValue::Object(
                        {{"a", OwnedHostValue::Array({OwnedHostValue::Int(1), OwnedHostValue::Null()})}}));
                }
                return Structured(OwnedHostValue::Object({}));
            case KORVO_KIND_BLOB: {
                // A blob is an empty string in every phase.
                const OwnedHostValue made = OwnedHostValue::String("");
                return {made, ""};
            }
            // The kinds with no case above, such as none and callbacks, give null with empty text.
            default: return {OwnedHostValue::Null(), ""};
        }
    }

private:
    bool Coin() { return std::uniform_int_distribution<int>(0, 1)(random_) == 1; }

    static Made Structured(OwnedHostValue value) {
        std::string text = HostValueToJson(value.Record());
        return {std::move(value), std::move(text)};
    }

    template <class T>
    Made Signed(Phase phase) {
        // Every signed type goes through int64_t, which is wide enough for all of them. For INT8,
        // Lowest gives -128 and Highest gives 127.
        int64_t value = 1;
        if (phase == Phase::Lowest) value = std::numeric_limits<T>::min();
        if (phase == Phase::Highest) value = std::numeric_limits<T>::max();
        if (phase == Phase::Random) {
            value = std::uniform_int_distribution<int64_t>(std::numeric_limits<T>::min(),
                                                           std::numeric_limits<T>::max())(random_);
        }
        return {OwnedHostValue::Int(value), std::to_string(value)};
    }

    template <class T>
    Made Unsigned(Phase phase) {
        uint64_t value = 1;
        if (phase == Phase::Lowest) value = 0;
        if (phase == Phase::Highest) value = std::numeric_limits<T>::max();
        // The distribution's bounds are inclusive, so Random can also hit 0 and the type's
        // maximum. For UINT64, Highest gives 18446744073709551615.
        if (phase == Phase::Random) value = std::uniform_int_distribution<uint64_t>(0, std::numeric_limits<T>::max())(random_);
        return {OwnedHostValue::UInt(value), std::to_string(value)};
    }

    std::string Text(Phase phase) {
        if (phase == Phase::Typical) return "a";
        if (phase == Phase::Lowest) return "";
        // Typical is a single letter and Lowest is empty. Highest is a long run of 'z' followed by
        // multi-byte UTF-8 characters, so both a length limit and non-ASCII handling are
        // exercised.
        if (phase == Phase::Highest) return std::string(kLongText, 'z') + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
        // Whole characters only: a valid value is valid UTF-8.
        static constexpr std::string_view kCharacters[] = {"a", "b", "c", "X", "Y", "Z", "0", "1", "9", " ",
                                                           "-", "_", ".", "/", "%", "\xc3\xa9", "\xe2\x82\xac"};
        // Random strings are 1 to 24 picks long, never empty.
        const size_t length = std::uniform_int_distribution<size_t>(1, 24)(random_);
        std::string text;
        for (size_t i = 0; i < length; ++i) {
            // Each pick appends a whole entry, so a multi-byte character is never split.
            text += kCharacters[std::uniform_int_distribution<size_t>(0, std::size(kCharacters) - 1)(random_)];
        }
        return text;
    }

    // Enumerators are read only from a type with no fields. A type with fields is a record and
    // offers none.
    Made Enumerator(const std::string& typeName, Phase phase) {
        const auto found = types_.find(typeName);
        std::vector<const HostEnumeratorDescription*> enumerators;
        if (found != types_.end()) {
            const HostTypeDescription& type = *found->second;
            const HostEnumeratorDescription* enumerator = type.fields == nullptr ? type.enumerators : nullptr;
            for (uint32_t i = 0; enumerator != nullptr && i < type.count; ++i, enumerator = enumerator->next) {
                if (enumerator->name != nullptr) enumerators.push_back(enumerator);
            }
        }
        // An unknown type name, or a type without named enumerators, falls back to the integer 0
        // with text "0".
        if (enumerators.empty()) return {OwnedHostValue::Int(0), "0"};
        size_t index = 0;
        // Typical and Lowest take the first enumerator and Highest the last. The value is sent by
        // the enumerator's name, not by a number.
        if (phase == Phase::Highest) index = enumerators.size() - 1;
        if (phase == Phase::Random) index = std::uniform_int_distribution<size_t>(0, enumerators.size() - 1)(random_);
        const std::string name = enumerators[index]->name;
        return {OwnedHostValue::String(name), name};
    }

    // An unknown type name, or reaching kDeepest, gives an empty object.
    OwnedHostValue Record(const std::string& typeName, Phase phase, int depth) {
        std::vector<std::pair<std::string, OwnedHostValue>> members;
        const auto found = types_.find(typeName);
        if (found == types_.end() || depth >= kDeepest) return OwnedHostValue::Object(std::move(members));
        const HostTypeDescription& type = *found->second;
        const HostFieldDescription* field = type.fields;
        for (uint32_t i = 0; field != nullptr && i < type.count; ++i, field = field->next) {
            const char* name = field->name;
            if (name == nullptr) continue;
            bool present = true;
            // Required fields are always present. Optional ones are left out under Lowest and at
            // kDeepestFilled or deeper. Under Random the coin decides at every depth, because its
            // assignment comes after and overrides that rule.
            if (field->optional != 0) {
                if (phase == Phase::Lowest || depth >= kDeepestFilled) present = false;
                if (phase == Phase::Random) present = Coin();
            }
            if (!present) continue;
            Made made = Make(field->kind, field->elementKind, field->typeName != nullptr ? field->typeName : "",
                             phase, depth + 1);
            // Members follow the order of the description's field list.
            members.emplace_back(std::string(name), std::move(made.value));
        }
        return OwnedHostValue::Object(std::move(members));
    }

    std::mt19937_64& random_;
    // Maps a type name to its description in the descriptor's type array, for Enumerator and
    // Record to look up.
    std::map<std::string, const HostTypeDescription*> types_;
};

// Keeps letters, digits and - . _ ~ as they are and writes every other byte as % plus two
// upper-case hex digits. For example, "a b/" becomes "a%20b%2F".
std::string PercentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            encoded += c;
        } else {
            encoded += '%';
            // The high four bits come first, then the low four.
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 15];
        }
    }
    return encoded;
}

// One call of a function, named as its records name it.
struct Call : HostCall {
    // Points into the descriptor's function array; CallFromLine sets it again when a logged call
    // is read back.
    const HostFunctionRecord* record = nullptr;
    // The description's name; the call log stores it, and replay finds the record by it.
    std::string function;
};

std::string FunctionName(const HostFunctionRecord& record) {
    return record.description.name != nullptr ? record.description.name : "";
}

// An example matches either the description's name or the record's functionName. The first match
// in settings.examples wins.
const std::string* ExampleFor(const CheckSettings& settings, const HostFunctionRecord& record) {
    const std::string name = FunctionName(record);
    const std::string other = record.functionName != nullptr ? record.functionName : "";
    for (const auto& [function, body] : settings.examples) {
        if (function == name || (!other.empty() && function == other)) return &body;
    }
    return nullptr;
}

// Values the plug-in's answers carried, by member name ("id": the ids it
// assigns), for the path parameters of later calls. The first one seen is
// kept: it came from the typical call, made with the typical header values
// a later call sends again (an author's name, say).
using KnownValues = std::map<std::string, std::string>;
// Values nested deeper than this in an answer are not collected.
constexpr int kDeepestKnown = 3;

// Walks objects and arrays. A string or integer member is recorded under its key, and any other
// member is searched further. emplace keeps the first value seen, so
// {"id":"7","items":[{"id":"9"}]} records id as 7.
void CollectValues(const HostValue& value, KnownValues& known, int depth = 0) {
    // The records are packed: their fields are read by value.
    const uint32_t type = value.type;
    if (depth > kDeepestKnown) return;
    if (type == KORVO_VALUE_ARRAY) {
        const HostValue* items = value.data.array.items;
        const uint32_t count = value.data.array.count;
        for (uint32_t i = 0; items != nullptr && i < count; ++i) CollectValues(items[i], known, depth + 1);
        return;
    }
    if (type != KORVO_VALUE_OBJECT) return;
    const HostValueMember* members = value.data.object.members;
    const uint32_t count = value.data.object.count;
    for (uint32_t i = 0; members != nullptr && i < count; ++i) {
        const char* key = members[i].key;
        const HostValue& member = members[i].value;
        const uint32_t memberType = member.type;
        if (key == nullptr) continue;
        if (memberType == KORVO_VALUE_STRING || memberType == KORVO_VALUE_BORROWED_STRING) {
            const char* text = member.data.string.text;
            const uint32_t length = member.data.string.length;
            // Empty strings are not recorded, so they never become a path segment.
            if (text != nullptr && length > 0) known.emplace(key, std::string(text, length));
        } else if (memberType == KORVO_VALUE_INT64) {
            const int64_t number = member.data.int64;
            known.emplace(key, std::to_string(number));
        } else if (memberType == KORVO_VALUE_UINT64) {
            const uint64_t number = member.data.uint64;
            known.emplace(key, std::to_string(number));
        } else {
            CollectValues(member, known, depth + 1);
        }
    }
}

// An empty result, or one whose JSON does not parse, adds nothing.
void CollectValues(const FakeHost::CallResponse& response, KnownValues& known) {
    if (response.resultJson.empty()) return;
    OwnedHostValue value;
    std::string ignored;
    if (JsonToHostValue(response.resultJson, value, ignored)) CollectValues(value.Record(), known);
}

// A valid call of record with values of phase; key, when given, is the value
// of every path parameter; otherwise a typical call takes a parameter's value
// from known when an answer carried one of its name.
Call MakeCall(const HostFunctionRecord& record, ValueMaker& maker, Phase phase, const CheckSettings& settings,
              std::mt19937_64& random, const std::string* key = nullptr, const KnownValues* known = nullptr) {
    // Builds a request the way a host would form one, routing each generated value to the path,
    // query, headers, body or named arguments according to where the argument's location says it
    // goes.
    Call call;
    call.record = &record;
    call.function = FunctionName(record);
    call.method = MethodOf(record);
    std::map<std::string, std::string> pathValues;
    std::string query;
    for (const ArgumentInfo& argument : ArgumentsOf(record)) {
        // Callback and none-kind arguments carry nothing a request can hold, so they are skipped.
        if (argument.kind == KORVO_KIND_CALLBACK || argument.kind == KORVO_KIND_NONE) continue;
        // Optional arguments are all left out under Lowest and each is left out with probability
        // one half under Random. Typical and Highest send them all.
        if (argument.optional) {
            if (phase == Phase::Lowest) continue;
            if (phase == Phase::Random && std::uniform_int_distribution<int>(0, 1)(random) == 0) continue;
        }
        // A path value is one segment the route must still fit: never empty.
        const Phase valuePhase =
            argument.location == KORVO_LOCATION_PATH && phase == Phase::Lowest ? Phase::Typical : phase;
        // Path values are kept by name until the route template is filled below; a value the
        // template does not name is never sent.
        Made made = maker.Make(argument.kind, argument.elementKind, argument.typeName, valuePhase);
        switch (argument.location) {
            case KORVO_LOCATION_PATH: pathValues[argument.name] = made.text; break;
            case KORVO_LOCATION_QUERY:
                // The first query parameter starts with "?" and the others with "&". Name and
                // value are both percent-encoded, so q with value "a b" gives "?q=a%20b".
                query += (query.empty() ? "?" : "&") + PercentEncoded(argument.name) + "=" + PercentEncoded(made.text);
                break;
            case KORVO_LOCATION_HEADER: {
                // As a host passes them: names in lower case.
                std::string name = argument.name;
                // Only ASCII letters are lowered; other bytes pass through unchanged.
                for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
                call.headers.emplace_back(std::move(name), made.text);
                break;
            }
            case KORVO_LOCATION_BODY:
                // Only the first body argument becomes the body, sent as JSON. Later body
                // arguments are neither sent in the body nor passed as named arguments.
                if (!call.hasBody) {
                    call.hasBody = true;
                    call.body = HostValueToJson(made.value.Record());
                    call.contentType = "application/json";
                }
                break;
            // Every other location, including ANY, is passed as a named argument.
            default: call.arguments.emplace_back(argument.name, std::move(made.value)); break;
        }
    }
    // A supplied example replaces the generated body only under Typical, so the other phases still
    // send generated bodies.
    if (const std::string* example = ExampleFor(settings, record); example != nullptr && phase == Phase::Typical) {
        call.hasBody = true;
        call.body = *example;
        call.contentType = "application/json";
    }

    // A null template is treated as empty, which ends up as the path "/".
    const std::string_view text = record.pathTemplate != nullptr ? record.pathTemplate : "";
    const RouteTemplateParse parse = ParseRouteTemplate(text);
    if (parse.Ok()) {
        call.path = parse.parsed.leading;
        for (const RouteTemplateParameter& parameter : parse.parsed.parameters) {
            // A fragment parameter is written after a '#'.
            if (parameter.kind == RouteParameterKind::Fragment) call.path += '#';
            // An explicit key overrides everything. Otherwise the generated value is used when it
            // is non-empty, and under Typical a value carried by an earlier answer under the
            // parameter's name replaces it. The fallback is "x". For example, /items/{id} with id
            // 42 known gives /items/42 under Typical.
            std::string value = key != nullptr ? *key : "x";
            if (key == nullptr) {
                const auto found = pathValues.find(std::string(parameter.name));
                if (found != pathValues.end() && !found->second.empty()) value = found->second;
                if (known != nullptr && phase == Phase::Typical) {
                    if (const auto carried = known->find(parameter.name); carried != known->end()) {
                        value = carried->second;
                    }
                }
            }
            call.path += PercentEncoded(value);
            call.path += parameter.following;
        }
    } else {
        // A template that does not parse is used literally as the path.
        call.path.assign(text);
    }
    if (call.path.empty()) call.path = "/";
    // The query is appended after the "/" default, so a template-less call with a query becomes
    // "/?name=value".
    call.path += query;
    return call;
}

// ---- the call log: the calls one thread sent, a line each, written before
// each is sent so that a crash leaves them behind; the parent replays them
// to find the shortest sequence that still fails.

std::mutex callLogMutex;
// Null until RecordCallsTo opens a file; guarded by callLogMutex.
FILE* callLog = nullptr;

// Headers and arguments are stored as two-element arrays so that their order and any duplicate
// names survive. A missing body is stored as null, so CallFromLine can tell it from an empty body.
OwnedHostValue CallValue(const Call& call) {
    std::vector<OwnedHostValue> headers, arguments;
    for (const auto& [name, value] : call.headers) {
        headers.push_back(OwnedHostValue::Array({OwnedHostValue::String(name), OwnedHostValue::String(value)}));
    }
    for (const auto& [name, value] : call.arguments) {
        arguments.push_back(OwnedHostValue::Array({OwnedHostValue::String(name), value}));
    }
    return OwnedHostValue::Object({
        {"function", OwnedHostValue::String(call.function)},
        {"method", OwnedHostValue::UInt(call.method)},
        {"path", OwnedHostValue::String(call.path)},
        {"body", call.hasBody ? OwnedHostValue::String(call.body) : OwnedHostValue::Null()},
        {"contentType", OwnedHostValue::String(call.contentType)},
        {"headers", OwnedHostValue::Array(std::move(headers))},
        {"arguments", OwnedHostValue::Array(std::move(arguments))},
    });
}

// Callers log a call before sending it, and the flush puts the line in the file at once, so a call
// that ends the process is still in the log.
void LogCall(const Call& call) {
    std::lock_guard<std::mutex> guard(callLogMutex);
    if (callLog == nullptr) return;
    const std::string line = HostValueToJson(CallValue(call).Record());
    std::fprintf(callLog, "%s\n", line.c_str());
    std::fflush(callLog);
}

// The member key of an object value, or null.
const HostValue* Member(const HostValue& object, std::string_view key) {
    const uint32_t type = object.type;
    if (type != KORVO_VALUE_OBJECT) return nullptr;
    const HostValueMember* members = object.data.object.members;
    const uint32_t count = object.data.object.count;
    for (uint32_t i = 0; members != nullptr && i < count; ++i) {
        const char* name = members[i].key;
        if (name != nullptr && key == name) return &members[i].value;
    }
    return nullptr;
}

// A missing value or a non-string gives an empty string, so callers need no checks of their own.
std::string TextOf(const HostValue* value) {
    if (value == nullptr) return {};
    const uint32_t type = value->type;
    if (type != KORVO_VALUE_STRING && type != KORVO_VALUE_BORROWED_STRING) return {};
    const char* text = value->data.string.text;
    const uint32_t length = value->data.string.length;
    return text != nullptr ? std::string(text, length) : std::string();
}

// A missing value or a non-array gives an empty list.
std::vector<const HostValue*> ItemsOf(const HostValue* value) {
    std::vector<const HostValue*> items;
    if (value == nullptr) return items;
    const uint32_t type = value->type;
    if (type != KORVO_VALUE_ARRAY) return items;
    const HostValue* array = value->data.array.items;
    const uint32_t count = value->data.array.count;
    for (uint32_t i = 0; array != nullptr && i < count; ++i) items.push_back(&array[i]);
    return items;
}

// A call read back from its log line; false when the line is not one.
bool CallFromLine(const std::string& line, const std::vector<const HostFunctionRecord*>& functions, Call& call) {
    // Returns false when the line is not JSON, names no function that has a callback, or has no
    // method. Among records with the same name, the last one that has a callback is used.
    OwnedHostValue parsed;
    std::string ignored;
    if (!JsonToHostValue(line, parsed, ignored)) return false;
    const HostValue& value = parsed.Record();
    call.function = TextOf(Member(value, "function"));
    for (const HostFunctionRecord* record : functions) {
        if (FunctionName(*record) == call.function && record->callback != nullptr) call.record = record;
    }
    const HostValue* method = Member(value, "method");
    if (call.record == nullptr || method == nullptr) return false;
    const uint32_t methodType = method->type;
    const int64_t methodNumber = method->data.int64;
    // The method is read as an integer for both integer value types; any other type gives method
    // 0.
    call.method = methodType == KORVO_VALUE_INT64 || methodType == KORVO_VALUE_UINT64 ? static_cast<uint32_t>(methodNumber) : 0;
    call.path = TextOf(Member(value, "path"));
    const HostValue* body = Member(value, "body");
    const uint32_t bodyType = body != nullptr ? uint32_t{body->type} : uint32_t{KORVO_VALUE_NULL};
    // A missing body member counts as null, which means no body.
    call.hasBody = bodyType != KORVO_VALUE_NULL;
    call.body = TextOf(body);
    call.contentType = TextOf(Member(value, "contentType"));
    for (const HostValue* header : ItemsOf(Member(value, "headers"))) {
        const std::vector<const HostValue*> pair = ItemsOf(header);
        if (pair.size() == 2) call.headers.emplace_back(TextOf(pair[0]), TextOf(pair[1]));
    }
    for (const HostValue* argument : ItemsOf(Member(value, "arguments"))) {
        const std::vector<const HostValue*> pair = ItemsOf(argument);
        if (pair.size() != 2) continue;
        OwnedHostValue copy;
        // Each argument is copied through a JSON round trip, so the Call owns its values after
        // parsed is destroyed.
        if (JsonToHostValue(HostValueToJson(*pair[1]), copy, ignored)) call.arguments.emplace_back(TextOf(pair[0]), std::move(copy));
    }
    return true;
}

// Wraps the text in single quotes and writes each ' inside as '\'' , so it's becomes 'it'\''s'.
std::string ShellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Every Call sent here must have a record set, which both MakeCall and a successful CallFromLine
// ensure.
FakeHost::CallResponse Send(FakeHost& host, const Call& call) { return SendCall(host, *call.record, call); }

std::string Described(const Call& call) {
    const char* method = MethodText(call.method);
    // Uses "CALL" when MethodText gives an empty string for the method, and cuts bodies to 120
    // characters followed by "...".
    std::string text = std::string(*method != '\0' ? method : "CALL") + " " + call.path;
    if (call.hasBody) text += " with body " + (call.body.size() > 120 ? call.body.substr(0, 120) + "..." : call.body);
    return text;
}

std::string SeedText(const CheckSettings& settings) { return "seed " + std::to_string(settings.seed); }

// The functions a host can call, writes first and deletes last, as a
// store's users call them: a read of what a write just made can succeed.
std::vector<const HostFunctionRecord*> WriteFirstOrder(std::vector<const HostFunctionRecord*> functions) {
    std::erase_if(functions, [](const HostFunctionRecord* record) { return record->callback == nullptr; });
    const auto rank = [](const HostFunctionRecord* record) {
        const uint32_t method = MethodOf(*record);
        if (method == KORVO_METHOD_PUT || method == KORVO_METHOD_POST) return 0;
        return method == KORVO_METHOD_DELETE ? 2 : 1;
    };
    std::stable_sort(functions.begin(), functions.end(),
                     [&rank](const HostFunctionRecord* a, const HostFunctionRecord* b) { return rank(a) < rank(b); });
    return functions;
}

// ---- stores: functions that share one path parameter

struct Store {
    // Also the key of the store in StoresOf's map.
    std::string route;      // the template they share
    std::string parameter;  // its one parameter
    // The first PUT or POST on the item route; failing that, a POST on its collection.
    const HostFunctionRecord* write = nullptr;
    // The write is a POST on the collection: the key is the one its answer
    // carries under the parameter's name.
    bool createsKey = false;
    // The first GET on the item route, the first DELETE on it, and the GET on its collection. Each
    // may be null.
    const HostFunctionRecord* read = nullptr;
    const HostFunctionRecord* remove = nullptr;
    const HostFunctionRecord* list = nullptr;
};

// Groups functions by an item route with exactly one segment parameter. Routes without parameters
// are kept aside, by their leading text, as lists (GET) or creates (POST). Routes with a fragment
// or more than one parameter are ignored.
std::vector<Store> StoresOf(const std::vector<const HostFunctionRecord*>& functions) {
    std::map<std::string, Store> byRoute;
    std::map<std::string, const HostFunctionRecord*> lists, creates;
    for (const HostFunctionRecord* record : functions) {
        if (record->callback == nullptr || record->pathTemplate == nullptr) continue;
        const RouteTemplateParse parse = ParseRouteTemplate(record->pathTemplate);
        if (!parse.Ok()) continue;
        const uint32_t method = MethodOf(*record);
        if (parse.parsed.parameters.empty()) {
            if (method == KORVO_METHOD_GET) lists[std::string(parse.parsed.leading)] = record;
            if (method == KORVO_METHOD_POST) creates[std::string(parse.parsed.leading)] = record;
            continue;
        }
        if (parse.parsed.parameters.size() != 1 || parse.parsed.parameters[0].kind != RouteParameterKind::Segment) {
            continue;
        }
        Store& store = byRoute[record->pathTemplate];
        store.route = record->pathTemplate;
        store.parameter = parse.parsed.parameters[0].name;
        // Within one route, the first function of each method is the one kept.
        if ((method == KORVO_METHOD_PUT || method == KORVO_METHOD_POST) && store.write == nullptr) store.write = record;
        if (method == KORVO_METHOD_GET && store.read == nullptr) store.read = record;
        if (method == KORVO_METHOD_DELETE && store.remove == nullptr) store.remove = record;
    }
    std::vector<Store> stores;
    for (auto& [route, store] : byRoute) {
        const std::string collection(ParseRouteTemplate(route).parsed.leading);
        // The collection is looked up both as the item route's leading text and without its last
        // character. So /items/{id}, leading "/items/", also matches a list or create at "/items".
        // A create is used only when the route had no write of its own, and it then sets
        // createsKey.
        for (const std::string& candidate : {collection, collection.substr(0, collection.size() - 1)}) {
            if (const auto found = lists.find(candidate); found != lists.end()) store.list = found->second;
            if (const auto found = creates.find(candidate); found != creates.end() && store.write == nullptr) {
                store.write = found->second;
                store.createsKey = true;
            }
        }
        // A store needs a write and at least one of a read or a delete; anything less is not a
        // sequence worth chaining.
        if (store.write == nullptr || (store.read == nullptr && store.remove == nullptr)) continue;
        stores.push_back(store);
    }
    return stores;
}

// What is wrong with a success's value, given the result kind the function
// describes; nothing when it fits (or the function describes no kind, or
// answers later, or not with a value).
std::string ResultProblem(const HostFunctionRecord& record, const FakeHost::CallResponse& response) {
    const uint32_t kind = record.description.resultKind;
    const char* asyncType = record.description.asyncResultTypeName;
    const uint32_t type = response.resultType;
    // Failures, streamed answers, null results and functions that name an async result type are
    // all accepted without a check.
    if (!Succeeded(response) || response.streamed || type == KORVO_VALUE_NULL || (asyncType != nullptr && *asyncType != '\0')) {
        return {};
    }
    const bool text = type == KORVO_VALUE_STRING || type == KORVO_VALUE_BORROWED_STRING;
    const bool number = type == KORVO_VALUE_INT64 || type == KORVO_VALUE_UINT64;
    bool fits = true;
    switch (kind) {
        case KORVO_KIND_BOOL: fits = type == KORVO_VALUE_BOOL; break;
        // Every integer kind accepts either integer value type, whatever its width or sign.
        case KORVO_KIND_INT8: case KORVO_KIND_UINT8: case KORVO_KIND_INT16: case KORVO_KIND_UINT16:
        case KORVO_KIND_INT32: case KORVO_KIND_UINT32: case KORVO_KIND_INT64: case KORVO_KIND_UINT64:
            fits = number;
            break;
        // Floating kinds accept integers too, since a whole number may come back as one.
        case KORVO_KIND_FLOAT: case KORVO_KIND_DOUBLE: fits = number || type == KORVO_VALUE_DOUBLE; break;
        case KORVO_KIND_STRING: fits = text; break;
        case KORVO_KIND_ENUM: fits = text || number; break;
        case KORVO_KIND_BLOB: fits = text || type == KORVO_VALUE_BINARY || type == KORVO_VALUE_BORROWED_BINARY; break;
        case KORVO_KIND_STRUCT: case KORVO_KIND_MAP: fits = type == KORVO_VALUE_OBJECT; break;
        case KORVO_KIND_VECTOR: fits = type == KORVO_VALUE_ARRAY; break;
        default: break;  // none, a generic value, a callback: any value
    }
    if (fits) return {};
    // Names are picked by the response's value type; a type past the end of the table gets a
    // generic name. "an" is used before array and object.
    static constexpr const char* kValueNames[] = {"null",   "bool",   "integer", "integer", "number", "string",
                                                  "string", "binary", "binary",  "array",   "object"};
    const char* value = type < std::size(kValueNames) ? kValueNames[type] : "value of an unknown type";
    return std::string("succeeded with ") + (type == KORVO_VALUE_ARRAY || type == KORVO_VALUE_OBJECT ? "an " : "a ") +
           value + " where its record describes a result of kind " + KorvoTypeKindName(kind);
}

// A host calls a function that is not thread-safe from one thread at a
// time.
FakeHost::CallResponse SendInTurn(FakeHost& host, const Call& call, std::mutex& serial) {
    // serial is one mutex shared by every thread of a check. It is taken only for functions not
    // marked thread-safe, so thread-safe ones run truly concurrently.
    std::unique_lock<std::mutex> guard(serial, std::defer_lock);
    if (call.record->description.threadSafe == 0) guard.lock();
    return Send(host, call);
}

}  // namespace

// Sends every callable function 3 + kRandomRequests requests (19), writes first. known is kept
// across functions, so a later read's path parameter can take the id an earlier write returned.
CheckVerdict CheckValidRequests(const CheckSettings& settings) {
    CheckHost host;
    std::string why;
    if (!LoadAndStart(host, settings, why)) return Fail(why);
    std::mt19937_64 random(settings.seed);
    ValueMaker maker(host.Descriptor(), random);
    Problems problems;
    std::string counts, never;
    KnownValues known;
    size_t sent = 0;
    const std::vector<const HostFunctionRecord*> functions = Functions(host.Descriptor());
    for (const HostFunctionRecord* next : WriteFirstOrder(functions)) {
        const HostFunctionRecord& record = *next;
        // f is the position in descriptor order, so labels number functions the same way in every
        // check.
        const size_t f = static_cast<size_t>(std::find(functions.begin(), functions.end(), next) - functions.begin());
        std::vector<Phase> phases = {Phase::Typical, Phase::Lowest, Phase::Highest};
        phases.insert(phases.end(), kRandomRequests, Phase::Random);
        size_t calls = 0, successes = 0;
        std::string firstRefusal;
        for (const Phase phase : phases) {
            const Call call = MakeCall(record, maker, phase, settings, random, nullptr, &known);
            LogCall(call);
            const FakeHost::CallResponse response = Send(host, call);
            ++calls;
            // Values are collected only from successes, so an error answer's members never become
            // a later path.
            if (Succeeded(response)) CollectValues(response, known);
            std::string problem = AnswerProblem(response, false);
            // The result-kind check runs only when the response passed AnswerProblem, so each
            // response reports at most one problem.
            if (problem.empty()) problem = ResultProblem(record, response);
            if (!problem.empty()) {
                problems.Add(FunctionLabel(record, f) + " given " + PhaseName(phase) + " (" + Described(call) +
                             "): " + problem);
            }
            if (Succeeded(response)) {
                ++successes;
            } else if (firstRefusal.empty()) {
                firstRefusal = Described(call) + " answered " + std::to_string(response.status) +
                               (response.errorMessage.empty() ? "" : " '" + response.errorMessage + "'");
            }
        }
        sent += calls;
        counts += (counts.empty() ? "" : ", ") + FunctionName(record) + " " + std::to_string(successes) + "/" +
                  std::to_string(calls);
        // A function that never succeeded fails the check only under --strict. When it takes a
        // body argument, the text suggests passing a valid body with --example.
        if (successes == 0) {
            const std::vector<ArgumentInfo> arguments = ArgumentsOf(record);
            const bool takesBody = std::any_of(arguments.begin(), arguments.end(), [](const ArgumentInfo& a) {
                return a.location == KORVO_LOCATION_BODY;
            });
            never += (never.empty() ? "" : "; ") + FunctionLabel(record, f) + " (" + firstRefusal +
                     (takesBody ? "; give a valid body with --example " + FunctionName(record) + "=JSON" : "") + ")";
        }
    }
    // The double-free check reads the counters after every call and before Stop.
    if (FreedMoreThanAllocated(host.MemoryStats(), why)) problems.Add(why);
    host.Stop();
    const std::string summary = std::to_string(sent) + " valid requests (typical, lowest, highest, random; " +
                                SeedText(settings) + "), successes per function: " + counts;
    if (problems.Any()) {
        CheckVerdict verdict = Fail(problems.Text() + "; " + summary);
        // answerFault marks a failure found in the plug-in's answers, as opposed to one where
        // loading or starting failed.
        verdict.answerFault = true;
        return verdict;
    }
    if (!never.empty()) {
        const std::string text = summary + "; never succeeded: " + never;
        return settings.strict ? Fail(text + " (--strict)") : Pass(text);
    }
    return Pass(summary);
}

// Runs each store's chain of calls on one key, first from one thread and then from
// settings.threads threads at once, and checks every answer and the free counters.
CheckVerdict CheckSequences(const CheckSettings& settings) {
    CheckHost host;
    std::string why;
    if (!LoadAndStart(host, settings, why)) return Fail(why);
    const std::vector<Store> stores = StoresOf(Functions(host.Descriptor()));
    if (stores.empty()) {
        host.Stop();
        return Pass("no write (on an item, or a POST on its collection) goes with a read or a delete of one "
                    "path parameter: nothing to chain");
    }
    std::mutex serial, problemsLock;
    Problems problems;
    size_t sequences = 0;
    // Each run builds its own generator and ValueMaker from its seed, so runs do not share random
    // state and each one can be repeated. problemsLock guards problems and sequences across
    // threads.
    auto run = [&](const std::string& key, uint64_t seed, bool logged) {
        std::mt19937_64 random(seed);
        ValueMaker maker(host.Descriptor(), random);
        for (const Store& store : stores) {
            // Starts as the run's key. For a store that creates keys it becomes the value the
            // create's answer carried under the parameter's name; if none was carried, the run's
            // key is kept.
            std::string storeKey = key;
            const auto send = [&](const Call& call) {
                if (logged) LogCall(call);
                FakeHost::CallResponse response = SendInTurn(host, call, serial);
                std::string problem = AnswerProblem(response, false);
                if (problem.empty()) problem = ResultProblem(*call.record, response);
                if (!problem.empty()) {
                    std::lock_guard<std::mutex> lock(problemsLock);
                    problems.Add(store.route + " on key '" + storeKey + "', " + Described(call) + ": " + problem);
                }
                return response;
            };
            // A store's user's calls on one key: write, read, list, replace,
            // delete, read again, and read a key never written; where the
            // write makes the key, the key its answer carries, and no
            // replace.
            if (store.createsKey) {
                const FakeHost::CallResponse made = send(MakeCall(*store.write, maker, Phase::Typical, settings, random));
                KnownValues known;
                if (Succeeded(made)) CollectValues(made, known);
                if (const auto found = known.find(store.parameter); found != known.end()) storeKey = found->second;
            } else {
                send(MakeCall(*store.write, maker, Phase::Typical, settings, random, &storeKey));
            }
            // Derived from the key in use, for example "key3-never-written", so no run ever writes
            // it.
            const std::string never = storeKey + "-never-written";
            if (store.read != nullptr) send(MakeCall(*store.read, maker, Phase::Typical, settings, random, &storeKey));
            if (store.list != nullptr) send(MakeCall(*store.list, maker, Phase::Typical, settings, random));
            // The replace sends a Random-phase body to the same key.
            if (!store.createsKey) send(MakeCall(*store.write, maker, Phase::Random, settings, random, &storeKey));
            if (store.remove != nullptr) send(MakeCall(*store.remove, maker, Phase::Typical, settings, random, &storeKey));
            if (store.read != nullptr) {
                send(MakeCall(*store.read, maker, Phase::Typical, settings, random, &storeKey));
                send(MakeCall(*store.read, maker, Phase::Typical, settings, random, &never));
            }
            std::lock_guard<std::mutex> lock(problemsLock);
            ++sequences;
        }
    };
    // One thread first, keys in turn; then several at once, each on keys
    // of its own.
    // Only the one thread's calls are logged: they are what a replay can
    // repeat.
    for (uint32_t round = 0; round < kSequenceRounds; ++round) {
        // One-thread rounds use seed + round. Thread t uses seed + (t + 1) * 1000 + round, so with
        // seed 5, thread 0 in round 2 uses 1007. Keys such as "t0-key2" never meet the one-thread
        // keys.
        run("key" + std::to_string(round), settings.seed + round, true);
    }
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < settings.threads; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t round = 0; round < kSequenceRounds; ++round) {
                run("t" + std::to_string(t) + "-key" + std::to_string(round),
                    settings.seed + (uint64_t{t} + 1) * 1000 + round, false);
            }
        });
    }
    // Every thread is joined before the counters are read and the host is stopped.
    for (std::thread& thread : threads) thread.join();
    if (FreedMoreThanAllocated(host.MemoryStats(), why)) problems.Add(why);
    host.Stop();
    std::string routes;
    for (const Store& store : stores) routes += (routes.empty() ? "" : ", ") + store.route;
    const std::string summary = std::to_string(sequences) +
                                " sequences (write, read, list, replace, delete, read, read a key never written) on " +
                                routes + ", from 1 thread and from " + std::to_string(settings.threads) + "; " +
                                SeedText(settings);
    if (problems.Any()) {
        CheckVerdict verdict = Fail(problems.Text() + "; " + summary);
        verdict.answerFault = true;
        return verdict;
    }
    return Pass(summary);
}

// An empty path turns logging off. Reopening truncates, and the earlier file is closed first.
void RecordCallsTo(const std::string& path) {
    std::lock_guard<std::mutex> guard(callLogMutex);
    if (callLog != nullptr) std::fclose(callLog);
    callLog = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
}

// Replays on a fresh host, in order, from one thread. Only AnswerProblem and the free counters are
// checked. The count in the passing text includes lines that could not be read back.
CheckVerdict ReplayCalls(const CheckSettings& settings, const std::vector<std::string>& lines) {
    CheckHost host;
    std::string why;
    if (!LoadAndStart(host, settings, why)) return Fail(why);
    const std::vector<const HostFunctionRecord*> functions = Functions(host.Descriptor());
    Problems problems;
    for (size_t i = 0; i < lines.size(); ++i) {
        // A crash may cut the log's last line short: what cannot be read
        // back is no call, and no failure either (shrinking would keep it).
        Call call;
        if (!CallFromLine(lines[i], functions, call)) continue;
        const FakeHost::CallResponse response = Send(host, call);
        if (std::string problem = AnswerProblem(response, false); !problem.empty()) {
            problems.Add("call " + std::to_string(i + 1) + ", " + Described(call) + ": " + problem);
        }
    }
    if (FreedMoreThanAllocated(host.MemoryStats(), why)) problems.Add(why);
    host.Stop();
    if (problems.Any()) return Fail(problems.Text());
    return Pass(std::to_string(lines.size()) + " calls");
}

// Gives two renderings of the same calls: a numbered list, and shell lines using curl. Lines that
// are not JSON are skipped without taking a number.
std::string CallsAsText(const std::vector<std::string>& lines) {
    std::string numbered, script;
    size_t number = 0;
    for (const std::string& line : lines) {
        OwnedHostValue parsed;
        std::string ignored;
        if (!JsonToHostValue(line, parsed, ignored)) continue;
        const HostValue& value = parsed.Record();
        const std::string function = TextOf(Member(value, "function"));
        const std::string path = TextOf(Member(value, "path"));
        const HostValue* methodValue = Member(value, "method");
        const int64_t methodNumber = methodValue != nullptr ? int64_t{methodValue->data.int64} : 0;
        const char* method = MethodText(static_cast<uint32_t>(methodNumber));
        const HostValue* body = Member(value, "body");
        const bool hasBody = body != nullptr && uint32_t{body->type} != KORVO_VALUE_NULL;
        std::string query;
        for (const HostValue* argument : ItemsOf(Member(value, "arguments"))) {
            const std::vector<const HostValue*> pair = ItemsOf(argument);
            if (pair.size() != 2) continue;
            const uint32_t type = pair[1]->type;
            // Named arguments become query parameters: strings as their text, any other value as
            // its JSON.
            const std::string text = type == KORVO_VALUE_STRING ? TextOf(pair[1]) : HostValueToJson(*pair[1]);
            // The first added parameter starts with "?" only when the logged path has no query of
            // its own; otherwise each one starts with "&".
            query += (query.empty() && path.find('?') == std::string::npos ? "?" : "&") + PercentEncoded(TextOf(pair[0])) +
                     "=" + PercentEncoded(text);
        }
        ++number;
        numbered += "\n    " + std::to_string(number) + ". " + function + ": " + (*method != '\0' ? method : "CALL") +
                    " " + path + query + (hasBody ? " with body " + TextOf(body) : "");
        // A function with no HTTP method gets a comment line in the script instead of a curl
        // command.
        if (*method == '\0') {
            script += "\n    # " + function + " is served by name only: no HTTP route reaches it";
            continue;
        }
        script += "\n    curl -s -X " + std::string(method) + " " + ShellQuoted("http://127.0.0.1:${PORT:-8787}" + path + query);
        for (const HostValue* header : ItemsOf(Member(value, "headers"))) {
            const std::vector<const HostValue*> pair = ItemsOf(header);
            if (pair.size() == 2) script += " -H " + ShellQuoted(TextOf(pair[0]) + ": " + TextOf(pair[1]));
        }
        if (hasBody) {
            script += " -H " + ShellQuoted("content-type: " + TextOf(Member(value, "contentType"))) +
                      " --data-binary " + ShellQuoted(TextOf(body));
        }
        // Each command ends with echo, so the next response starts on its own line.
        script += "; echo";
    }
    return numbered + "\n    the same against plugin-host (make run, or plugin-host --plugin LIBRARY):" + script;
}

// Repeats batches of typical calls and fails when the bytes held keep rising after a warm-up.
CheckVerdict CheckMemoryGrowth(const CheckSettings& settings) {
    CheckHost host;
    std::string why;
    if (!LoadAndStart(host, settings, why)) return Fail(why);
    std::mt19937_64 random(settings.seed);
    ValueMaker maker(host.Descriptor(), random);
    // A batch leaves the same keys in place: each function once, writes
    // first and deletes last, a path parameter taking what this batch's
    // answers carried under its name (the id a write assigned), else the
    // typical value: what is written is read back and deleted again.
    const std::vector<const HostFunctionRecord*> batch = WriteFirstOrder(Functions(host.Descriptor()));
    if (batch.empty()) {
        host.Stop();
        return Pass("no function to call");
    }
    std::map<std::string, int64_t> grownBy;
    auto runBatches = [&](uint32_t count, bool attribute) {
        for (uint32_t b = 0; b < count; ++b) {
            // known is emptied for each batch, so each batch reads and deletes what it wrote
            // itself.
            KnownValues known;
            for (const HostFunctionRecord* record : batch) {
                const Call call = MakeCall(*record, maker, Phase::Typical, settings, random, nullptr, &known);
                const int64_t before = HeldBy(host.MemoryStats()).bytes;
                const FakeHost::CallResponse response = Send(host, call);
                // Bytes held are measured around each call and charged to its function, but only
                // in the measured half.
                if (attribute) grownBy[call.function] += HeldBy(host.MemoryStats()).bytes - before;
                if (Succeeded(response)) CollectValues(response, known);
            }
        }
    };
    const int64_t atStart = HeldBy(host.MemoryStats()).bytes;
    runBatches(1, false);
    // The first batch is measured alone, since caches and first-use allocations belong to it.
    const int64_t firstBatch = HeldBy(host.MemoryStats()).bytes - atStart;
    runBatches(kGrowthBatches - 1, false);
    const int64_t afterK = HeldBy(host.MemoryStats()).bytes;
    // Only these last kGrowthBatches batches are charged to functions.
    runBatches(kGrowthBatches, true);
    const int64_t after2K = HeldBy(host.MemoryStats()).bytes;
    host.Stop();

    const int64_t growth = after2K - afterK;
    const size_t calls = size_t{kGrowthBatches} * batch.size();
    const std::string summary = std::to_string(2 * kGrowthBatches) + " batches of " + std::to_string(batch.size()) +
                                " calls (each function once, writes first, deletes last); held after " + std::to_string(kGrowthBatches) + ": " +
                                std::to_string(afterK - atStart) + " bytes more than at start, after " +
                                std::to_string(2 * kGrowthBatches) + ": " + std::to_string(after2K - atStart) +
                                " (the first batch added " + std::to_string(firstBatch) + ")";
    // The growth over the last kGrowthBatches batches may not exceed what the first batch added,
    // or zero when that was negative. If the first batch added 4096 bytes, growth of 3000 passes.
    // Growth of 10000 over 32 batches of 5 calls (160 calls) fails as about 62 bytes per call.
    if (growth > std::max<int64_t>(firstBatch, 0)) {
        // Picks the function charged the most bytes; on a tie, the first in name order. grownBy is
        // never empty here, since batch is not empty.
        const auto most = std::max_element(grownBy.begin(), grownBy.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        return Fail("memory grows by about " + std::to_string(growth / static_cast<int64_t>(calls)) +
                    " bytes per call, most after " + most->first + " (" + std::to_string(most->second) +
                    " bytes over " + std::to_string(kGrowthBatches) + " batches); " + summary);
    }
    return Pass(summary);
}

}  // namespace Korvo::Host::Check
