// ReadYaml beside the bare libyaml event loop it is built on (the floor:
// parsing with nothing built) and yaml-cpp's Load, per corpus document.
#include <benchmark/benchmark.h>

#include <yaml-cpp/yaml.h>

#include <string>

#include "bench/allocation_count.h"
#include "bench/bench_data.h"
#include "bench/peers.h"
#include "sdk/formats/yaml_reader.h"

namespace {

using KorvoBench::Document;

// Each iteration builds the document's whole value and drops it when the iteration ends. The
// allocation counter comes from one further read after the loop, so counting stays out of the
// timed iterations.
void ReadYamlCase(benchmark::State& state, const std::string& name) {
    const std::string& text = Document("yaml", name);
    for (auto _ : state) {
        Korvo::BindingResult result = Korvo::ReadYaml(text);
        // SkipWithError marks the case failed; the loop ends at its next check, not at once.
        if (!result) state.SkipWithError("ReadYaml failed");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["allocations"] = KorvoBench::AllocationsOf([&] { (void)Korvo::ReadYaml(text); });
}

void LibyamlEvents(benchmark::State& state, const std::string& name) {
    KorvoBench::LibyamlEventsLoop(state, Document("yaml", name));
}

// yaml-cpp's Load builds a Node tree, which is freed when node leaves scope in each iteration, so
// the time includes the teardown as in the other cases.
void YamlCppLoad(benchmark::State& state, const std::string& name) {
    const std::string& text = Document("yaml", name);
    for (auto _ : state) {
        YAML::Node node = YAML::Load(text);
        benchmark::DoNotOptimize(node);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Registers three cases per corpus document under Yaml/<name>/ during static initialisation.
const bool kRegistered = [] {
    for (const std::string& name : KorvoBench::DocumentNames()) {
        const std::string prefix = "Yaml/" + name + "/";
        benchmark::RegisterBenchmark((prefix + "ReadYaml").c_str(), ReadYamlCase, name);
        benchmark::RegisterBenchmark((prefix + "libyaml_events_floor").c_str(), LibyamlEvents, name);
        benchmark::RegisterBenchmark((prefix + "yaml_cpp_load").c_str(), YamlCppLoad, name);
    }
    return true;
}();

}  // namespace
