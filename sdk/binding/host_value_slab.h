// sdk/binding/host_value_slab.h - the blocks of one host value tree that the
// plug-in builds and frees itself, carved from a few large chunks.
//
// An event payload is built, handed to the host for the length of one call
// and dropped again. Built the usual way, every text, key and element array
// of it is a heap block of its own, allocated and freed one by one - for a
// large document tens of thousands of blocks, which cost more than walking
// the tree. A slab serves them from chunks that go back together, and its
// first kilobyte lives inside the slab itself, so a small payload costs no
// heap block at all.
//
// A tree written into a slab (HostValueWriter with a slab) is never given to
// FreeHostValue: the slab owns every block of it, and its records look
// exactly like those written to the heap (the same types and ownsKey
// flags), since the host reads them the same way and never frees them.
//
// A response outlives the call that writes it: the host releases it later
// through the response's release function. A detachable slab keeps nothing
// inline and puts the root's block first in its first chunk, so the tree
// can be handed over whole (Detach) and found again from its root
// (ReleaseTree).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/records/host_value.h"
#include "sdk/values/page_pool.h"

namespace Korvo {

class HostValueSlab {
public:
    enum class Mode : uint8_t { Scoped, Detachable };
    explicit HostValueSlab(Mode mode = Mode::Scoped) noexcept
        : detachable_(mode == Mode::Detachable), inlineUsed_(detachable_) {}
    ~HostValueSlab() { Release(); }
    HostValueSlab(const HostValueSlab&) = delete;
    HostValueSlab& operator=(const HostValueSlab&) = delete;

    // size bytes aligned to alignment (a power of two up to 8); null when
    // memory runs out. The bytes are not cleared.
    void* Allocate(size_t size, size_t alignment) noexcept {
        const uintptr_t at = (reinterpret_cast<uintptr_t>(cursor_) + (alignment - 1)) & ~uintptr_t{alignment - 1};
        const uintptr_t end = reinterpret_cast<uintptr_t>(end_);
        if (cursor_ != nullptr && at <= end && size <= end - at) {
            cursor_ = reinterpret_cast<char*>(at) + size;
            return reinterpret_cast<char*>(at);
        }
        return AllocateSlow(size, alignment);
    }

    // Gives every chunk back; the slab can be used again afterwards.
    void Release() noexcept;

    // Chunks held: pool pages and heap chunks (not the inline kilobyte).
    [[nodiscard]] size_t ChunkCount() const noexcept { return chunkCount_; }

    // Detachable slabs: hands every chunk over to the tree at root, which
    // ReleaseTree(root) then gives back. False, with nothing handed over,
    // when root's block is not the slab's first (the tree was not written
    // root first) - or the slab is not detachable; true for a root with no
    // block and a slab without chunks.
    [[nodiscard]] bool Detach(const HostValue& root) noexcept;
    // Gives back the chunks of a tree handed over by Detach (a root with no
    // block holds none).
    static void ReleaseTree(const HostValue& root) noexcept;

private:
    // 8 bytes on 32-bit builds, 16 on 64-bit ones: the first block of a
    // chunk (a detached tree's root) starts right after it.
    struct Chunk {
        Chunk* next;
        size_t size;  // bytes after the header; 0 for a page of the pool
    };
    static_assert(sizeof(Chunk) % 8 == 0);
    static constexpr size_t kInlineBytes = 1024;
    static constexpr size_t kPagePayload = PagePool::kPageSize - sizeof(Chunk);

    void* AllocateSlow(size_t size, size_t alignment) noexcept;
    static void FreeChunks(Chunk* chunk) noexcept;

    static const void* RootBlock(const HostValue& root) noexcept;

    char* cursor_ = nullptr;
    char* end_ = nullptr;
    Chunk* chunks_ = nullptr;  // the first chunk, then the later ones
    size_t chunkCount_ = 0;
    bool detachable_;
    bool inlineUsed_;  // true from the start in a detachable slab
    alignas(8) char inline_[kInlineBytes];
};

}  // namespace Korvo
