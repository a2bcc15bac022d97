/*
 * Runs each peer library's parse once per call and reports whether the input parsed. The Loop
 * wrappers turn these single parses into timed benchmark loops that report throughput and fail the
 * case on false. The paired host-path rounds call the single parses directly and time them
 * themselves. RapidJsonDocumentBytes does not time anything: it reports the memory a parsed
 * Document keeps, measured through MeasureRapidJsonDocument.
 */
#include "bench/peers.h"

#include <msgpack.hpp>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <yaml.h>

#include "bench/tree_memory.h"

namespace KorvoBench {

// Pulls events until the stream-end event and deletes each one at once, so the loop holds no event
// memory. A parse error returns false, and the parser is deleted on both paths.
bool LibyamlEventsOnce(const std::string& text) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return false;
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    bool ok = true;
    for (;;) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) {
            ok = false;
            break;
        }
        // The type is read before yaml_event_delete, which clears the event.
        const bool end = event.type == YAML_STREAM_END_EVENT;
        benchmark::DoNotOptimize(event.type);
        yaml_event_delete(&event);
        if (end) break;
    }
    yaml_parser_delete(&parser);
    return ok;
}

bool RapidJsonSaxOnce(const std::string& text) {
    rapidjson::Reader reader;
    rapidjson::BaseReaderHandler<> handler;
    // StringStream reads up to the terminating NUL, which c_str supplies.
    rapidjson::StringStream stream(text.c_str());
    rapidjson::ParseResult parsed = reader.Parse<rapidjson::kParseDefaultFlags>(stream, handler);
    benchmark::DoNotOptimize(parsed);
    return !parsed.IsError();
}

bool NlohmannOnce(const std::string& text) {
    // With no callback and exceptions off, malformed text gives a discarded value instead of a
    // throw, and is_discarded detects it.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    benchmark::DoNotOptimize(value);
    return !value.is_discarded();
}

bool MsgpackUnpackOnce(const std::string& bytes) {
    msgpack::object_handle handle = msgpack::unpack(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(handle.get());
    return true;
}

namespace {

// A peer's parse over and over; what names the peer in the error.
template <typename Once>
void Loop(benchmark::State& state, const std::string& bytes, Once once, const char* what) {
    for (auto _ : state) {
        if (!once(bytes)) state.SkipWithError(what);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

bool RapidJsonDocumentOnce(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str());
    benchmark::DoNotOptimize(document);
    return !document.HasParseError();
}

}  // namespace

void RapidJsonSaxLoop(benchmark::State& state, const std::string& text) {
    Loop(state, text, RapidJsonSaxOnce, "RapidJSON Reader failed");
}

void RapidJsonDocumentLoop(benchmark::State& state, const std::string& text) {
    Loop(state, text, RapidJsonDocumentOnce, "RapidJSON Document failed");
}

void NlohmannLoop(benchmark::State& state, const std::string& text) {
    Loop(state, text, NlohmannOnce, "nlohmann failed");
}

void MsgpackUnpackLoop(benchmark::State& state, const std::string& bytes) {
    Loop(state, bytes, MsgpackUnpackOnce, "msgpack-cxx failed");
}

void LibyamlEventsLoop(benchmark::State& state, const std::string& text) {
    Loop(state, text, LibyamlEventsOnce, "libyaml failed");
}

// A negative count from MeasureRapidJsonDocument means the parse failed. The count from the last
// iteration is the one reported.
void RapidJsonDocumentBytes(benchmark::State& state, const std::string& text) {
    int64_t held = 0;
    for (auto _ : state) {
        held = MeasureRapidJsonDocument(text, [](CountedDocument& document) { benchmark::DoNotOptimize(document); });
        if (held < 0) state.SkipWithError("RapidJSON Document failed");
    }
    state.counters["bytes"] = static_cast<double>(held);
}

}  // namespace KorvoBench
