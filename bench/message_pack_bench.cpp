// ReadMessagePack beside msgpack-cxx's unpack (its object tree in a zone),
// per corpus document; each iteration builds the value and drops it.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/allocation_count.h"
#include "bench/bench_data.h"
#include "bench/peers.h"
#include "sdk/formats/message_pack_reader.h"

namespace {

using KorvoBench::Document;

// Each iteration reads the whole document and drops the result. The position starts at 0 in every
// iteration, so each timed read gets the same argument. Allocations are counted after the loop on
// one extra read that passes nullptr, so the counting stays out of the timed reads.
void ReadMessagePackCase(benchmark::State& state, const std::string& name) {
    const std::string& bytes = Document("msgpack", name);
    for (auto _ : state) {
        uint32_t position = 0;
        Korvo::BindingResult result =
            Korvo::ReadMessagePack(bytes.data(), static_cast<uint32_t>(bytes.size()), &position);
        if (!result) state.SkipWithError("ReadMessagePack failed");
        benchmark::DoNotOptimize(result);
    }
    // Throughput is iterations times document size: 1,000 iterations of a 2,048-byte document
    // report 2,048,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["allocations"] = KorvoBench::AllocationsOf([&] {
        (void)Korvo::ReadMessagePack(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
    });
}

void MsgpackUnpack(benchmark::State& state, const std::string& name) {
    KorvoBench::MsgpackUnpackLoop(state, Document("msgpack", name));
}

// Runs during static initialisation and registers two cases per corpus document, such as
// MessagePack/<name>/ReadMessagePack.
const bool kRegistered = [] {
    for (const std::string& name : KorvoBench::DocumentNames()) {
        const std::string prefix = "MessagePack/" + name + "/";
        benchmark::RegisterBenchmark((prefix + "ReadMessagePack").c_str(), ReadMessagePackCase, name);
        benchmark::RegisterBenchmark((prefix + "msgpack_cxx_unpack").c_str(), MsgpackUnpack, name);
    }
    return true;
}();

}  // namespace
