// The checking routines: for finding misuse of memory where no sanitizer
// runs (the 32-bit DLL under a checker). Every block carries a header (its
// state and size) and a guard word after its bytes; a freed block is
// poisoned and held back before it goes back to the C runtime, so that a
// second free finds it still marked freed and a write after the free shows
// when the block leaves the quarantine.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "sdk/allocation/allocation.h"

namespace Korvo::Memory {

// 32 bytes on every build, so that the bytes after it keep malloc's
// alignment. Padded rather than over-aligned: it sits where malloc put it,
// 8-aligned in the 32-bit C runtime, and a type claiming more would let the
// compiler assume more.
struct CheckedHeader {
    uint32_t state;
    uint32_t reserved;
    uint64_t size;
    CheckedHeader* next;  // in the quarantine
    unsigned char padding[32 - 16 - sizeof(CheckedHeader*)];
};

namespace {

using Header = CheckedHeader;
constexpr uint32_t kLive = 0x4556494Cu;   // "LIVE"
constexpr uint32_t kFreed = 0x45455246u;  // "FREE"
constexpr uint64_t kGuard = 0xFDFDFDFDFDFDFDFDull;
constexpr unsigned char kPoison = 0xDD;

constexpr size_t kHeaderBytes = 32;
static_assert(sizeof(Header) == kHeaderBytes);
constexpr size_t kGuardBytes = sizeof(kGuard);

Header* HeaderOf(void* block) { return reinterpret_cast<Header*>(static_cast<char*>(block) - kHeaderBytes); }
char* BytesOf(Header* header) { return reinterpret_cast<char*>(header) + kHeaderBytes; }

bool GuardIntact(Header* header) {
    uint64_t guard = 0;
    std::memcpy(&guard, BytesOf(header) + header->size, kGuardBytes);
    return guard == kGuard;
}

}  // namespace

struct CheckingState {
    AllocationCounters* counters;
    size_t quarantineLimit;
    MisuseReport report;
    std::mutex lock;
    Header* oldest = nullptr;
    Header* newest = nullptr;
    size_t held = 0;
};

namespace {

void Count(AllocationCounters& counters, uint64_t bytes, bool allocated) {
    if (allocated) {
        counters.bytesAllocated.fetch_add(bytes, std::memory_order_relaxed);
        counters.allocations.fetch_add(1, std::memory_order_relaxed);
        const uint64_t inUse = counters.bytesAllocated.load(std::memory_order_relaxed) -
                               counters.bytesFreed.load(std::memory_order_relaxed);
        uint64_t peak = counters.peakBytesInUse.load(std::memory_order_relaxed);
        while (inUse > peak && !counters.peakBytesInUse.compare_exchange_weak(peak, inUse, std::memory_order_relaxed)) {
        }
    } else {
        counters.bytesFreed.fetch_add(bytes, std::memory_order_relaxed);
        counters.frees.fetch_add(1, std::memory_order_relaxed);
    }
}

// A misuse found under the state's lock, reported once the lock is let go:
// a report that ends the process may run code that frees memory again.
struct Misuse {
    char message[160] = {};
    bool found = false;

