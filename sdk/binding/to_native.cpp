// sdk/binding/to_native.cpp - filling native destinations from values.
#include "sdk/binding/to_native.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "sdk/binding/converter.h"
#include "sdk/binding/native_kinds.h"
#include "sdk/diagnostics/format.h"
#include "sdk/values/conversion_messages.h"

namespace Korvo {

namespace {

using Kind = BindingPropertyKind;
namespace Message = ConversionMessage;

// Fills native destinations from BindingProperty values: strings, enums stored in 1 to 8 bytes,
// native BindingProperty members and registered structs. ToNative dispatches a field by its type
// kind to these routines, to a typed BindingNative<T> converter picked by VisitBuiltInField, or to
// the field's own converter. Each routine clears or zeroes its destination before checking result,
// then returns at once if result has already failed. StructFields walks a struct's fields in
// descriptor order and recurses through ToNative. When the caller gives up the input, it holds
// back up to four large BindingProperty members so that one of them can take its tree after every
// other read of the input is done.
const char* KindName(const BindingProperty& input) noexcept {
    return BindingPropertyKindName(input.Kind());
}

// Used for an Empty input, so a missing value and an absent required one report the same message.
void FailRequired(BindingResult& result, std::string_view name) {
    result.Fail(FormatToString(Message::kRequired, name));
}

// ---- enums

void StoreEnum(void* out, size_t storageSize, int64_t value) noexcept {
    // memcpy lets out be unaligned. The value is truncated to the storage width: 300 stored in 1
    // byte becomes 44. A size other than 1, 2, 4 or 8 writes nothing, not even the initial zero.
    switch (storageSize) {
        case 1: {
            const auto narrow = static_cast<int8_t>(value);
            std::memcpy(out, &narrow, sizeof(narrow));
            break;
        }
        case 2: {
            const auto narrow = static_cast<int16_t>(value);
            std::memcpy(out, &narrow, sizeof(narrow));
            break;
        }
        case 4: {
            const auto narrow = static_cast<int32_t>(value);
            std::memcpy(out, &narrow, sizeof(narrow));
            break;
        }
        case 8: {
            // Sign-extended from the enumerator's 32 bits.
            const int64_t wide = static_cast<int32_t>(value);
            std::memcpy(out, &wide, sizeof(wide));
            break;
        }
        default:
            break;
    }
}

// A null descriptor finds no enumerator, so store() in ToNativeEnum rejects every number for an
// unregistered enum.
const BindingEnumerator* EnumeratorWithValue(const BindingTypeDescriptor* descriptor,
                                             int64_t value) noexcept {
    return descriptor == nullptr ? nullptr : descriptor->FindEnumeratorByValue(value);
}

// Only a name for messages; "enum" stands in when the type is unregistered.
const char* EnumName(const BindingTypeDescriptor* descriptor) noexcept {
    return descriptor == nullptr ? "enum" : descriptor->name.c_str();
}

// ---- a destination of a known native type

template <typename T>
void TypedToNative(BindingResult& result, void* destination, const BindingProperty& input,
                   std::string_view name, const BindingNativeContext& context) {
    // The cast is correct only because VisitBuiltInField picked T from the same field that
    // describes destination.
    BindingNative<T>::ToNative(result, *static_cast<T*>(destination), input, name, context);
}

}  // namespace

// ------------------------------------------------------------- scalars
void ToNativeString(BindingResult& result, std::string& out, const BindingProperty& input,
                    std::string_view name, const BindingRegistry* registry) {
    // Cleared before the failure check, so a failed or skipped conversion leaves an empty string.
    out.clear();
    if (result.Failed()) return;
    switch (input.Kind()) {
        case Kind::String:
            out.assign(input.AsString());
            return;
        case Kind::Enum: {
            const BindingEnumValue value = input.AsEnum();
            // A null registry and an unknown (typeHash, number) pair fail the same way, and the
            // message names the number.
            const char* const enumerator =
                registry == nullptr ? nullptr : registry->FindEnumeratorName(value.typeHash, value.number);
            if (enumerator == nullptr) {
                result.Fail(FormatToString(Message::kNoEnumeratorName, value.number, name));
                return;
            }
            out.assign(enumerator);
            return;
        }
        case Kind::Empty:
            FailRequired(result, name);
            return;
        default:
            result.Fail(FormatToString(Message::kNotAString, name));
            return;
    }
}


void ToNativeObject(BindingResult& result, BindingProperty& out, const BindingProperty& input) {
    out.Clear();
    if (result.Failed()) return;
    out = input;
}

void ToNativeObjectFrom(BindingResult& result, BindingProperty& out, BindingProperty& input) {
    out.Clear();
    if (result.Failed()) return;
    if (input.IsRoot()) {
        // Root to root swaps the trees with their arenas: nothing is copied.
        out = std::move(input);
    } else {
        // A child input is copied and stays as it was, exactly as in ToNativeObject.
        out = input;
    }
}

void ToNativeEnum(BindingResult& result, void* out, size_t storageSize, const BindingProperty& input,
                  std::string_view name, const BindingTypeDescriptor* descriptor) {
    // Zeroed first, so every failure below leaves 0 in the destination.
    StoreEnum(out, storageSize, 0);
    if (result.Failed()) return;
    // Takes auto so the message shows the input as it came: a signed or unsigned number, or the
    // text.
    const auto notAnEnumerator = [&](auto shown) {
        result.Fail(FormatToString(Message::kNotAnEnumerator, shown, EnumName(descriptor), name));
    };
    // Writes only a value that some enumerator of descriptor has; on false the destination keeps
    // its zero.
    const auto store = [&](int64_t number) {
        if (EnumeratorWithValue(descriptor, number) == nullptr) return false;
        StoreEnum(out, storageSize, number);
        return true;
    };
    switch (input.Kind()) {
        case Kind::Signed:
            if (!store(input.AsSigned())) notAnEnumerator(input.AsSigned());
            return;
        case Kind::Unsigned: {
            const uint64_t number = input.AsUnsigned();
            // Above every int32 enumerator value, and not to be wrapped into one.
            const bool stored = number <= static_cast<uint64_t>(INT64_MAX) &&
                                store(static_cast<int64_t>(number));
            // Example: 18446744073709551615 fails the range test and is reported as that unsigned
            // number, not wrapped to -1.
            if (!stored) notAnEnumerator(number);
            return;
        }
        case Kind::Enum:
            if (!store(input.AsEnum().number)) notAnEnumerator(input.AsEnum().number);
            return;
        case Kind::String: {
            const std::string_view text = input.AsString();
            // A name match wins first. Otherwise the text is parsed as a signed number within
            // int32 range and must still equal an enumerator's value: "5000000000" fails the
            // parse, and "7" fails unless some enumerator has the value 7.
            if (descriptor != nullptr) {
                if (const BindingEnumerator* named = descriptor->FindEnumerator(text)) {
                    StoreEnum(out, storageSize, named->value);
                    return;
                }
            }
            int64_t number = 0;
            const ParseOutcome outcome = ParseSigned(text, INT32_MIN, INT32_MAX, number);
            if (outcome != ParseOutcome::Parsed || !store(number)) notAnEnumerator(text);
            return;
        }
        case Kind::Empty:
            FailRequired(result, name);
            return;
        default:
            // Any other kind, such as a boolean or a container, is a type error that names the
            // kind received.
            result.Fail(FormatToString(Message::kEnumInvalidType, name, KindName(input)));
            return;
    }
}

namespace {

// Whether ToNative fills field with ToNativeObject: its native member is a
// BindingProperty itself.
bool IsPropertyField(const BindingFieldDescriptor& field) noexcept {
    return field.type.kind == BindingTypeKind::Object && !field.optional && BuiltInHandles<BindingProperty>(field);
}

// Whether BindingProperty::TakeMember would count member among the others
// that keep a member from being taken; such a member is the one worth
// taking.
bool IsLargeMember(const BindingProperty& member) noexcept {
    switch (member.Kind()) {
        case Kind::Blob:
        case Kind::Collection:
        case Kind::Structure:
            return true;
        case Kind::String:
            return member.Size() > BindingProperty::kTakeMemberOtherText;
        default:
            return false;
    }
}

// A BindingProperty field whose member waits until the other fields are
// converted.
struct DeferredField {
    const BindingFieldDescriptor* field;
    const BindingProperty* member;
};

// ToNativeStruct's walk; owned is input when the caller gives it up, else
// null.
void StructFields(BindingResult& result, void* out, const BindingProperty& input, std::string_view name,
                  const BindingTypeDescriptor* descriptor, BindingProperty* owned) {
    if (result.Failed()) return;
    if (descriptor == nullptr) {
        result.Fail(FormatToString(Message::kUnregisteredStructure, name));
        return;
    }
    if (!input.Is(Kind::Structure)) {
        result.Fail(FormatToString(Message::kNotAStructure, name, descriptor->name));
        return;
    }
    auto* const base = static_cast<unsigned char*>(out);
    // A member may be taken only once nothing reads input any more, so the
    // fields that might take one come last; a record has few of them.
    constexpr size_t kDeferredFields = 4;
    DeferredField deferred[kDeferredFields];
    size_t deferredCount = 0;
    // Fields go in registration order, and each looks up the input member of its own name.
    for (const BindingFieldDescriptor& field : descriptor->fields) {
        const BindingProperty& member = input.Get(field.name);
        // An Empty member of a field that is not required leaves the native member untouched, with
        // no failure.
        if (member.Is(Kind::Empty)) {
            if ((field.flags & BindingFieldFlag::kRequired) != 0) {
                result.Fail(FormatToString(Message::kMissingRequiredField, name, descriptor->name, field.name));
            }
        } else if (owned != nullptr && deferredCount < kDeferredFields && IsLargeMember(member) &&
                   IsPropertyField(field)) {
            deferred[deferredCount++] = {&field, &member};
        } else {
            ToNative(result, base + field.offset, member, field.name, field);
        }
        // The first failure stops the walk, so deferred fields stay unfilled; the header says
        // callers discard a partly filled record.
        if (result.Failed()) return;
    }
    if (deferredCount == 0) return;
    // Only one large member can be taken (TakeMember refuses a root with two),
    // so the take is tried only when every deferred field reads the same
    // member: the others copy it first, the last takes it.
    bool sameMember = true;
    // Example: fields a and b both read member X, so copies = 1: a copies X and b tries to take
    // it. If a reads X and b reads Y, copies = 2, both copy, and the walk returns before any take.
    for (size_t index = 1; index < deferredCount; ++index) {
        sameMember = sameMember && deferred[index].member == deferred[0].member;
    }
    const size_t copies = sameMember ? deferredCount - 1 : deferredCount;
    for (size_t index = 0; index < copies; ++index) {
        const DeferredField& entry = deferred[index];
        ToNativeObject(result, *static_cast<BindingProperty*>(static_cast<void*>(base + entry.field->offset)),
                       *entry.member);
    }
    if (copies == deferredCount) return;
    const DeferredField& last = deferred[deferredCount - 1];
    auto& target = *static_cast<BindingProperty*>(static_cast<void*>(base + last.field->offset));
    // TakeMember may refuse, for instance when input is not a root or has other large members. The
    // copy fallback then makes sure the field still gets its value.
    if (!target.TakeMember(*owned, last.field->name)) ToNativeObject(result, target, *last.member);
}

}  // namespace

void ToNativeStruct(BindingResult& result, void* out, const BindingProperty& input,
                    std::string_view name, const BindingTypeDescriptor* descriptor) {
    // With no owner nothing is deferred, so every field copies and input is only read.
    StructFields(result, out, input, name, descriptor, nullptr);
}

void ToNativeStructFrom(BindingResult& result, void* out, BindingProperty& input, std::string_view name,
                        const BindingTypeDescriptor* descriptor) {
    // input is passed both as the source and as the owner. StructFields takes from it only after
    // its last read.
    StructFields(result, out, input, name, descriptor, &input);
}

// -------------------------------------------------------------- dispatch

void ToNative(BindingResult& result, void* destination, const BindingProperty& input,
              std::string_view name, const BindingFieldDescriptor& field) {
    const BindingTypeKind kind = field.type.kind;
    // Lets typed converters reach the field's registry and type descriptor, for example for
    // enumerator names.
    const BindingNativeContext context{field.registry, field.type.descriptor};
    bool handled = false;
    switch (kind) {
        case BindingTypeKind::Enum:
            // Without a descriptor the storage size is unknown; the typed
            // converter knows it.
            if (field.optional || field.type.descriptor == nullptr) break;
            ToNativeEnum(result, destination, field.type.descriptor->size, input, name,
                         field.type.descriptor);
            handled = true;
            break;
        case BindingTypeKind::Struct:
            // Optional structs are left to the field's converter.
            if (field.optional) break;
            ToNativeStruct(result, destination, input, name, field.type.descriptor);
            handled = true;
            break;
        default:
            // handled is VisitBuiltInField's result, false when the field's native type is not one
            // it lists; the lambda then never runs.
            handled = VisitBuiltInField(field, [&]<typename T>(NativeKindTag<T>) {
                TypedToNative<T>(result, destination, input, name, context);
            });
            break;
    }
    // Optional members, callbacks, containers of structs, enums or
    // containers, and members of another native type than their kind's own.
    if (!handled && field.converter != nullptr) {
        field.converter->ToNative(result, destination, input, name, field);
    }
}

}  // namespace Korvo
