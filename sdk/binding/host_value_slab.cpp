#include "sdk/binding/host_value_slab.h"

#include "sdk/allocation/allocation.h"

namespace Korvo {

void* HostValueSlab::AllocateSlow(size_t size, size_t alignment) noexcept {
    if (!inlineUsed_) {
        inlineUsed_ = true;
        cursor_ = inline_;
        end_ = inline_ + kInlineBytes;
        if (size <= kInlineBytes) return Allocate(size, alignment);
    }
    // A chunk grows with the tree, so a large payload takes a few dozen
    // chunks at most; a block larger than the next chunk gets one of its own
    // size, which leaves the current chunk's room for what follows.
    const size_t need = size + alignment;
    if (need < size) return nullptr;
    size_t capacity = nextChunk_;
    if (need > capacity) capacity = need;
    if (capacity > SIZE_MAX - sizeof(Chunk)) return nullptr;
    auto* chunk = static_cast<Chunk*>(Memory::Allocate(sizeof(Chunk) + capacity));
    if (chunk == nullptr) return nullptr;
    chunk->next = chunks_;
    chunk->size = capacity;
    chunks_ = chunk;
    ++chunkCount_;
    if (nextChunk_ < kLargestChunk) nextChunk_ *= 2;
    char* const start = reinterpret_cast<char*>(chunk + 1);
    const uintptr_t at = (reinterpret_cast<uintptr_t>(start) + (alignment - 1)) & ~uintptr_t{alignment - 1};
    char* const block = reinterpret_cast<char*>(at);
    char* const blockEnd = block + size;
    // Keep whichever chunk has more room left for the blocks to come.
    if (cursor_ == nullptr || (start + capacity - blockEnd) > (end_ - cursor_)) {
        cursor_ = blockEnd;
        end_ = start + capacity;
    }
    return block;
}

void HostValueSlab::Release() noexcept {
    while (chunks_ != nullptr) {
        Chunk* const next = chunks_->next;
        Memory::Free(chunks_);
        chunks_ = next;
    }
    chunkCount_ = 0;
    nextChunk_ = kFirstChunk;
    inlineUsed_ = false;
    cursor_ = nullptr;
    end_ = nullptr;
}

}  // namespace Korvo
