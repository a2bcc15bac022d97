// bench/peers.h - the peers' timed loops over given bytes, shared by the
// readers' cases (a corpus document) and the host-path cases (the same
// document as the body of a write). Each iteration parses the whole input
// and drops what it built.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace KorvoBench {

// RapidJSON's Reader with a handler that does nothing: tokenising alone.
void RapidJsonSaxLoop(benchmark::State& state, const std::string& text);
// RapidJSON's Document::Parse.
void RapidJsonDocumentLoop(benchmark::State& state, const std::string& text);
// nlohmann::json::parse.
void NlohmannLoop(benchmark::State& state, const std::string& text);
// msgpack-cxx's unpack into its zone.
void MsgpackUnpackLoop(benchmark::State& state, const std::string& bytes);
// The bare libyaml event loop: every event parsed and deleted.
void LibyamlEventsLoop(benchmark::State& state, const std::string& text);

// The bytes a RapidJSON Document of text keeps after Parse, as the counter
// "bytes" (bench/tree_memory.h says what is counted).
void RapidJsonDocumentBytes(benchmark::State& state, const std::string& text);

// One parse of each, for loops that time it themselves; false when the
// input does not parse.
bool RapidJsonSaxOnce(const std::string& text);
bool NlohmannOnce(const std::string& text);
bool MsgpackUnpackOnce(const std::string& bytes);
bool LibyamlEventsOnce(const std::string& text);

}  // namespace KorvoBench
