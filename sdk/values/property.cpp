/*
 * Holds a tagged value made of a kind, one payload word and an arena pointer. Bool and integer
 * kinds keep their value in the payload word itself. Strings are interned entries, while blobs,
 * enums, collections and structures are cells allocated from a PropertyArena that a root owns and
 * its children share. Copies and moves route through Operations, so the tree walking lives there,
 * and setters allocate the new value before clearing the old one. BindingResult wraps such a value
 * with a success flag, storing a failure as a structure with an "error" member.
 */
#include "sdk/values/property.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "sdk/allocation/allocation.h"
#include "sdk/values/property_operations.h"

namespace Korvo {

namespace {

// Indexed by the kind's numeric code, so the order follows the enumeration's values.
constexpr const char* kKindNames[kBindingPropertyKindCount] = {
    "empty", "bool", "signed", "unsigned", "float", "string", "blob", "enum", "collection", "structure",
};

// The shared empty value returned by lookups that find nothing. Being constinit, it exists before
// any dynamic initialisation.
constinit const BindingProperty nullProperty;

}  // namespace

// Read only: a write through it would be a fault, and lands on a read-only page.
constinit const BindingProperty::CollectionHeader BindingProperty::Operations::kEmptyCollection{0, 0};

// A code outside the table gives empty text rather than reading past it.
const char* BindingPropertyKindName(BindingPropertyKind kind) noexcept {
    auto code = static_cast<uint8_t>(kind);
    return code < kBindingPropertyKindCount ? kKindNames[code] : "";
}

// ------------------------------------------------------------ construction

BindingProperty::BindingProperty(const BindingProperty& other) {
    // An arena is created only when the source holds something that needs one. If the copy throws,
    // the partial tree and that arena are freed before rethrowing.
    if (Operations::NeedsArena(other)) Operations::EnsureArena(*this);
    try {
        Operations::CopyTree(*this, other);
    } catch (...) {
        Clear();
        if (arena_ != nullptr) DeleteArena(arena_);
        throw;
    }
}

BindingProperty::BindingProperty(BindingProperty&& other) noexcept {
    // When the source owns its arena, the payload, arena and kind are taken as they are in
    // constant time, and the source is left empty with no arena.
    if (other.ownsArena_ != 0) {
        payload_ = other.payload_;
        arena_ = other.arena_;
        kind_ = other.kind_;
        other.payload_ = 0;
        other.arena_ = nullptr;
        other.kind_ = kEmpty;
        return;
    }
    // A source that shares another root's arena cannot hand it over. Its tree is copied into this
    // property's own arena, then cleared, so moving a child costs a full copy.
    if (Operations::NeedsArena(other)) Operations::EnsureArena(*this);
    Operations::CopyTree(*this, other);
    other.Clear();
}

BindingProperty& BindingProperty::operator=(const BindingProperty& other) {
    // The callback is empty because a copy leaves its source untouched.
    if (this != &other) Operations::Assign(*this, other, [] {});
    return *this;
}

BindingProperty& BindingProperty::operator=(BindingProperty&& other) noexcept {
    if (this == &other) return *this;
    // Between two roots the values and arenas swap. Clearing the source then frees this property's
    // old value inside the arena the source now holds.
    if (ownsArena_ != 0 && other.ownsArena_ != 0) {
        std::swap(payload_, other.payload_);
        std::swap(arena_, other.arena_);
        std::swap(kind_, other.kind_);
        other.Clear();
        return *this;
    }
    // The source is cleared before this property's old payload goes, since
    // the source may lie inside it; if this property lies inside the source,
    // clearing it would destroy the copy, so the source is kept.
    const bool sourceHoldsThis = arena_ != nullptr && arena_ == other.arena_ &&
                                 Operations::IsContainer(other) && Operations::Holds(other, this);
    Operations::Assign(*this, other, [&] {
        if (!sourceHoldsThis) other.Clear();
    });
    return *this;
}

void BindingProperty::DeleteArena(PropertyArena* arena) noexcept { delete arena; }

void BindingProperty::ReleaseWithArena() noexcept {
    // For containers, blob destructors run only when the arena counts any blobs. Everything else
    // is then returned by releasing the whole arena at once instead of node by node.
    if (kind_ == kCollection || kind_ == kStructure) {
        if (arena_->BlobCount() != 0) Operations::DestroyBlobs(*this);
        kind_ = kEmpty;
        payload_ = 0;
        arena_->ReleaseEverything();
    } else if (HasHeapPayload()) {
        ReleasePayload();
    }
    DeleteArena(arena_);
}

void BindingProperty::ReleasePayload() noexcept {
    if (kind_ == kCollection || kind_ == kStructure) {
        Operations::ReleaseTree(*this);
        return;
    }
    Operations::ReleaseLeaf(*this);
    kind_ = kEmpty;
    payload_ = 0;
}

// ----------------------------------------------------------------- setters

void BindingProperty::SetString(std::string_view text) {
    // Empty text uses the shared interned entry and needs no arena. Any other text is interned
    // before Clear, so a failed intern leaves the old value in place.
    InternedString* entry;
    if (text.empty()) {
        entry = const_cast<InternedString*>(detail::EmptyInternedString());
    } else {
        entry = Operations::EnsureArena(*this).Intern(text);
    }
    Clear();
    payload_ = Operations::Payload(entry);
    kind_ = kString;
}

void BindingProperty::SetBlob(std::span<const uint8_t> bytes) {
    PropertyArena& arena = Operations::EnsureArena(*this);
    void* cell = arena.Allocate(sizeof(Blob));
    try {
        new (cell) Blob(bytes.begin(), bytes.end());
    } catch (...) {
        // If the Blob constructor throws, its cell is returned to the arena and the old value is
        // untouched.
        arena.Release(cell, sizeof(Blob));
        throw;
    }
    // The count tells ReleaseWithArena that blob destructors must run.
    arena.CountBlob(1);
    Clear();
    payload_ = Operations::Payload(cell);
    kind_ = kBlob;
}

void BindingProperty::SetBlob(Blob&& bytes) {
    PropertyArena& arena = Operations::EnsureArena(*this);
    void* cell = arena.Allocate(sizeof(Blob));
    new (cell) Blob(std::move(bytes));
    // The source is cleared explicitly, so it is empty whatever state the move left it in.
    bytes.clear();
    arena.CountBlob(1);
    Clear();
    payload_ = Operations::Payload(cell);
    kind_ = kBlob;
}

void BindingProperty::SetEnum(int32_t number, uint32_t typeHash) {
    void* cell = Operations::EnsureArena(*this).Allocate(sizeof(BindingEnumValue));
    new (cell) BindingEnumValue{number, typeHash};
    Clear();
    payload_ = Operations::Payload(cell);
    kind_ = kEnum;
}

void BindingProperty::SetCollection() {
    CollectionHeader* header = Operations::NewCollection(Operations::EnsureArena(*this), 0);
    Clear();
    payload_ = Operations::Payload(header);
    kind_ = kCollection;
}

void BindingProperty::SetStructure() {
    StructureHeader* header = Operations::NewStructure(Operations::EnsureArena(*this), 0);
    Clear();
    payload_ = Operations::Payload(header);
    kind_ = kStructure;
}

// ----------------------------------------------------------------- reading

size_t BindingProperty::Size() const noexcept {
    switch (kind_) {
        case kEmpty:
            return 0;
        case kString:
            return StringEntry()->length;
        case kBlob:
            return Pointer<const Blob>()->size();
        case kCollection:
            return Pointer<const CollectionHeader>()->size;
        case kStructure:
            return Pointer<const StructureHeader>()->size;
        default:
            // Other valid kinds (bool, numbers, enum) count as one value; an unknown code counts
            // as none.
            return kind_ < kBindingPropertyKindCount ? 1 : 0;
    }
}

bool BindingProperty::IsEmpty() const noexcept {
    switch (Kind()) {
        case BindingPropertyKind::Empty:
            return true;
        case BindingPropertyKind::Bool:
        case BindingPropertyKind::Signed:
        case BindingPropertyKind::Unsigned:
            return payload_ == 0;
        case BindingPropertyKind::Float:
            // -0.0 compares equal to 0.0 and counts as empty, while NaN does not.
            return AsFloat() == 0.0;
        case BindingPropertyKind::Enum:
            return AsEnum().number == 0;
        case BindingPropertyKind::String:
        case BindingPropertyKind::Blob:
        case BindingPropertyKind::Collection:
        case BindingPropertyKind::Structure:
            return Size() == 0;
    }
    return true;
}

const BindingProperty& BindingProperty::Null() noexcept { return nullProperty; }

// ------------------------------------------------------------- collections

const BindingProperty& BindingProperty::At(size_t index) const noexcept {
    if (kind_ != kCollection) return nullProperty;
    const auto* header = Pointer<const CollectionHeader>();
    return index < header->size ? header->Elements()[index] : nullProperty;
}

// Any non-collection value is turned into a collection first. Reading past the end grows it and
// fills the gap with empty children sharing this arena: size 2 and index 4 create elements 2, 3
// and 4.
BindingProperty& BindingProperty::Element(size_t index) {
    CollectionHeader* header = Operations::MakeCollection(*this);
    if (index < header->size) return header->Elements()[index];
    // SIZE_MAX is refused because index + 1 would wrap to 0.
    if (index == SIZE_MAX) Memory::ThrowBadAlloc();
    header = Operations::Grow(*this, index + 1, false);
    if (header == nullptr) Memory::ThrowBadAlloc();
    while (header->size <= index) {
        new (&header->Elements()[header->size]) BindingProperty(detail::ChildTag{}, arena_);
        ++header->size;
    }
    return header->Elements()[index];
}

BindingProperty& BindingProperty::Append() {
    CollectionHeader* header = Operations::MakeCollection(*this);
    header = Operations::Grow(*this, size_t{header->size} + 1, false);
    if (header == nullptr) Memory::ThrowBadAlloc();
    // ChildTag makes the element share this property's arena instead of owning one.
    BindingProperty* element = new (&header->Elements()[header->size]) BindingProperty(detail::ChildTag{}, arena_);
    ++header->size;
    return *element;
}

void BindingProperty::Reserve(size_t count) noexcept {
    if (kind_ != kCollection) return;
    Operations::Grow(*this, count, true);
}

std::span<const BindingProperty> BindingProperty::Elements() const noexcept {
    if (kind_ != kCollection) return {};
    const auto* header = Pointer<const CollectionHeader>();
    return {header->Elements(), header->size};
}

std::span<BindingProperty> BindingProperty::Elements() noexcept {
    if (kind_ != kCollection) return {};
    auto* header = Pointer<CollectionHeader>();
    return {header->Elements(), header->size};
}

// -------------------------------------------------------------- structures

const BindingProperty& BindingProperty::Get(std::string_view name) const noexcept {
    if (kind_ != kStructure) return nullProperty;
    const MemberCell* found = FindMember(*Pointer<const StructureHeader>(), name);
    return found != nullptr ? found->value : nullProperty;
}

bool BindingProperty::Contains(std::string_view name) const noexcept {
    return kind_ == kStructure && FindMember(*Pointer<const StructureHeader>(), name) != nullptr;
}

// Any non-structure value becomes a structure. The search result for an absent name is reused as
// the insert position, so the name is looked up only once.
BindingProperty& BindingProperty::Member(std::string_view name) {
    StructureHeader* header = Operations::MakeStructure(*this);
    const MemberSearch search = SearchMember(*header, name);
    if (search.found != nullptr) return search.found->value;
    return Operations::InsertMember(*this, name, search);
}

// Moves one member's heap value out of a root structure into this property, discards the rest of
// that structure, and hands over its arena. It returns false and changes nothing unless both are
// roots and the other members are few small leaves: at most kTakeMemberOthers of them, no blobs or
// containers, and strings no longer than kTakeMemberOtherText.
bool BindingProperty::TakeMember(BindingProperty& root, std::string_view name) noexcept {
    if (this == &root || ownsArena_ == 0 || root.ownsArena_ == 0 || root.kind_ != kStructure ||
        root.arena_ == nullptr) {
        return false;
    }
    auto* const header = root.Pointer<StructureHeader>();
    MemberCell* const taken = FindMember(*header, name);
    if (taken == nullptr || !taken->value.HasHeapPayload()) return false;
    if (header->size - 1 > kTakeMemberOthers) return false;
    for (uint32_t i = 0; i < header->size; ++i) {
        const BindingProperty& other = header->Index()[i]->value;
        if (&other == &taken->value) continue;
        if (other.kind_ == kBlob || Operations::IsContainer(other)) return false;
        if (other.kind_ == kString && other.StringEntry()->length > kTakeMemberOtherText) return false;
    }

    PropertyArena* const arena = root.arena_;
    BindingProperty adopted;
    adopted.payload_ = taken->value.payload_;
    adopted.kind_ = taken->value.kind_;
    adopted.arena_ = arena;
    taken->value.payload_ = 0;
    taken->value.kind_ = kEmpty;
    // The others are leaves (checked above): each goes with its cell.
    for (uint32_t i = 0; i < header->size; ++i) {
        MemberCell* const cell = header->Index()[i];
        if (cell->value.HasHeapPayload()) Operations::ReleaseLeaf(cell->value);
        cell->value.payload_ = 0;
        cell->value.kind_ = kEmpty;
        Operations::ReleaseMemberCell(arena, cell);
    }
    Operations::ReleaseStructureHeader(arena, header);
    // The root is left empty without an arena; the arena now travels in adopted.
    root.payload_ = 0;
    root.kind_ = kEmpty;
    root.arena_ = nullptr;
    // Both roots: this takes the tree and its arena, and adopted goes with
    // this property's old value and arena.
    *this = std::move(adopted);
    return true;
}

// -------------------------------------------------------------- comparison

bool operator==(const BindingProperty& a, const BindingProperty& b) {
    // EqualNode compares one pair and queues the pairs of children still to compare. The loop
    // drains that list without recursion and stops at the first mismatch.
    BindingProperty::Operations::CompareWork work;
    if (!BindingProperty::Operations::EqualNode(a, b, work)) return false;
    while (!work.empty()) {
        auto [left, right] = work.back();
        work.pop_back();
        if (!BindingProperty::Operations::EqualNode(*left, *right, work)) return false;
    }
    return true;
}

// ----------------------------------------------------------- BindingResult

BindingResult BindingResult::Failure(std::string_view message) {
    BindingResult result;
    result.Fail(message);
    return result;
}

void BindingResult::Fail(std::string_view message) {
    // An already failed result keeps its first message, and later failures are ignored.
    if (success_ == 0) return;
    // Built aside first: message may be text of this very result.
    BindingProperty failure;
    failure.Member("error").SetString(message);
    value_ = std::move(failure);
    success_ = 0;
}

std::string_view BindingResult::ErrorMessage() const noexcept {
    // A successful result has no message and gives an empty view.
    if (success_ != 0) return {};
    return value_.Get("error").AsString();
}

}  // namespace Korvo
