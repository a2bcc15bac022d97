// The host's path: each corpus document as the data of a UI-state write,
// sent as the host sends a body (bench/bench_host.h) in each of the three
// formats, beside the format's reader alone and the peers on the same bytes.
// The write replaces the same feature each time, so every call also drops
// the tree the call before it stored, as a client rewriting its state does.
//
// Bytes kept: what the plug-in's own counters hold after a write of the
// document beyond what they hold after a write of the small UI-state body,
// beside the bytes a RapidJSON Document of the same body keeps.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "bench/bench_host.h"
#include "bench/peers.h"
#include "sdk/formats/json_reader.h"
#include "sdk/formats/message_pack_reader.h"
#include "sdk/formats/yaml_reader.h"

namespace {

using KorvoBench::Document;
using KorvoBench::PreparedCall;

const char* const kFormats[] = {"json", "msgpack", "yaml"};

void AppendMessagePackText(std::string& out, const std::string& text) {
    out.push_back(static_cast<char>(0xa0 | text.size()));  // the names here are fixstr
    out.append(text);
}

// The document as the data of a write in its own format; the UI-state body
// is sent as it is.
std::string WriteBody(const std::string& format, const std::string& name) {
    const std::string& document = Document(format, name);
    if (name == "ui-state") return document;
    if (format == "json") return R"({"state":"loaded","updatedBy":"bench","data":)" + document + "}";
    if (format == "msgpack") {
        std::string body(1, static_cast<char>(0x83));
        for (const char* text : {"state", "loaded", "updatedBy", "bench", "data"}) AppendMessagePackText(body, text);
        return body + document;
    }
    // YAML: the document's lines indented under data, its start marker left out.
    std::string body = "state: loaded\nupdatedBy: bench\ndata:\n";
    size_t line = document.compare(0, 4, "---\n") == 0 ? 4 : 0;
    while (line < document.size()) {
        size_t end = document.find('\n', line);
        if (end == std::string::npos) end = document.size() - 1;
        body.append("  ").append(document, line, end + 1 - line);
        line = end + 1;
    }
    return body;
}

const std::string& Body(const std::string& format, const std::string& name) {
    static std::map<std::string, std::string> bodies;
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = bodies.find(format + "/" + name);
    if (found == bodies.end()) found = bodies.emplace(format + "/" + name, WriteBody(format, name)).first;
    return found->second;
}

std::string FeatureOf(const std::string& name) { return std::string(KorvoBench::kStatePrefix) + "bench-" + name; }

// The plug-in never forgets a feature: a case leaves the small body behind
// in place of its document, so that the list cases that run after it do
// not carry the document too.
void LeaveSmall(const std::string& name) {
    const PreparedCall small(KorvoBench::kPost, FeatureOf(name), &Document("json", "ui-state"));
    (void)small.Call();
}

void WriteCase(benchmark::State& state, const std::string& format, const std::string& name) {
    const std::string& body = Body(format, name);
    const PreparedCall write(KorvoBench::kPost, FeatureOf(name), &body, KorvoBench::ContentTypeOf(format));
    if (write.record == nullptr) state.SkipWithError("no function record for the write");
    for (auto _ : state) {
        if (!write.Call()) state.SkipWithError("the write failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    state.counters["allocations"] = write.AllocationsPerCall();
    LeaveSmall(name);
}

void PostDocumentCase(benchmark::State& state, const std::string& format, const std::string& name) {
    const std::string& body = Document(format, name);
    const PreparedCall write(KorvoBench::kPost, FeatureOf(name), &body, KorvoBench::ContentTypeOf(format));
    for (auto _ : state) {
        benchmark::DoNotOptimize(write.Call());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    state.counters["allocations"] = write.AllocationsPerCall();
}

void ReadAloneCase(benchmark::State& state, const std::string& format, const std::string& name) {
    const std::string& body = Body(format, name);
    for (auto _ : state) {
        Korvo::BindingResult result;
        if (format == "json") {
            result = Korvo::ReadJson(body);
        } else if (format == "msgpack") {
            result = Korvo::ReadMessagePack(body.data(), static_cast<uint32_t>(body.size()), nullptr);
        } else {
            result = Korvo::ReadYaml(body);
        }
        if (!result) state.SkipWithError("the reader failed");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// Ours and the peer in alternating rounds of about the same length, and the
// median of the rounds' ratios: the machine's speed drifts by tens of per
// cent over a run, and both sides of a round see the same drift. Reported as
// counters (ratio, and each side's median time per call in ns); the
// benchmark's own time is the whole measurement's.
constexpr int kRounds = 15;
constexpr double kRoundSeconds = 0.02;

template <typename Ours, typename Peer>
void PairedRounds(benchmark::State& state, Ours&& ours, Peer&& peer) {
    using Clock = std::chrono::steady_clock;
    const auto perCall = [](auto&& call, int count) {
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) call();
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
    };
    // Calls per round from one call of each (after a warm-up call).
    ours();
    peer();
    const auto countFor = [&](double ns) { return std::max(1, static_cast<int>(kRoundSeconds * 1e9 / ns)); };
    const int oursCount = countFor(perCall(ours, 1));
    const int peerCount = countFor(perCall(peer, 1));
    std::vector<double> ratios, oursTimes, peerTimes;
    for (auto _ : state) {
        ratios.clear();
        oursTimes.clear();
        peerTimes.clear();
        for (int round = 0; round < kRounds; ++round) {
            const double a = perCall(ours, oursCount);
            const double b = perCall(peer, peerCount);
            oursTimes.push_back(a);
            peerTimes.push_back(b);
            ratios.push_back(a / b);
        }
    }
    const auto median = [](std::vector<double>& values) {
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
        return values[values.size() / 2];
    };
    state.counters["ratio"] = median(ratios);
    state.counters["ours_ns"] = median(oursTimes);
    state.counters["peer_ns"] = median(peerTimes);
}

// peer: the format's floor, or "nlohmann" for JSON.
void PairedCase(benchmark::State& state, const std::string& format, const std::string& name, const std::string& peerName) {
    const std::string& body = Body(format, name);
    const PreparedCall write(KorvoBench::kPost, FeatureOf(name), &body, KorvoBench::ContentTypeOf(format));
    if (write.record == nullptr) state.SkipWithError("no function record for the write");
    bool ok = true;
    const auto ours = [&] { ok = write.Call() && ok; };
    const auto peer = [&] {
        if (peerName == "nlohmann") {
            ok = KorvoBench::NlohmannOnce(body) && ok;
        } else if (format == "json") {
            ok = KorvoBench::RapidJsonSaxOnce(body) && ok;
        } else if (format == "msgpack") {
            ok = KorvoBench::MsgpackUnpackOnce(body) && ok;
        } else {
            ok = KorvoBench::LibyamlEventsOnce(body) && ok;
        }
    };
    PairedRounds(state, ours, peer);
    if (!ok) state.SkipWithError("a call failed");
    LeaveSmall(name);
}

void BytesKeptCase(benchmark::State& state, const std::string& name) {
    const std::string& body = Body("json", name);
    const PreparedCall write(KorvoBench::kPost, FeatureOf(name), &body);
    const PreparedCall small(KorvoBench::kPost, FeatureOf(name), &Document("json", "ui-state"));
    int64_t kept = 0;
    for (auto _ : state) {
        if (!small.Call()) state.SkipWithError("the small write failed");
        const int64_t before = KorvoBench::PluginBytesInUse();
        if (!write.Call()) state.SkipWithError("the write failed");
        kept = KorvoBench::PluginBytesInUse() - before;
    }
    state.counters["bytes"] = static_cast<double>(kept);
    LeaveSmall(name);
}

void DocumentBytesCase(benchmark::State& state, const std::string& name) {
    KorvoBench::RapidJsonDocumentBytes(state, Body("json", name));
}

const bool kRegistered = [] {
    for (const std::string& name : KorvoBench::DocumentNames()) {
        for (const std::string format : kFormats) {
            const std::string prefix = "HostPath/" + name + "/" + format + "/";
            benchmark::RegisterBenchmark((prefix + "write").c_str(), WriteCase, format, name);
            benchmark::RegisterBenchmark((prefix + "reader_alone").c_str(), ReadAloneCase, format, name);
            benchmark::RegisterBenchmark((prefix + "post_document").c_str(), PostDocumentCase, format, name);
            if (format == "json") {
                benchmark::RegisterBenchmark((prefix + "rapidjson_sax_floor").c_str(), [name](benchmark::State& s) {
                    KorvoBench::RapidJsonSaxLoop(s, Body("json", name));
                });
                benchmark::RegisterBenchmark((prefix + "nlohmann").c_str(), [name](benchmark::State& s) {
                    KorvoBench::NlohmannLoop(s, Body("json", name));
                });
            } else if (format == "msgpack") {
                benchmark::RegisterBenchmark((prefix + "msgpack_cxx_unpack").c_str(), [name](benchmark::State& s) {
                    KorvoBench::MsgpackUnpackLoop(s, Body("msgpack", name));
                });
            } else {
                benchmark::RegisterBenchmark((prefix + "libyaml_events_floor").c_str(), [name](benchmark::State& s) {
                    KorvoBench::LibyamlEventsLoop(s, Body("yaml", name));
                });
            }
        }
        for (const std::string format : kFormats) {
            benchmark::RegisterBenchmark(("HostPath/" + name + "/" + format + "/write_over_floor_paired").c_str(),
                                         PairedCase, format, name, std::string("floor"))
                ->Iterations(1);
        }
        benchmark::RegisterBenchmark(("HostPath/" + name + "/json/write_over_nlohmann_paired").c_str(), PairedCase,
                                     std::string("json"), name, std::string("nlohmann"))
            ->Iterations(1);
        const std::string prefix = "HostPath/" + name + "/json/";
        benchmark::RegisterBenchmark((prefix + "bytes_kept").c_str(), BytesKeptCase, name)->Iterations(3);
        benchmark::RegisterBenchmark((prefix + "rapidjson_document_bytes").c_str(), DocumentBytesCase, name)
            ->Iterations(3);
    }
    return true;
}();

}  // namespace