    void Set(const char* what, uint64_t size) {
        if (found) return;
        std::snprintf(message, sizeof(message), "%s (a block of %llu bytes)", what, static_cast<unsigned long long>(size));
        found = true;
    }
    void Set(const char* what) {
        if (found) return;
        std::snprintf(message, sizeof(message), "%s", what);
        found = true;
    }
    void ReportTo(CheckingState& state) const;
};

void* CheckedAllocate(void* context, size_t size) {
    auto& state = *static_cast<CheckingState*>(context);
    if (size > SIZE_MAX - kHeaderBytes - kGuardBytes) {
        Count(*state.counters, 0, true);
        return nullptr;
    }
    auto* header = static_cast<Header*>(std::malloc(kHeaderBytes + size + kGuardBytes));
    if (header == nullptr) {
        Count(*state.counters, 0, true);
        return nullptr;
    }
    header->state = kLive;
    header->reserved = 0;
    header->size = size;
    header->next = nullptr;
    std::memset(header->padding, 0, sizeof(header->padding));
    std::memcpy(BytesOf(header) + size, &kGuard, kGuardBytes);
    Count(*state.counters, size, true);
    return BytesOf(header);
}

void Misuse::ReportTo(CheckingState& state) const {
    if (found) state.report(message);
}

// Gives the oldest quarantined blocks back while more than the limit is
// held, each checked for a write after its free. Under state.lock.
void Evict(CheckingState& state, Misuse& misuse) {
    while (state.oldest != nullptr && state.held > state.quarantineLimit) {
        Header* header = state.oldest;
        state.oldest = header->next;
        if (state.oldest == nullptr) state.newest = nullptr;
        state.held -= header->size;
        const char* bytes = BytesOf(header);
        for (uint64_t i = 0; i < header->size; ++i) {
            if (static_cast<unsigned char>(bytes[i]) != kPoison) {
                misuse.Set("a write to a block after it was freed", header->size);
                break;
            }
        }
        std::free(header);
    }
}

// False, after reporting, for a block this heap cannot take back; a block
// written past its end is reported and taken back.
bool CheckLive(Header* header, Misuse& misuse) {
    if (header->state == kFreed) {
        misuse.Set("a block freed twice", header->size);
        return false;
    }
    if (header->state != kLive) {
        misuse.Set("a free of memory this allocator did not hand out, or whose header was overwritten");
        return false;
    }
    // The header is whole: the block can still go back.
    if (!GuardIntact(header)) misuse.Set("a write past the end of a block", header->size);
    return true;
}

void CheckedFree(void* context, void* block) {
    if (block == nullptr) return;
    auto& state = *static_cast<CheckingState*>(context);
    Misuse misuse;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        Header* header = HeaderOf(block);
        if (CheckLive(header, misuse)) {
            Count(*state.counters, header->size, false);
            header->state = kFreed;
            std::memset(block, kPoison, header->size);
            header->next = nullptr;
            if (state.newest != nullptr) state.newest->next = header;
            state.newest = header;
            if (state.oldest == nullptr) state.oldest = header;
            state.held += header->size;
            Evict(state, misuse);
        }
    }
    misuse.ReportTo(state);
}

void* CheckedReallocate(void* context, void* block, size_t size) {
    auto& state = *static_cast<CheckingState*>(context);
    Header* header = HeaderOf(block);
    Misuse misuse;
    bool live = false;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        live = CheckLive(header, misuse);
    }
    misuse.ReportTo(state);
    if (!live) return nullptr;
    void* fresh = CheckedAllocate(context, size);
    if (fresh == nullptr) return nullptr;
    std::memcpy(fresh, block, header->size < size ? header->size : size);
    CheckedFree(context, block);
    return fresh;
}

char* CheckedDuplicate(void* context, const char* text) {
    if (text == nullptr) return nullptr;
    const size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(CheckedAllocate(context, length + 1));
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

size_t CheckedUsableSize(void*, void* block) {
    return block == nullptr ? 0 : static_cast<size_t>(HeaderOf(block)->size);
}

}  // namespace

CheckingState* NewCheckingState(AllocationCounters* counters, size_t quarantineBytes, MisuseReport report) noexcept {
    // From the C runtime: the layer's own routines are what it checks.
    void* memory = std::malloc(sizeof(CheckingState));
    if (memory == nullptr) return nullptr;
    auto* state = new (memory) CheckingState{counters, quarantineBytes, report, {}, nullptr, nullptr, 0};
    return state;
}

void DeleteCheckingState(CheckingState* state) noexcept {
    if (state == nullptr) return;
    state->quarantineLimit = 0;
    Misuse misuse;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        Evict(*state, misuse);
    }
    misuse.ReportTo(*state);
    state->~CheckingState();
    std::free(state);
}

AllocationRoutines CheckingRoutines(CheckingState* state) noexcept {
    return AllocationRoutines{&CheckedAllocate, &CheckedFree, &CheckedReallocate, &CheckedDuplicate,
                              &CheckedUsableSize, state};
}

}  // namespace Korvo::Memory
