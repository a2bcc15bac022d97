#include "sdk/binding/host_value_slab.h"

#include "sdk/allocation/allocation.h"
#include "sdk/values/page_pool.h"

namespace Korvo {

namespace {

constexpr size_t kReturnBatch = 32;

}  // namespace

void* HostValueSlab::AllocateSlow(size_t size, size_t alignment) noexcept {
    if (!inlineUsed_) {
        inlineUsed_ = true;
        cursor_ = inline_;
        end_ = inline_ + kInlineBytes;
        if (size <= kInlineBytes) return Allocate(size, alignment);
    }
    // Chunks are pages of the arenas' pool, whose spares follow what recent
    // requests needed: a large payload neither maps nor faults its memory in
    // afresh every time (dear on some systems' heaps, where blocks of this
    // size are mapped and unmapped one by one). A block larger than half a
    // page gets a heap chunk of its own and leaves the current page's room
    // for what follows.
    const size_t need = size + alignment;
    if (need < size || need > SIZE_MAX - sizeof(Chunk)) return nullptr;
    Chunk* chunk = nullptr;
    size_t capacity = 0;
    if (need <= kPagePayload / 2) {
        chunk = static_cast<Chunk*>(PagePool::Instance().TakePage());
        if (chunk == nullptr) return nullptr;
        chunk->size = 0;  // a pool page
        capacity = kPagePayload;
    } else {
        chunk = static_cast<Chunk*>(Memory::Allocate(sizeof(Chunk) + need));
        if (chunk == nullptr) return nullptr;
        chunk->size = need;
        capacity = need;
    }
    // The first chunk stays first, so that a detached tree's root block
    // (the first block written) leads to all of them.
    if (chunks_ == nullptr) {
        chunk->next = nullptr;
        chunks_ = chunk;
    } else {
        chunk->next = chunks_->next;
        chunks_->next = chunk;
    }
    ++chunkCount_;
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

void HostValueSlab::FreeChunks(Chunk* chunk) noexcept {
    void* pages[kReturnBatch];
    size_t count = 0;
    while (chunk != nullptr) {
        Chunk* const next = chunk->next;
        if (chunk->size == 0) {
            pages[count++] = chunk;
            if (count == kReturnBatch) {
                PagePool::Instance().ReturnPages(pages, count);
                count = 0;
            }
        } else {
            Memory::Free(chunk);
        }
        chunk = next;
    }
    if (count != 0) PagePool::Instance().ReturnPages(pages, count);
}

void HostValueSlab::Release() noexcept {
    FreeChunks(chunks_);
    chunks_ = nullptr;
    chunkCount_ = 0;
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
    FreeChunks(const_cast<Chunk*>(static_cast<const Chunk*>(block) - 1));
}

}  // namespace Korvo
