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
    // The first chunk stays first, so that a detached tree's root block
    // (the first block written) leads to all of them.
    chunk->size = capacity;
    if (chunks_ == nullptr) {
        chunk->next = nullptr;
        chunks_ = chunk;
    } else {
        chunk->next = chunks_->next;
        chunks_->next = chunk;
    }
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
    inlineUsed_ = detachable_;
    cursor_ = nullptr;
    end_ = nullptr;
}

const void* HostValueSlab::RootBlock(const HostValue& root) noexcept {
    switch (static_cast<HostValueType>(root.type)) {
        case HostValueType::String:
            return root.data.string.text;
        case HostValueType::Binary:
            return root.data.binary.bytes;
        case HostValueType::Array:
            return root.data.array.items;
        case HostValueType::Object:
            return root.data.object.members;
        default:
            return nullptr;
    }
}

bool HostValueSlab::Detach(const HostValue& root) noexcept {
    if (!detachable_) return false;
    if (chunks_ == nullptr) return RootBlock(root) == nullptr;
    if (RootBlock(root) != static_cast<const void*>(chunks_ + 1)) return false;
    chunks_ = nullptr;
    chunkCount_ = 0;
    cursor_ = nullptr;
    end_ = nullptr;
    return true;
}

void HostValueSlab::ReleaseTree(const HostValue& root) noexcept {
    const void* const block = RootBlock(root);
    if (block == nullptr) return;
    Chunk* chunk = const_cast<Chunk*>(static_cast<const Chunk*>(block) - 1);
    while (chunk != nullptr) {
        Chunk* const next = chunk->next;
        Memory::Free(chunk);
        chunk = next;
    }
}

}  // namespace Korvo
