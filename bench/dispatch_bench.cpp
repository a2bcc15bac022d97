// Calls into the plug-in library the way the host does (bench/bench_host.h):
// the UI-state write with its body in each of the three formats, a single
// read, the list of 1,000 features, and a large body followed by small ones.
//
// Beside them, hand-written floors: the write done with each format's usual
// library (a RapidJSON Document; msgpack-cxx's unpack; libyaml's events), a
// plain struct and a std::unordered_map, building the same outgoing event
// payload; the list of 1,000 features copied from plain structs into host
// values by hand.
#include <benchmark/benchmark.h>

#include <msgpack.hpp>
#include <rapidjson/document.h>
#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/bench_data.h"
#include "bench/bench_host.h"
#include "sdk/allocation/allocation.h"
#include "sdk/contract/records.h"
#include "sdk/records/host_value.h"
#include "sdk/platform/platform.h"

namespace {

using Korvo::HostValue;
using Korvo::HostValueMember;
using Korvo::HostValueType;
using KorvoBench::kGet;
using KorvoBench::kPost;
using KorvoBench::kStatePrefix;
using KorvoBench::kStatesPath;
using KorvoBench::PreparedCall;

constexpr size_t kListSize = 1000;

const std::string& UiStateBody(const std::string& format = "json") {
    return KorvoBench::Document(format, "ui-state");
}

// The UI-state write with its body in a corpus format ("json", "msgpack",
// "yaml"), sent with that format's content type.
void WriteThroughCallback(benchmark::State& state, const std::string& format) {
    const std::string& body = UiStateBody(format);
    const PreparedCall write(kPost, std::string(kStatePrefix) + "voice-chat", &body,
                             KorvoBench::ContentTypeOf(format));
    if (write.record == nullptr) state.SkipWithError("no function record for the write");
    for (auto _ : state) {
        if (!write.Call()) state.SkipWithError("the write failed");
    }
    state.counters["allocations"] = write.AllocationsPerCall();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void ReadThroughCallback(benchmark::State& state) {
    const PreparedCall write(kPost, std::string(kStatePrefix) + "voice-chat", &UiStateBody());
    const PreparedCall read(kGet, std::string(kStatePrefix) + "voice-chat", nullptr);
    if (write.record == nullptr || read.record == nullptr || !write.Call()) {
        state.SkipWithError("could not write the feature first");
    }
    for (auto _ : state) {
        if (!read.Call()) state.SkipWithError("the read failed");
    }
    state.counters["allocations"] = read.AllocationsPerCall();
}

void ListThroughCallback(benchmark::State& state) {
    for (size_t i = 0; i < kListSize; ++i) {
        const PreparedCall write(kPost, std::string(kStatePrefix) + "feature-" + std::to_string(i), &UiStateBody());
        if (write.record == nullptr || !write.Call()) state.SkipWithError("could not write the features first");
    }
    const PreparedCall list(kGet, kStatesPath, nullptr);
    if (list.record == nullptr) state.SkipWithError("no function record for the list");
    for (auto _ : state) {
        if (!list.Call()) state.SkipWithError("the list failed");
    }
    state.counters["allocations"] = list.AllocationsPerCall();
    state.counters["features"] = static_cast<double>(kListSize);
}

// A large body (twitter.json as the data of a write) followed by small
// writes, as a desktop client does after loading something big: the time
// per request, and what the process holds mapped right after a large write
// and after a long run of small ones.
constexpr int kSmallWritesAfterLarge = 15;
constexpr int kSmallWritesToSettle = 100;

std::string LargeBody() {
    return R"({"state":"loaded","updatedBy":"bench","data":)" + KorvoBench::Document("json", "twitter") + "}";
}

void LargeThenSmallThroughCallback(benchmark::State& state) {
    const std::string large = LargeBody();
    const PreparedCall writeLarge(kPost, std::string(kStatePrefix) + "large", &large);
    const PreparedCall dropLarge(kPost, std::string(kStatePrefix) + "large", &UiStateBody());
    const PreparedCall writeSmall(kPost, std::string(kStatePrefix) + "voice-chat", &UiStateBody());
    if (writeLarge.record == nullptr || writeSmall.record == nullptr) state.SkipWithError("no function record");
    auto series = [&] {
        bool ok = writeLarge.Call() && dropLarge.Call();
        for (int i = 0; i < kSmallWritesAfterLarge; ++i) ok = writeSmall.Call() && ok;
        return ok;
    };
    for (auto _ : state) {
        if (!series()) state.SkipWithError("a write failed");
    }
    state.SetItemsProcessed(state.iterations() * (2 + kSmallWritesAfterLarge));

    // Memory, outside the timed loop: what the process has mapped right
    // after a large write, and after a long run of small ones.
    (void)writeLarge.Call();
    (void)dropLarge.Call();
    const uint64_t afterLarge = Korvo::Platform::ReadAddressSpaceUsage().bytes;
    for (int i = 0; i < kSmallWritesToSettle; ++i) (void)writeSmall.Call();
    const uint64_t afterSmall = Korvo::Platform::ReadAddressSpaceUsage().bytes;
    state.counters["mappedAfterLargeKiB"] = static_cast<double>(afterLarge) / 1024;
    state.counters["mappedAfterSmallKiB"] = static_cast<double>(afterSmall) / 1024;
}

// ------------------------------------------------------- the hand floors

// Host values built by hand, with the allocation layer as the plug-in does.
char* CopyText(const char* text, size_t length) {
    auto* copy = static_cast<char*>(Korvo::Memory::Allocate(length + 1));
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

HostValue StringValue(const char* text, size_t length) {
    HostValue value{};
    value.type = static_cast<uint32_t>(HostValueType::String);
    value.data.string.text = CopyText(text, length);
    value.data.string.length = static_cast<uint32_t>(length);
    return value;
}

HostValue StringValue(const std::string& text) { return StringValue(text.data(), text.size()); }

HostValue ObjectValue(size_t count) {
    HostValue value{};
    value.type = static_cast<uint32_t>(HostValueType::Object);
    value.data.object.members =
        static_cast<HostValueMember*>(Korvo::Memory::Allocate(count * sizeof(HostValueMember)));
    value.data.object.count = static_cast<uint32_t>(count);
    return value;
}

void SetMember(HostValue& object, size_t index, const char* key, size_t keyLength, HostValue member) {
    HostValueMember& slot = object.data.object.members[index];
    slot.key = CopyText(key, keyLength);
    slot.ownsKey = 1;
    slot.value = member;
}

void SetMember(HostValue& object, size_t index, const char* key, HostValue member) {
    SetMember(object, index, key, std::strlen(key), member);
}

// A JSON value as a host value (the data of a record: small, so recursion
// is fine here). Members sorted by name, as the plug-in sends them.
HostValue FromJson(const rapidjson::Value& json) {
    HostValue value{};
    if (json.IsString()) return StringValue(json.GetString(), json.GetStringLength());
    if (json.IsBool()) {
        value.type = static_cast<uint32_t>(HostValueType::Bool);
        value.data.boolean = json.GetBool() ? 1 : 0;
    } else if (json.IsUint64()) {
        value.type = static_cast<uint32_t>(HostValueType::UInt64);
        value.data.uint64 = json.GetUint64();
    } else if (json.IsInt64()) {
        value.type = static_cast<uint32_t>(HostValueType::Int64);
        value.data.int64 = json.GetInt64();
    } else if (json.IsDouble()) {
        value.type = static_cast<uint32_t>(HostValueType::Double);
        value.data.float64 = json.GetDouble();
    } else if (json.IsArray()) {
        value.type = static_cast<uint32_t>(HostValueType::Array);
        value.data.array.items = static_cast<HostValue*>(Korvo::Memory::Allocate(json.Size() * sizeof(HostValue)));
        value.data.array.count = json.Size();
        for (rapidjson::SizeType i = 0; i < json.Size(); ++i) value.data.array.items[i] = FromJson(json[i]);
    } else if (json.IsObject()) {
        std::vector<const rapidjson::Value::Member*> members;
        for (const auto& member : json.GetObject()) members.push_back(&member);
        std::sort(members.begin(), members.end(), [](auto* a, auto* b) {
            return std::strcmp(a->name.GetString(), b->name.GetString()) < 0;
        });
        value = ObjectValue(members.size());
        for (size_t i = 0; i < members.size(); ++i) {
            SetMember(value, i, members[i]->name.GetString(), members[i]->name.GetStringLength(),
                      FromJson(members[i]->value));
        }
    }
    return value;
}

struct PlainRecord {
    std::string state;
    std::string updatedBy;
    int64_t timestamp = 0;
    rapidjson::Document data;
};

HostValue RecordValue(const PlainRecord& record) {
    HostValue value = ObjectValue(4);
    HostValue data{};
    if (!record.data.IsNull()) data = FromJson(record.data);
    SetMember(value, 0, "data", data);
    SetMember(value, 1, "state", StringValue(record.state));
    HostValue timestamp{};
    timestamp.type = static_cast<uint32_t>(HostValueType::Int64);
    timestamp.data.int64 = record.timestamp;
    SetMember(value, 2, "timestamp", timestamp);
    SetMember(value, 3, "updatedBy", StringValue(record.updatedBy));
    return value;
}

void KORVO_CDECL DiscardEvent(const Korvo::HostEventRecord* event) { benchmark::DoNotOptimize(event); }

// ------------------------------------------- each format into the record
//
// What a hand-written plug-in would do with its format's usual library: the
// body parsed, the three fields taken out, the data kept. The data is kept
// as a RapidJSON Document whatever the body's format (such a plug-in might
// keep its format's own tree instead): one type keeps the store and the
// event payload below one and the same code for the three floors.

using JsonAllocator = rapidjson::Document::AllocatorType;

bool ParseJsonRecord(const std::string& body, PlainRecord& record) {
    rapidjson::Document json;
    json.Parse(body.c_str(), body.size());
    if (json.HasParseError() || !json.IsObject()) return false;
    auto state = json.FindMember("state");
    auto updatedBy = json.FindMember("updatedBy");
    if (state == json.MemberEnd() || !state->value.IsString() || updatedBy == json.MemberEnd() ||
        !updatedBy->value.IsString()) {
        return false;
    }
    record.state.assign(state->value.GetString(), state->value.GetStringLength());
    record.updatedBy.assign(updatedBy->value.GetString(), updatedBy->value.GetStringLength());
    auto timestamp = json.FindMember("timestamp");
    if (timestamp != json.MemberEnd() && timestamp->value.IsInt64()) record.timestamp = timestamp->value.GetInt64();
    auto data = json.FindMember("data");
    if (data != json.MemberEnd()) record.data.CopyFrom(data->value, record.data.GetAllocator());
    return true;
}

// A msgpack-cxx object as JSON (recursion: the data of a record is small).
void FromMessagePack(const msgpack::object& object, rapidjson::Value& out, JsonAllocator& allocator) {
    switch (object.type) {
        case msgpack::type::BOOLEAN: out.SetBool(object.via.boolean); break;
        case msgpack::type::POSITIVE_INTEGER: out.SetUint64(object.via.u64); break;
        case msgpack::type::NEGATIVE_INTEGER: out.SetInt64(object.via.i64); break;
        case msgpack::type::FLOAT32:
        case msgpack::type::FLOAT64: out.SetDouble(object.via.f64); break;
        case msgpack::type::STR: out.SetString(object.via.str.ptr, object.via.str.size, allocator); break;
        case msgpack::type::ARRAY:
            out.SetArray();
            out.Reserve(object.via.array.size, allocator);
            for (uint32_t i = 0; i < object.via.array.size; ++i) {
                rapidjson::Value item;
                FromMessagePack(object.via.array.ptr[i], item, allocator);
                out.PushBack(item, allocator);
            }
            break;
        case msgpack::type::MAP:
            out.SetObject();
            for (uint32_t i = 0; i < object.via.map.size; ++i) {
                const msgpack::object_kv& member = object.via.map.ptr[i];
                if (member.key.type != msgpack::type::STR) continue;
                rapidjson::Value key(member.key.via.str.ptr, member.key.via.str.size, allocator);
                rapidjson::Value value;
                FromMessagePack(member.val, value, allocator);
                out.AddMember(key, value, allocator);
            }
            break;
        default: out.SetNull(); break;  // nil, and bin and ext, which the UI state never holds
    }
}

bool ParseMessagePackRecord(const std::string& body, PlainRecord& record) {
    msgpack::object_handle handle;
    try {
        handle = msgpack::unpack(body.data(), body.size());
    } catch (const std::exception&) {
        return false;
    }
    const msgpack::object& root = handle.get();
    if (root.type != msgpack::type::MAP) return false;
    bool haveState = false;
    bool haveUpdatedBy = false;
    for (uint32_t i = 0; i < root.via.map.size; ++i) {
        const msgpack::object_kv& member = root.via.map.ptr[i];
        if (member.key.type != msgpack::type::STR) continue;
        const std::string_view key(member.key.via.str.ptr, member.key.via.str.size);
        const msgpack::object& value = member.val;
        if (key == "state" || key == "updatedBy") {
            if (value.type != msgpack::type::STR) return false;
            (key == "state" ? record.state : record.updatedBy).assign(value.via.str.ptr, value.via.str.size);
            (key == "state" ? haveState : haveUpdatedBy) = true;
        } else if (key == "timestamp") {
            if (value.type == msgpack::type::NEGATIVE_INTEGER) record.timestamp = value.via.i64;
            if (value.type == msgpack::type::POSITIVE_INTEGER && value.via.u64 <= INT64_MAX) {
                record.timestamp = static_cast<int64_t>(value.via.u64);
            }
        } else if (key == "data") {
            FromMessagePack(value, record.data, record.data.GetAllocator());
        }
    }
    return haveState && haveUpdatedBy;
}

// libyaml's events one at a time; each event lives until the next is read.
class YamlEventReader {
public:
    explicit YamlEventReader(const std::string& text) : ok_(yaml_parser_initialize(&parser_) != 0) {
        initialised_ = ok_;
        if (ok_) {
            yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        }
    }
    ~YamlEventReader() {
        if (live_) yaml_event_delete(&event_);
        if (initialised_) yaml_parser_delete(&parser_);
    }
    YamlEventReader(const YamlEventReader&) = delete;
    YamlEventReader& operator=(const YamlEventReader&) = delete;

    // Reads the next event; false at a syntax error (and after it).
    bool Next() {
        if (live_) yaml_event_delete(&event_);
        live_ = false;
        if (!ok_ || !yaml_parser_parse(&parser_, &event_)) return ok_ = false;
        live_ = true;
        return true;
    }
    bool NextIs(yaml_event_type_t type) { return Next() && event_.type == type; }
    const yaml_event_t& Event() const { return event_; }
    std::string_view ScalarText() const {
        return {reinterpret_cast<const char*>(event_.data.scalar.value), event_.data.scalar.length};
    }

private:
    yaml_parser_t parser_{};
    yaml_event_t event_{};
    bool ok_;
    bool initialised_;
    bool live_ = false;
};

// A scalar typed as a hand-written plug-in would: quoted or tagged scalars
// are strings; plain ones null, true/false, integers, floats or strings.
void FromYamlScalar(const YamlEventReader& events, rapidjson::Value& out, JsonAllocator& allocator) {
    const std::string_view text = events.ScalarText();
    const yaml_event_t& event = events.Event();
    if (event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && event.data.scalar.tag == nullptr) {
        if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
            out.SetNull();
            return;
        }
        if (text == "true" || text == "True" || text == "TRUE") {
            out.SetBool(true);
            return;
        }
        if (text == "false" || text == "False" || text == "FALSE") {
            out.SetBool(false);
            return;
        }
        int64_t integer = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), integer);
        if (error == std::errc() && end == text.data() + text.size()) {
            out.SetInt64(integer);
            return;
        }
        // libyaml ends every scalar's text with a NUL.
        char* parsedEnd = nullptr;
        const double number = std::strtod(text.data(), &parsedEnd);
        if (parsedEnd == text.data() + text.size()) {
            out.SetDouble(number);
            return;
        }
    }
    out.SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// The node whose first event was just read, as JSON (recursion: the data of
// a record is small). Aliases are refused.
bool FromYamlNode(YamlEventReader& events, rapidjson::Value& out, JsonAllocator& allocator) {
    switch (events.Event().type) {
        case YAML_SCALAR_EVENT: FromYamlScalar(events, out, allocator); return true;
        case YAML_SEQUENCE_START_EVENT:
            out.SetArray();
            for (;;) {
                if (!events.Next()) return false;
                if (events.Event().type == YAML_SEQUENCE_END_EVENT) return true;
                rapidjson::Value item;
                if (!FromYamlNode(events, item, allocator)) return false;
                out.PushBack(item, allocator);
            }
        case YAML_MAPPING_START_EVENT:
            out.SetObject();
            for (;;) {
                if (!events.Next()) return false;
                if (events.Event().type == YAML_MAPPING_END_EVENT) return true;
                if (events.Event().type != YAML_SCALAR_EVENT) return false;
                const std::string_view name = events.ScalarText();
                rapidjson::Value key(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator);
                rapidjson::Value value;
                if (!events.Next() || !FromYamlNode(events, value, allocator)) return false;
                out.AddMember(key, value, allocator);
            }
        default: return false;
    }
}

bool ParseYamlRecord(const std::string& body, PlainRecord& record) {
    YamlEventReader events(body);
    if (!events.NextIs(YAML_STREAM_START_EVENT) || !events.NextIs(YAML_DOCUMENT_START_EVENT) ||
        !events.NextIs(YAML_MAPPING_START_EVENT)) {
        return false;
    }
    bool haveState = false;
    bool haveUpdatedBy = false;
    rapidjson::Document ignored;
    for (;;) {
        if (!events.Next()) return false;
        if (events.Event().type == YAML_MAPPING_END_EVENT) break;
        if (events.Event().type != YAML_SCALAR_EVENT) return false;
        const std::string key(events.ScalarText());
        if (!events.Next()) return false;
        if (key == "state" || key == "updatedBy") {
            if (events.Event().type != YAML_SCALAR_EVENT) return false;
            (key == "state" ? record.state : record.updatedBy).assign(events.ScalarText());
            (key == "state" ? haveState : haveUpdatedBy) = true;
        } else if (key == "timestamp") {
            rapidjson::Value timestamp;
            if (!FromYamlNode(events, timestamp, ignored.GetAllocator())) return false;
            if (timestamp.IsInt64()) record.timestamp = timestamp.GetInt64();
        } else {
            rapidjson::Document& into = key == "data" ? record.data : ignored;
            if (!FromYamlNode(events, into, into.GetAllocator())) return false;
        }
    }
    return haveState && haveUpdatedBy && events.NextIs(YAML_DOCUMENT_END_EVENT) &&
           events.NextIs(YAML_STREAM_END_EVENT);
}

using ParseRecord = bool (*)(const std::string& body, PlainRecord& record);

ParseRecord ParserOf(const std::string& format) {
    if (format == "msgpack") return &ParseMessagePackRecord;
    if (format == "yaml") return &ParseYamlRecord;
    return &ParseJsonRecord;
}

class HandWrittenStore {
public:
    explicit HandWrittenStore(ParseRecord parse = &ParseJsonRecord) : parse_(parse) {}

