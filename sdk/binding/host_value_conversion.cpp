// sdk/binding/host_value_conversion.cpp - between BindingProperty and
// HostValue, with explicit stacks.
#include "sdk/binding/host_value_conversion.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "sdk/allocation/allocation.h"
#include "sdk/binding/converter.h"
#include "sdk/binding/from_native.h"
#include "sdk/binding/host_value_slab.h"
#include "sdk/binding/native_kinds.h"
#include "sdk/binding/registry.h"
#include "sdk/diagnostics/format.h"
#include "sdk/values/conversion_messages.h"
#include "sdk/values/work_stack.h"

namespace Korvo {

namespace {

// ---------------------------------------------------------- host to value

enum class ReadOutcome { Done, Malformed };

// One queued read: the host record still to be read and the property it fills; both pointers must
// stay valid until the entry is popped.
struct PendingRead {
    const HostValue* source;
    BindingProperty* target;
};

// Names the host type for the incompatible-value message; an unknown code gives the empty name, so
// the message still forms.
const char* HostTypeName(uint32_t type) noexcept {
    switch (static_cast<HostValueType>(type)) {
        case HostValueType::Bool: return "bool";
        case HostValueType::Int64: return "signed";
        case HostValueType::UInt64: return "unsigned";
        case HostValueType::Double: return "float";
        case HostValueType::BorrowedString:
        case HostValueType::String: return "string";
        case HostValueType::BorrowedBinary:
        case HostValueType::Binary: return "blob";
        case HostValueType::Array: return "collection";
        case HostValueType::Object: return "structure";
        default: return "";
    }
}

// Whether count records of size bytes each could exist at a non-null
// address; a null address holds none at all.
bool HoldsRecords(const void* records, uint32_t count, size_t size) noexcept {
    // An empty run passes even with a null pointer, so an empty Array, Object or Binary reads
    // without error.
    if (count == 0) return true;
    // The division guards count * size against overflow: with size 1 only the null check matters,
    // and with a larger record a count past SIZE_MAX / size is refused before any span is formed.
    return records != nullptr && count <= SIZE_MAX / size;
}

// Reads one record into target; the children of an Array or Object are
// pushed (last first, so they are read in order) and read later.
ReadOutcome ReadOne(const HostValue& source, BindingProperty& target,
                    detail::WorkStack<PendingRead>& pending) {
    // Copied once so each case reads the union member that the type code selects.
    const HostValueData data = source.data;
    switch (static_cast<HostValueType>(source.type)) {
        case HostValueType::Null:
            target.Clear();
            return ReadOutcome::Done;
        case HostValueType::Bool:
            target.SetBool(data.boolean != 0);
            return ReadOutcome::Done;
        case HostValueType::Int64:
            target.SetSigned(data.int64);
            return ReadOutcome::Done;
        case HostValueType::UInt64:
            target.SetUnsigned(data.uint64);
            return ReadOutcome::Done;
        case HostValueType::Double:
            target.SetFloat(data.float64);
            return ReadOutcome::Done;
        case HostValueType::BorrowedString:
        case HostValueType::String:
            // The text is read up to its NUL; the length word is not trusted.
            target.SetString(static_cast<const char*>(data.string.text));
            return ReadOutcome::Done;
        case HostValueType::BorrowedBinary:
        case HostValueType::Binary: {
            // The pointer and count are checked together before the span is made, so a null
            // pointer with a nonzero count yields Malformed and never a read.
            const uint8_t* const bytes = data.binary.bytes;
            const uint32_t count = data.binary.count;
            if (!HoldsRecords(bytes, count, 1)) return ReadOutcome::Malformed;
            target.SetBlob(std::span<const uint8_t>(bytes, count));
            return ReadOutcome::Done;
        }
        case HostValueType::Array: {
            const HostValue* const items = data.array.items;
            const uint32_t count = data.array.count;
            if (!HoldsRecords(items, count, sizeof(HostValue))) return ReadOutcome::Malformed;
            // The target becomes a Collection before the count check, so an empty Array still
            // reads as an empty Collection, not Empty.
            target.SetCollection();
            if (count == 0) return ReadOutcome::Done;
            // Every element exists before any is filled, so the references
            // pushed stay valid: nothing appends to this collection again.
            target.Element(count - 1);
            // The span is taken only after the collection has reached its full size, which the
            // pushes below rely on.
            const std::span<BindingProperty> elements = target.Elements();
            // Counting down pushes index count-1 first and index 0 last, so pop_back reads element
            // 0 first; for count 3 the stack ends [2,1,0].
            for (uint32_t index = count; index-- > 0;) {
                pending.push_back(PendingRead{&items[index], &elements[index]});
            }
            return ReadOutcome::Done;
        }
        case HostValueType::Object: {
            const HostValueMember* const members = data.object.members;
            const uint32_t count = data.object.count;
            if (!HoldsRecords(members, count, sizeof(HostValueMember))) return ReadOutcome::Malformed;
            target.SetStructure();
            // Marks where this object's entries begin, so only they are reversed below, not
            // pending work from outer containers.
            const size_t firstPending = pending.size();
            for (uint32_t index = 0; index < count; ++index) {
                const char* const key = members[index].key;
                // A null key becomes the empty view, so it lands on the member whose name is
                // empty.
                BindingProperty& member = target.Member(key != nullptr ? std::string_view(key) : std::string_view());
                pending.push_back(PendingRead{&members[index].value, &member});
            }
            // Read in the host's order: a later duplicate key replaces an
            // earlier one, as assigning member by member would.
            std::reverse(pending.begin() + firstPending, pending.end());
            // Example: host keys a, b push [a, b], reversal gives [b, a], and popping reads a then
            // b; with a repeated key b's value is read last into the shared member.
            return ReadOutcome::Done;
        }
        default:
            return ReadOutcome::Malformed;
    }
}

// Both old parts of error are released first, so a reused result never leaks; the new message is a
// fresh copy owned by error, and the flag is set to 1 last.
void FailRead(HostValueResult& error, const std::string& message) noexcept {
    FreeHostValue(&error.value);
    Memory::Free(error.message);
    error.message = Memory::DuplicateString(message.c_str());
    error.error = 1;
}

// ---------------------------------------------------------- value to host

struct PendingWrite {
    // The property to convert and the record it writes; the record lives inside an array or object
    // block already attached to its parent.
    const BindingProperty* source;
    HostValue* target;
};

// Counts cross the boundary as uint32_t, so every container, text and blob longer than this is
// refused.
constexpr size_t kMaxHostCount = UINT32_MAX;

// A copy of text with a NUL after it: a heap block, or a slab's.
char* CopyText(std::string_view text, HostValueSlab* slab) noexcept {
    if (slab == nullptr) return Memory::DuplicateText(text);
    // text.size() + 1 would wrap to 0 here, so the one length that cannot take a terminator is
    // refused.
    if (text.size() == SIZE_MAX) return nullptr;
    // Alignment 1 suffices for characters; the slab owns the block, so no free is needed on later
    // failure.
    auto* const copy = static_cast<char*>(slab->Allocate(text.size() + 1, 1));
    if (copy == nullptr) return nullptr;
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

bool WriteString(HostValue& target, std::string_view text, HostValueSlab* slab) noexcept {
    // Checked before copying so the length cast below cannot truncate.
    if (text.size() > kMaxHostCount) return false;
    char* const copy = CopyText(text, slab);
    if (copy == nullptr) return false;
    target.type = static_cast<uint32_t>(HostValueType::String);
    target.data.string.text = copy;
    target.data.string.length = static_cast<uint32_t>(text.size());
    return true;
}

// Zero-filled room for count records; null for none.
void* AllocateRecords(size_t count, size_t size, HostValueSlab* slab) noexcept {
    // No block for zero records; callers treat null as success only when the count is zero.
    if (count == 0) return nullptr;
    // Refuses a product count * size that would overflow size_t.
    if (count > SIZE_MAX / size) return nullptr;
    // Slab blocks are 8-aligned so the HostValue and HostValueMember arrays they hold are aligned.
    void* const records = slab != nullptr ? slab->Allocate(count * size, 8) : Memory::Allocate(count * size);
    // Children start zeroed before WriteOne fills them, so a record never reached after a failure
    // holds no stray pointers.
    if (records != nullptr) std::memset(records, 0, count * size);
    return records;
}

// Writes one property into target (which is Null); the children of a
// Collection or Structure are pushed and written later. Whatever target
// received is attached to it before anything else can fail, so freeing the
// root releases it.
bool WriteOne(const BindingProperty& source, HostValue& target, const BindingRegistry* registry,
              detail::WorkStack<PendingWrite>& pending, HostValueSlab* slab) {
    // Each case either leaves target untouched and fails, or sets its type together with the data
    // it owns, so a partial result is always reachable from the root.
    switch (source.Kind()) {
        case BindingPropertyKind::Empty:
            return true;
        case BindingPropertyKind::Bool:
            target.type = static_cast<uint32_t>(HostValueType::Bool);
            target.data.boolean = source.AsBool() ? 1 : 0;
            return true;
        case BindingPropertyKind::Signed:
            target.type = static_cast<uint32_t>(HostValueType::Int64);
            target.data.int64 = source.AsSigned();
            return true;
        case BindingPropertyKind::Unsigned:
            target.type = static_cast<uint32_t>(HostValueType::UInt64);
            target.data.uint64 = source.AsUnsigned();
            return true;
        case BindingPropertyKind::Float:
            target.type = static_cast<uint32_t>(HostValueType::Double);
            target.data.float64 = source.AsFloat();
            return true;
        case BindingPropertyKind::String:
            return WriteString(target, source.AsString(), slab);
        case BindingPropertyKind::Blob: {
            const std::span<const uint8_t> bytes = source.AsBlob();
            if (bytes.size() > kMaxHostCount) return false;
            // For an empty blob the copy stays null and the record reads Binary with count 0.
            auto* const copy = static_cast<uint8_t*>(AllocateRecords(bytes.size(), 1, slab));
            if (copy == nullptr && !bytes.empty()) return false;
            if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
            target.type = static_cast<uint32_t>(HostValueType::Binary);
            target.data.binary.bytes = copy;
            target.data.binary.count = static_cast<uint32_t>(bytes.size());
            return true;
        }
        case BindingPropertyKind::Enum: {
            const BindingEnumValue value = source.AsEnum();
            const char* const name =
                registry != nullptr ? registry->FindEnumeratorName(value.typeHash, value.number) : nullptr;
            if (name != nullptr) return WriteString(target, name, slab);
            target.type = static_cast<uint32_t>(HostValueType::Int64);
            target.data.int64 = value.number;
            return true;
        }
        case BindingPropertyKind::Collection: {
            const std::span<const BindingProperty> elements = source.Elements();
            if (elements.size() > kMaxHostCount) return false;
            // For an empty collection items is null, and the loop pushes nothing.
            auto* const items = static_cast<HostValue*>(AllocateRecords(elements.size(), sizeof(HostValue), slab));
            if (items == nullptr && !elements.empty()) return false;
            // The type and block are attached before any child is queued, so freeing the root
            // releases the block even if a child fails.
            target.type = static_cast<uint32_t>(HostValueType::Array);
            target.data.array.items = items;
            target.data.array.count = static_cast<uint32_t>(elements.size());
            // Pushed last first, so element 0 is written first.
            for (size_t index = elements.size(); index-- > 0;) {
                pending.push_back(PendingWrite{&elements[index], &items[index]});
            }
            return true;
        }
        case BindingPropertyKind::Structure: {
            const auto members = source.Members();
            if (members.size() > kMaxHostCount) return false;
            auto* const records =
                static_cast<HostValueMember*>(AllocateRecords(members.size(), sizeof(HostValueMember), slab));
            if (records == nullptr && !members.empty()) return false;
            target.type = static_cast<uint32_t>(HostValueType::Object);
            target.data.object.members = records;
            target.data.object.count = static_cast<uint32_t>(members.size());
            size_t index = 0;
            // Records are filled in Members() order, which becomes the Object's member order.
            for (const auto [name, member] : members) {
                HostValueMember& record = records[index++];
                // On a failed key copy the Object is already attached; ownsKey stays 0 for this
                // record, so only the keys already copied are owned.
                record.key = CopyText(name, slab);
                if (record.key == nullptr) return false;
                record.ownsKey = 1;
                pending.push_back(PendingWrite{&member, &record.value});
            }
            return true;
        }
        default:
            // Returning true keeps the target Null rather than failing the whole tree.
            return true;  // a kind this layer does not know converts to nothing
    }
}

}  // namespace

// Reads depth-first off an explicit stack, so nesting depth costs heap, not call frames.
bool ToProperty(HostValueResult& error, BindingProperty& property, const HostValue& value,
                std::string_view rootName, const BindingRegistry* registry) noexcept {
    (void)registry;
    // Stays empty on success; it is built only on failure and then handed to FailRead.
    std::string message;
    try {
        detail::WorkStack<PendingRead> pending;
        pending.push_back(PendingRead{&value, &property});
        while (!pending.empty()) {
            // Copied before pop_back, since ReadOne may push onto, and so grow, the same stack.
            const PendingRead next = pending.back();
            pending.pop_back();
            if (ReadOne(*next.source, *next.target, pending) == ReadOutcome::Malformed) {
                message = FormatToString(ConversionMessage::kIncompatibleHostValue, rootName,
                                         HostTypeName(next.source->type));
                break;
            }
        }
        // An empty message means every entry was read; a Malformed record breaks out with the
        // message set.
        if (message.empty()) return true;
    } catch (...) {
        // Any exception, such as bad_alloc from a push or a setter, lands here; formatting can
        // throw as well, so a failure to format leaves an empty message rather than escaping
        // noexcept.
        try {
            message = FormatToString(ConversionMessage::kHostValueOutOfMemory, rootName);
        } catch (...) {
            message.clear();
        }
    }
    // The partly filled tree is discarded, so on failure the property is Empty.
    property.Clear();
    FailRead(error, message);
    return false;
}

namespace {

// ToHostValue into heap blocks (slab null) or a slab's. What a slab holds
// goes with the slab, so a failure only forgets it.
bool WriteTree(HostValue& value, const BindingProperty& property, const BindingRegistry* registry,
               HostValueSlab* slab) noexcept {
    // Heap parts are freed; slab parts are only forgotten, because releasing the slab reclaims
    // them.
    const auto drop = [&] {
        if (slab == nullptr) FreeHostValue(&value);
        value = HostValue{};
    };
    // Clears value first, so a record left over from earlier does not leak and WriteOne always
    // starts from Null.
    drop();
    try {
        detail::WorkStack<PendingWrite> pending;
        pending.push_back(PendingWrite{&property, &value});
        while (!pending.empty()) {
            const PendingWrite next = pending.back();
            pending.pop_back();
            if (!WriteOne(*next.source, *next.target, registry, pending, slab)) {
                drop();
                return false;
            }
        }
        // Reached only when every queued property has been written.
        return true;
    } catch (...) {
        drop();
        return false;
    }
}

}  // namespace

// No slab: every block comes from the heap and FreeHostValue releases the result.
bool ToHostValue(HostValue& value, const BindingProperty& property,
                 const BindingRegistry* registry) noexcept {
    return WriteTree(value, property, registry, nullptr);
}

// ------------------------------------------------------- HostValueWriter

bool HostValueWriter::Fail(std::string_view message) {
    // A later failure never overwrites the first, whether it was a message or out of memory.
    if (state_ != State::Writing) return false;
    message_.assign(message);
    state_ = State::Failed;
    return false;
}

bool HostValueWriter::FailOutOfMemory() noexcept {
    // An earlier message failure is kept, so Failed() and OutOfMemory() never both hold.
    if (state_ == State::Writing) state_ = State::OutOfMemory;
    return false;
}

void HostValueWriter::WriteBool(HostValue& target, bool value) noexcept {
    target.type = static_cast<uint32_t>(HostValueType::Bool);
    target.data.boolean = value ? 1 : 0;
}

void HostValueWriter::WriteSigned(HostValue& target, int64_t value) noexcept {
    target.type = static_cast<uint32_t>(HostValueType::Int64);
    target.data.int64 = value;
}

void HostValueWriter::WriteUnsigned(HostValue& target, uint64_t value) noexcept {
    target.type = static_cast<uint32_t>(HostValueType::UInt64);
    target.data.uint64 = value;
}

void HostValueWriter::WriteDouble(HostValue& target, double value) noexcept {
    target.type = static_cast<uint32_t>(HostValueType::Double);
    target.data.float64 = value;
}

bool HostValueWriter::WriteString(HostValue& target, std::string_view text) noexcept {
    // The || turns any refused or failed copy into an out-of-memory failure while still returning
    // false.
    return ::Korvo::WriteString(target, text, slab_) || FailOutOfMemory();
}

bool HostValueWriter::WriteBlob(HostValue& target, std::span<const uint8_t> bytes) noexcept {
    // A too-large blob counts as out of memory, matching ToHostValue, which refuses it the same
    // way.
    if (bytes.size() > kMaxHostCount) return FailOutOfMemory();
    auto* const copy = static_cast<uint8_t*>(AllocateRecords(bytes.size(), 1, slab_));
    if (copy == nullptr && !bytes.empty()) return FailOutOfMemory();
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    target.type = static_cast<uint32_t>(HostValueType::Binary);
    target.data.binary.bytes = copy;
    target.data.binary.count = static_cast<uint32_t>(bytes.size());
    return true;
}

bool HostValueWriter::WriteEnum(HostValue& target, int32_t number, uint32_t typeHash) {
    const char* const name = registry_ != nullptr ? registry_->FindEnumeratorName(typeHash, number) : nullptr;
    // Goes through the member WriteString, so a failed name copy is recorded as out of memory.
    if (name != nullptr) return WriteString(target, name);
    WriteSigned(target, number);
    return true;
}

bool HostValueWriter::WriteEnum(HostValue& target, const void* source, size_t storageSize, uint32_t typeHash) {
    // ReadNativeEnum turns the storageSize bytes into the int32 number that the lookup and
    // fallback use.
    return WriteEnum(target, ReadNativeEnum(source, storageSize), typeHash);
}

bool HostValueWriter::WriteProperty(HostValue& target, const BindingProperty& property) noexcept {
    // On failure WriteTree leaves target Null, so nothing needs to be freed, and the writer is
    // marked out of memory.
    return WriteTree(target, property, registry_, slab_) || FailOutOfMemory();
}

bool HostValueWriter::BeginArray(HostValue& target, size_t count, HostValue*& items) noexcept {
    // Refused before allocating, so the count cast below cannot truncate.
    if (count > kMaxHostCount) return FailOutOfMemory();
    items = static_cast<HostValue*>(AllocateRecords(count, sizeof(HostValue), slab_));
    if (items == nullptr && count != 0) return FailOutOfMemory();
    target.type = static_cast<uint32_t>(HostValueType::Array);
    target.data.array.items = items;
    target.data.array.count = static_cast<uint32_t>(count);
    return true;
}

bool HostValueWriter::BeginObject(HostValue& target, size_t count, HostValueMember*& members) noexcept {
    if (count > kMaxHostCount) return FailOutOfMemory();
    members = static_cast<HostValueMember*>(AllocateRecords(count, sizeof(HostValueMember), slab_));
    if (members == nullptr && count != 0) return FailOutOfMemory();
    target.type = static_cast<uint32_t>(HostValueType::Object);
    target.data.object.members = members;
    target.data.object.count = static_cast<uint32_t>(count);
    return true;
}

bool HostValueWriter::SetKey(HostValueMember& member, std::string_view name) noexcept {
    // The copy is NUL-terminated and owned by the member; ownsKey is set only after it succeeded.
    member.key = CopyText(name, slab_);
    if (member.key == nullptr) return FailOutOfMemory();
    member.ownsKey = 1;
    return true;
}

// Keeps up to kPlanSlots plans, found by descriptor address; a miss takes the next slot in turn
// and overwrites it.
const HostValueWriter::StructPlan& HostValueWriter::PlanOf(const BindingTypeDescriptor& descriptor) noexcept {
    for (const StructPlan& plan : plans_) {
        if (plan.descriptor == &descriptor) return plan;
    }
    StructPlan& plan = plans_[nextPlan_];
    // Round robin: with 4 slots, a fifth struct replaces the plan in slot 0.
    nextPlan_ = (nextPlan_ + 1) % kPlanSlots;
    plan.descriptor = &descriptor;
    const auto& fields = descriptor.fields;
    const size_t count = fields.size();
    // The rank array holds at most kPlanFields entries, so larger structs take the property route.
    plan.direct = count <= kPlanFields;
    for (size_t index = 0; plan.direct && index < count; ++index) {
        if ((fields[index].flags & BindingFieldFlag::kOmitWhenEmpty) != 0) plan.direct = false;
    }
    if (!plan.direct) return plan;
    // Field indexes in member order (bytewise names, as a Structure keeps
    // them); equal names would share one member and take the property route.
    uint8_t order[kPlanFields];
    // Insertion sort by bytewise name; the strict comparison keeps equal names in field order.
    for (size_t index = 0; index < count; ++index) {
        size_t position = index;
        while (position > 0 && std::string_view(fields[index].name) < std::string_view(fields[order[position - 1]].name)) {
            order[position] = order[position - 1];
            --position;
        }
        order[position] = static_cast<uint8_t>(index);
    }
    // Example: names b, a, c sort to order [1, 0, 2], giving rank[1]=0, rank[0]=1 and rank[2]=2,
    // so field a sits first in the object.
    for (size_t position = 0; position < count; ++position) {
        if (position > 0 && fields[order[position]].name == fields[order[position - 1]].name) plan.direct = false;
        plan.rank[order[position]] = static_cast<uint8_t>(position);
    }
    return plan;
}

bool HostValueWriter::WritesDirectly(const BindingTypeDescriptor& descriptor) noexcept {
    // Building or finding the plan is the answer; the plan may evict another struct's.
    return PlanOf(descriptor).direct;
}

bool HostValueWriter::WriteStructViaProperty(HostValue& target, const void* source,
                                             const BindingTypeDescriptor* descriptor) {
    // The whole record becomes one property, so omit-when-empty and name merging behave exactly as
    // on that path.
    BindingResult converted;
    FromNativeStruct(converted, converted.Value(), source, descriptor);
    // The converter's first message is passed on unchanged.
    if (converted.Failed()) return Fail(converted.ErrorMessage());
    return WriteProperty(target, converted.Value());
}

bool HostValueWriter::WriteStruct(HostValue& target, const void* source, const BindingTypeDescriptor* descriptor) {
    // An unregistered struct fails with a message and leaves target Null.
    if (descriptor == nullptr) return Fail(ConversionMessage::kUnregisteredNativeStructure);
    if (!PlanOf(*descriptor).direct) return WriteStructViaProperty(target, source, descriptor);
    const auto* const base = static_cast<const unsigned char*>(source);
    // Each field's bytes lie at the record's base address plus the field's offset.
    return WriteStructMembers(target, *descriptor, [this, base](const BindingFieldDescriptor& field, HostValue& value) {
        return WriteField(value, base + field.offset, field);
    });
}

bool HostValueWriter::WriteMembersThrough(HostValue& target, const BindingTypeDescriptor& descriptor, void* context,
                                          MemberWrite write) {
    // A copy: writing the members may plan other structs into its slot.
    const StructPlan plan = PlanOf(descriptor);
    // Without a direct plan the rank array cannot place the members, so the call fails.
    if (!plan.direct) return Fail(ConversionMessage::kUnregisteredNativeStructure);
    const auto& fields = descriptor.fields;
    HostValueMember* members = nullptr;
    // The object is attached before any member, so members written before a failure are freed with
    // the root.
    if (!BeginObject(target, fields.size(), members)) return false;
    // Converted in registration order, so the first failure is the one a
    // property walk would meet first; each lands at its name's place.
    for (size_t index = 0; index < fields.size(); ++index) {
        const BindingFieldDescriptor& field = fields[index];
        // The field's rank places it in sorted-name order while fields are visited in registration
        // order.
        HostValueMember& member = members[plan.rank[index]];
        if (!SetKey(member, field.name)) return false;
        // Stops at the first failing member; later members keep their zeroed state.
        if (!write(context, field, member.value)) return false;
    }
    return true;
}

bool HostValueWriter::WriteField(HostValue& target, const void* source, const BindingFieldDescriptor& field) {
    // Gives the built-in converters the field's registry and type descriptor.
    const BindingNativeContext context{field.registry, field.type.descriptor};
    bool handled = false;
    bool written = true;
    switch (field.type.kind) {
        case BindingTypeKind::Enum:
            // An optional enum, or one without a descriptor, falls through to the field's
            // converter.
            if (field.optional || field.type.descriptor == nullptr) break;
            return WriteEnum(target, source, field.type.descriptor->size, field.type.descriptor->hash);
        case BindingTypeKind::Struct:
            if (field.optional) break;
            return WriteStruct(target, source, field.type.descriptor);
        default:
            // VisitBuiltInField reports whether it knew the kind; the lambda records the writer's
            // result in written.
            handled = VisitBuiltInField(field, [&]<typename T>(NativeKindTag<T>) {
                written = BindingNative<T>::ToHostValue(*this, target, *static_cast<const T*>(source), context);
            });
            break;
    }
    if (handled) return written;
    // Nothing knows the member: it stays Null, as its property stays Empty.
    if (field.converter == nullptr) return true;
    // A built-in converter that can write HostValues directly skips the property step.
    if (const auto* direct = dynamic_cast<const HostValueFieldWriter*>(field.converter.get())) {
        return direct->ToHostValue(*this, target, source, field);
    }
    // A custom converter speaks only in properties.
    BindingResult converted;
    // The converter's property is then written whole, so only this member pays for the tree.
    field.converter->FromNative(converted, source, field);
    if (converted.Failed()) return Fail(converted.ErrorMessage());
    return WriteProperty(target, converted.Value());
}

}  // namespace Korvo
