// sdk/remoting/response.cpp - content types and the response record.
#include "sdk/remoting/response.h"

#include <cstring>

#include "sdk/binding/host_value_conversion.h"
#include "sdk/binding/host_value_slab.h"
#include "sdk/diagnostics/ascii.h"
#include "sdk/allocation/allocation.h"

namespace Korvo {

namespace {

// Writable storage because the record's fields are char*; nobody writes
// through them.
char gEmptyText[1] = "";
char gOutOfMemoryText[] = "Out of memory";

struct KnownContentType {
    std::string_view prefix;
    ContentTypeCode code;
};

// In the order they are tested: the MessagePack prefix also covers its
// "-ext" variant.
constexpr KnownContentType kKnownContentTypes[] = {
    {"application/x-msgpack", ContentTypeCode::MessagePack},
    {"application/json", ContentTypeCode::Json},
    {"application/vnd.api+json", ContentTypeCode::Json},
    {"application/x-yaml", ContentTypeCode::Yaml},
};

// The test is by address, not by content, so a heap copy that happens to read "Out of memory" is
// still freed.
bool IsStaticText(const char* text) noexcept { return text == gEmptyText || text == gOutOfMemoryText; }

// Adds heap copies of the settings' headers to response; returns false when memory runs out, and
// with no headers it leaves headers null and headerCount zero.
bool WriteHeaders(HostResponseRecord& response, const ResponseSettings& settings) noexcept {
    const size_t count = settings.headers.size();
    if (count == 0) return true;
    // headerCount is a uint32_t, and count times the entry size must not wrap before the
    // allocation.
    if (count > UINT32_MAX || count > SIZE_MAX / sizeof(HostHeaderEntry)) return false;
    auto* entries = static_cast<HostHeaderEntry*>(Memory::Allocate(count * sizeof(HostHeaderEntry)));
    if (entries == nullptr) return false;
    // Zeroing gives every entry not yet reached null name and value pointers instead of leftover
    // bytes.
    std::memset(entries, 0, count * sizeof(HostHeaderEntry));
    // Published before it is filled, so a failure halfway leaves every copy
    // made so far for ReleaseResponse.
    response.headers = entries;
    response.headerCount = static_cast<uint32_t>(count);
    for (size_t index = 0; index < count; ++index) {
        const auto& [name, value] = settings.headers[index];
        entries[index].name = Memory::DuplicateText(name);
        entries[index].value = Memory::DuplicateText(value);
        // Stops at the first copy that fails; any copy already made in this entry or earlier ones
        // stays for ReleaseResponse.
        if (entries[index].name == nullptr || entries[index].value == nullptr) return false;
    }
    return true;
}

}  // namespace

// Null and any text that starts with none of the table's prefixes give Other; the first prefix
// that matches wins, so "APPLICATION/JSON; charset=utf-8" gives Json and
// "application/x-msgpack-ext" gives MessagePack.
ContentTypeCode ClassifyContentType(const char* contentType) noexcept {
    if (contentType == nullptr) return ContentTypeCode::Other;
    for (const KnownContentType& known : kKnownContentTypes) {
        if (Ascii::StartsWithIgnoringCase(contentType, known.prefix)) return known.code;
    }
    return ContentTypeCode::Other;
}

const char* EmptyResponseText() noexcept { return gEmptyText; }
const char* OutOfMemoryResponseText() noexcept { return gOutOfMemoryText; }

// Slab values go back through ReleaseTree and are reset here; other values go to FreeHostValue.
void CallResult::DropHostValue() noexcept {
    if (hostValueInSlab_) {
        HostValueSlab::ReleaseTree(hostValue_);
        hostValue_ = HostValue{};
        hostValueInSlab_ = false;
    } else {
        FreeHostValue(&hostValue_);
    }
}

// The earlier value is dropped first, so replacing a value does not leak it.
void CallResult::SetHostValue(HostValue value, bool inSlab) noexcept {
    DropHostValue();
    hostValue_ = value;
    hostValueInSlab_ = inSlab;
    hostValueState_ = HostValueState::Written;
}

void CallResult::SetHostValueOutOfMemory() noexcept {
    DropHostValue();
    hostValueState_ = HostValueState::OutOfMemory;
}

// Resetting the state and the slab flag means the destructor's DropHostValue no longer reaches the
// handed-over blocks.
HostValue CallResult::TakeHostValue() noexcept {
    const HostValue value = hostValue_;
    hostValue_ = HostValue{};
    hostValueInSlab_ = false;
    hostValueState_ = HostValueState::None;
    return value;
}

void CompleteHostValue(CallResult& result, const HostValueWriter& writer, HostValue& written, HostValueSlab& slab,
                       bool complete) {
    // An incomplete write is either an out-of-memory failure or a failure carrying the writer's
    // message.
    if (!complete) {
        written = HostValue{};  // its blocks go with the slab
        if (writer.OutOfMemory()) {
            result.SetHostValueOutOfMemory();
        } else {
            result.Fail(writer.Message());
        }
        return;
    }
    // When the slab hands its chunks over, the value is stored with inSlab true, so WriteResponse
    // later sets ReleaseSlabResponse.
    if (slab.Detach(written)) {
        result.SetHostValue(written, true);
        written = HostValue{};
        return;
    }
    // Not written root first: copied into heap blocks, which the slab's
    // going does not touch.
    BindingProperty copy;
    HostValueResult error{};
    HostValue heap{};
    // The slab-backed tree is read into a property and rebuilt in heap blocks; if ToProperty
    // fails, ToHostValue is not tried.
    const bool copied = ToProperty(error, copy, written, "result", nullptr) && ToHostValue(heap, copy, nullptr);
    written = HostValue{};
    if (copied) {
        result.SetHostValue(heap);
    } else {
        // The conversion's message is dropped; the call is reported as out of memory.
        Memory::Free(error.message);
        result.SetHostValueOutOfMemory();
    }
}

// The value or error is written first, then the settings, then the headers; each early false
// leaves what was written for release.
bool WriteResponse(HostResponseRecord& response, CallResult& result, const BindingRegistry* registry) noexcept {
    const ResponseSettings& settings = result.settings;
    if (result.Failed()) {
        // The error flag is set before the copy is checked, so the record is marked failed either
        // way.
        response.errorMessage = Memory::DuplicateText(result.ErrorMessage());
        response.error = 1;
        if (response.errorMessage == nullptr) return false;
    } else if (result.HostValueOutOfMemory()) {
        return false;
    } else if (result.HasHostValue()) {
        // Only a slab's value changes release; otherwise the field keeps whatever the caller put
        // there.
        if (result.HostValueInSlab()) response.release = &ReleaseSlabResponse;
        response.result = result.TakeHostValue();
    } else if (!ToHostValue(response.result, result.Value(), registry)) {
        return false;
    }
    response.contentFlag = settings.contentFlag ? 1 : 0;
    // Codes the host does not know collapse to Other; for example a contentCode of 7 is sent as
    // KORVO_CONTENT_OTHER.
    response.contentCode =
        KorvoContentCodeIsValid(settings.contentCode) ? settings.contentCode : uint32_t{KORVO_CONTENT_OTHER};
    response.status = settings.status;
    if (settings.text.empty()) {
        response.text = gEmptyText;
    } else {
        response.text = Memory::DuplicateText(settings.text);
        if (response.text == nullptr) return false;
    }
    return WriteHeaders(response, settings);
}

void WriteErrorResponse(HostResponseRecord& response, std::string_view message, uint32_t status) noexcept {
    // Releasing first frees anything a failed WriteResponse left, and it zeroes the record,
    // including a slab release function.
    ReleaseResponse(&response);
    response.release = &ReleaseResponse;
    response.error = 1;
    response.errorMessage = Memory::DuplicateText(message);
    // The static message is one that IsStaticText keeps ReleaseResponseParts from freeing.
    if (response.errorMessage == nullptr) response.errorMessage = gOutOfMemoryText;
    response.status = status;
}

namespace {

// Everything but the value.
void ReleaseResponseParts(HostResponseRecord* response) noexcept {
    // errorMessage is read only when error is set, so the field counts as owned only on a failure
    // record.
    if (response->error != 0 && !IsStaticText(response->errorMessage)) Memory::Free(response->errorMessage);
    if (response->text != nullptr && !IsStaticText(response->text)) Memory::Free(response->text);
    if (response->headers != nullptr) {
        for (uint32_t index = 0; index < response->headerCount; ++index) {
            Memory::Free(const_cast<char*>(response->headers[index].name));
            Memory::Free(const_cast<char*>(response->headers[index].value));
        }
        Memory::Free(response->headers);
    }
    // Zeroing leaves null pointers and a zero count, so a second release frees nothing twice.
    std::memset(static_cast<void*>(response), 0, sizeof(HostResponseRecord));
}

}  // namespace

void KORVO_CDECL ReleaseResponse(HostResponseRecord* response) noexcept {
    if (response == nullptr) return;
    // A record marked with the slab release function must give its value back to the slab instead
    // of freeing it.
    if (response->release == &ReleaseSlabResponse) {
        ReleaseSlabResponse(response);
        return;
    }
    FreeHostValue(&response->result);
    ReleaseResponseParts(response);
}

void KORVO_CDECL ReleaseSlabResponse(HostResponseRecord* response) noexcept {
    if (response == nullptr) return;
    HostValueSlab::ReleaseTree(response->result);
    std::memset(static_cast<void*>(&response->result), 0, sizeof(HostValue));
    ReleaseResponseParts(response);
}

}  // namespace Korvo