    // Parse, check, store, and send the Update event to both event names.
    bool Write(const std::string& feature, const std::string& body) {
        PlainRecord record;
        if (!parse_(body, record)) return false;
        return Store(feature, std::move(record));
    }

    // The stored record of a feature, or null.
    const PlainRecord* Find(const std::string& feature) const {
        std::shared_lock<std::shared_mutex> guard(lock_);
        auto found = store_.find(feature);
        return found != store_.end() ? &found->second : nullptr;
    }

    // Every record into one host object, by feature name.
    HostValue List() const {
        std::shared_lock<std::shared_mutex> guard(lock_);
        std::vector<const std::pair<const std::string, PlainRecord>*> sorted;
        sorted.reserve(store_.size());
        for (const auto& entry : store_) sorted.push_back(&entry);
        std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
        HostValue list = ObjectValue(sorted.size());
        for (size_t i = 0; i < sorted.size(); ++i) {
            SetMember(list, i, sorted[i]->first.data(), sorted[i]->first.size(), RecordValue(sorted[i]->second));
        }
        return list;
    }

private:
    // The part every format shares: the checks on the fields, the event
    // payload built, the record stored, the event sent.
    bool Store(const std::string& feature, PlainRecord&& record) {
        if (record.state.empty() || record.updatedBy.empty()) return false;
        if (record.timestamp <= 0) record.timestamp = Korvo::Platform::SystemTimeMilliseconds();

        HostValue payload = ObjectValue(3);
        SetMember(payload, 0, "data", RecordValue(record));
        SetMember(payload, 1, "eventType", StringValue(std::string("Update")));
        SetMember(payload, 2, "uri", StringValue(std::string(kStatePrefix) + feature));
        {
            std::unique_lock<std::shared_mutex> guard(lock_);
            store_.insert_or_assign(feature, std::move(record));
        }
        for (const char* name : {"OnJsonApiEvent_qem-quorvex-zv_v1_ui-states", "OnJsonApiEvent"}) {
            Korvo::HostEventRecord event{};
            event.name = name;
            event.payload = payload;
            DiscardEvent(&event);
        }
        Korvo::FreeHostValue(&payload);
        return true;
    }

