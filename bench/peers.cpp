#include "bench/peers.h"

#include <msgpack.hpp>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <yaml.h>

namespace KorvoBench {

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
    rapidjson::StringStream stream(text.c_str());
    rapidjson::ParseResult parsed = reader.Parse<rapidjson::kParseDefaultFlags>(stream, handler);
    benchmark::DoNotOptimize(parsed);
    return !parsed.IsError();
}

bool NlohmannOnce(const std::string& text) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    benchmark::DoNotOptimize(value);
    return !value.is_discarded();
}

bool MsgpackUnpackOnce(const std::string& bytes) {
    msgpack::object_handle handle = msgpack::unpack(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(handle.get());
    return true;
}

void RapidJsonSaxLoop(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        if (!RapidJsonSaxOnce(text)) state.SkipWithError("RapidJSON Reader failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void RapidJsonDocumentLoop(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.c_str());
        if (document.HasParseError()) state.SkipWithError("RapidJSON Document failed");
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void NlohmannLoop(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        if (!NlohmannOnce(text)) state.SkipWithError("nlohmann failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void MsgpackUnpackLoop(benchmark::State& state, const std::string& bytes) {
    for (auto _ : state) {
        if (!MsgpackUnpackOnce(bytes)) state.SkipWithError("msgpack-cxx failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void LibyamlEventsLoop(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        if (!LibyamlEventsOnce(text)) state.SkipWithError("libyaml failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace KorvoBench