    ParseRecord parse_;
    mutable std::shared_mutex lock_;
    std::unordered_map<std::string, PlainRecord> store_;
};

void WriteHandFloor(benchmark::State& state, const std::string& format) {
    HandWrittenStore store(ParserOf(format));
    const std::string& body = UiStateBody(format);
    const std::string feature = "voice-chat";
    for (auto _ : state) {
        if (!store.Write(feature, body)) state.SkipWithError("the hand-written write failed");
    }
    // Every format's floor must keep what the JSON floor keeps from the same state.
    PlainRecord expected;
    const PlainRecord* stored = store.Find(feature);
    if (!ParseJsonRecord(UiStateBody(), expected) || stored == nullptr || stored->state != expected.state ||
        stored->updatedBy != expected.updatedBy || stored->data != expected.data) {
        state.SkipWithError("the hand-written write kept another record than the JSON one");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void ListHandCopy(benchmark::State& state) {
    HandWrittenStore store;
    for (size_t i = 0; i < kListSize; ++i) store.Write("feature-" + std::to_string(i), UiStateBody());
    for (auto _ : state) {
        HostValue list = store.List();
        benchmark::DoNotOptimize(list);
        Korvo::FreeHostValue(&list);
    }
    state.counters["features"] = static_cast<double>(kListSize);
}

const bool kRegistered = [] {
    // The JSON write keeps its first name, under which earlier rounds were measured.
    for (const auto& [format, name] : {std::pair<std::string, std::string>{"json", "write_ui_state"},
                                       {"msgpack", "write_ui_state_msgpack"},
                                       {"yaml", "write_ui_state_yaml"}}) {
        benchmark::RegisterBenchmark(("Dispatch/" + name + "/callback").c_str(), WriteThroughCallback, format);
        benchmark::RegisterBenchmark(("Dispatch/" + name + "/hand_floor").c_str(), WriteHandFloor, format);
    }
    benchmark::RegisterBenchmark("Dispatch/read_ui_state/callback", ReadThroughCallback);
    benchmark::RegisterBenchmark("Dispatch/list_1000/callback", ListThroughCallback);
    benchmark::RegisterBenchmark("Dispatch/list_1000/hand_copy", ListHandCopy);
    benchmark::RegisterBenchmark("Dispatch/large_then_small/callback", LargeThenSmallThroughCallback);
    return true;
}();

}  // namespace
