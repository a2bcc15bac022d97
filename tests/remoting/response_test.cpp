// Content type classification, and response records written from call
// results and released through their own release field.
#include "sdk/remoting/response.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/binding/host_value_conversion.h"
#include "sdk/binding/host_value_slab.h"
#include "tests/remoting/transport_test_host.h"
#include "tests/support/allocation_budget.h"

namespace Korvo {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using Testing::HostReply;
using Testing::ReadAndRelease;

// Matching ignores case and accepts trailing parameters after a type. A leading space, a truncated
// name, a null pointer or a text/ type all give Other.
TEST(ClassifyContentTypeTest, PrefixesIgnoringCase) {
    struct Case {
        const char* text;
        ContentTypeCode code;
    };
    const Case cases[] = {
        {"application/json", ContentTypeCode::Json},
        {"APPLICATION/JSON", ContentTypeCode::Json},
        {"application/json; charset=utf-8", ContentTypeCode::Json},
        {"application/vnd.api+json", ContentTypeCode::Json},
        {"application/x-yaml", ContentTypeCode::Yaml},
        {"Application/X-Yaml; x", ContentTypeCode::Yaml},
        {"application/x-msgpack", ContentTypeCode::MessagePack},
        {"application/x-msgpack-ext", ContentTypeCode::MessagePack},
        {"application/jso", ContentTypeCode::Other},
        {"text/x-yaml", ContentTypeCode::Other},
        {"text/plain", ContentTypeCode::Other},
        {" application/json", ContentTypeCode::Other},
        {"", ContentTypeCode::Other},
        {nullptr, ContentTypeCode::Other},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(ClassifyContentType(test.text), test.code) << (test.text ? test.text : "(null)");
    }
}

// WriteResponse leaves release unset, so the helper sets it before ReadAndRelease reads the record
// and frees it through that field.
HostReply Write(CallResult& result) {
    HostResponseRecord response{};
    EXPECT_TRUE(WriteResponse(response, result, nullptr));
    response.release = &ReleaseResponse;
    return ReadAndRelease(response);
}

// A failed result still writes a status, the shared empty text rather than a heap copy, and a null
// value.
TEST(WriteResponseTest, HandlerErrorCarriesMessageStatusAndEmptyText) {
    CallResult result;
    result.Fail("Valid fields required: state, updatedBy");
    result.settings.status = 400;
    const HostReply reply = Write(result);
    EXPECT_TRUE(reply.error);
    EXPECT_EQ(reply.errorMessage, "Valid fields required: state, updatedBy");
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.textPointer, EmptyResponseText());
    EXPECT_TRUE(reply.headers.empty());
    EXPECT_EQ(reply.json, "null");
    EXPECT_TRUE(reply.zeroAfterRelease);
}

TEST(WriteResponseTest, SuccessWithoutStatusHasStatusZero) {
    CallResult result;
    result.Value().Member("a") = 1;
    const HostReply reply = Write(result);
    EXPECT_FALSE(reply.error);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(reply.json, R"({"a":1})");
}

// Codes 1 to 3 pass through, and 0 stays 0. Anything larger, such as 4 or 0xFFFFFFFF, is written
// as 0.
TEST(WriteResponseTest, ContentCodesOutsideOneToThreeBecomeZero) {
    for (uint32_t code : {0u, 1u, 2u, 3u, 4u, 7u, 0xFFFFFFFFu}) {
        CallResult result;
        result.settings.contentCode = code;
        EXPECT_EQ(Write(result).contentCode, code <= 3 ? code : 0u) << code;
    }
}

// Headers keep their order, repeats and empty values, so the written array matches the settings
// one for one.
TEST(WriteResponseTest, TextAndHeadersAreHeapCopiesInOrder) {
    CallResult result;
    result.settings.contentFlag = true;
    result.settings.text = "Accepted";
    result.settings.headers = {{"B", "2"}, {"A", ""}, {"B", "3"}};
    const HostReply reply = Write(result);
    EXPECT_EQ(reply.contentFlag, 1);
    EXPECT_EQ(reply.text, "Accepted");
    EXPECT_THAT(reply.headers, ElementsAre(Pair("B", "2"), Pair("A", ""), Pair("B", "3")));
}

// Release must accept a zeroed record and a null pointer. After a real release the record is all
// zero again, which is why the second release finds nothing to free.
TEST(ReleaseResponseTest, ZeroedRecordAndSecondReleaseDoNothing) {
    HostResponseRecord response{};
    ReleaseResponse(&response);
    ReleaseResponse(nullptr);

    CallResult result;
    result.settings.text = "t";
    ASSERT_TRUE(WriteResponse(response, result, nullptr));
    ReleaseResponse(&response);
    ReleaseResponse(&response);
    static const HostResponseRecord kZero{};
    EXPECT_EQ(std::memcmp(&response, &kZero, sizeof(response)), 0);
}

TEST(ReleaseResponseTest, StaticTextsAreNeverFreed) {
    // A free of a static text would fail loudly in the sanitizer build.
    HostResponseRecord response{};
    WriteErrorResponse(response, "gone", 404);
    response.text = const_cast<char*>(EmptyResponseText());
    ReleaseResponse(&response);
    response.error = 1;
    response.errorMessage = const_cast<char*>(OutOfMemoryResponseText());
    response.text = const_cast<char*>(EmptyResponseText());
    ReleaseResponse(&response);
}

// WriteErrorResponse sets the release field itself, unlike WriteResponse, so the record can be
// freed through it at once.
TEST(WriteErrorResponseTest, LeavesEveryOtherFieldZero) {
    HostResponseRecord response{};
    WriteErrorResponse(response, "Invalid function", 404);
    EXPECT_EQ(response.error, 1);
    EXPECT_STREQ(response.errorMessage, "Invalid function");
    EXPECT_EQ(KORVO_PACKED(response.status), 404u);
    EXPECT_EQ(KORVO_PACKED(response.text), nullptr);
    EXPECT_EQ(KORVO_PACKED(response.headers), nullptr);
    EXPECT_EQ(KORVO_PACKED(response.release), &ReleaseResponse);
    ReleaseResponse(&response);
}

// The budget rises from zero allocations until the write succeeds. Each partial record goes
// through ReleaseResponse, so any allocation that release does not reach would remain behind.
TEST(WriteResponseTest, RunningOutOfMemoryLeavesOnlyWhatReleaseFrees) {
    CallResult result;
    result.Value().Member("list").Append() = "x";
    result.settings.text = "text";
    result.settings.headers = {{"A", "1"}, {"B", "2"}};
    bool written = false;
    int failures = 0;
    for (int allowed = 0; !written && allowed < 64; ++allowed) {
        HostResponseRecord response{};
        {
            Testing::AllocationBudget limit(allowed);
            written = WriteResponse(response, result, nullptr);
        }
        if (!written) ++failures;
        // Whatever was written is freed here; the sanitizer build reports
        // anything left behind.
        ReleaseResponse(&response);
    }
    EXPECT_TRUE(written);
    // The value's parts, the text, and each header's array, names and values.
    EXPECT_GE(failures, 8);
}

// A handler's value written through a detachable slab goes to the response
// whole and comes back through the response's release, whichever release
// function the caller reaches for; a tree the slab cannot hand over is
// copied to the heap instead. The sanitizer build reports a chunk left
// behind or freed twice.
TEST(WriteResponseTest, ASlabValueIsHandedOverWholeAndReleasedWithTheResponse) {
    BindingProperty value;
    value.Member("state") = "muted";
    value.Member("list").Append() = std::string(5000, 'x');
    value.Member("list").Append() = 7;

    // AStrayBlock puts an allocation ahead of the root in the slab, so the slab can no longer be
    // handed over whole and the value is copied to the heap.
    enum class Before { Nothing, AStrayBlock };
    struct Case {
        const char* name;
        BindingProperty source;
        Before before;
        bool inSlab;
    };
    const Case cases[] = {
        {"a tree", value, Before::Nothing, true},
        {"a scalar", BindingProperty(5), Before::Nothing, true},
        {"a block before the root", value, Before::AStrayBlock, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool throughPointer : {false, true}) {
            CallResult result;
            result.settings.text = "t";
            {
                HostValueSlab slab(HostValueSlab::Mode::Detachable);
                if (c.before == Before::AStrayBlock) {
                    ASSERT_NE(slab.Allocate(16, 8), nullptr);
                }
                HostValueWriter writer(nullptr, &slab);
                HostValue written{};
                const bool complete = writer.WriteProperty(written, c.source);
                // The slab goes out of scope right after this call, so only a value handed to the
                // result survives into the response.
                CompleteHostValue(result, writer, written, slab, complete);
            }
            ASSERT_TRUE(result.HasHostValue());
            EXPECT_EQ(result.HostValueInSlab(), c.inSlab);
            HostResponseRecord response{};
            response.release = &ReleaseResponse;
            ASSERT_TRUE(WriteResponse(response, result, nullptr));
            // Only a value handed over whole switches the release field to the slab's release; a
            // heap copy keeps ReleaseResponse.
            EXPECT_EQ(KORVO_PACKED(response.release) == &ReleaseSlabResponse, c.inSlab);
            BindingProperty back;
            HostValueResult error{};
            ASSERT_TRUE(ToProperty(error, back, response.result, "result", nullptr));
            EXPECT_EQ(back, c.source);
            // Both paths must free the slab value and zero the record, whichever function the
            // caller holds.
            if (throughPointer) {
                KORVO_PACKED(response.release)(&response);
            } else {
                ReleaseResponse(&response);
            }
            static const HostResponseRecord kZero{};
            EXPECT_EQ(std::memcmp(&response, &kZero, sizeof(response)), 0);
        }
    }
}

// The slab value is handed over before WriteResponse allocates text and headers. A failure there
// leaves it in the result, the error answer replaces the record, and the release through the field
// must still free everything.
TEST(WriteResponseTest, ASlabValueSurvivesRunningOutOfMemoryAfterIt) {
    BindingProperty value;
    value.Member("list").Append() = std::string(3000, 'y');
    bool written = false;
    int failures = 0;
    for (int allowed = 0; !written && allowed < 32; ++allowed) {
        CallResult result;
        result.settings.text = "text";
        result.settings.headers = {{"A", "1"}};
        HostResponseRecord response{};
        response.release = &ReleaseResponse;
        {
            Testing::AllocationBudget limit(allowed);
            HostValueSlab slab(HostValueSlab::Mode::Detachable);
            HostValueWriter writer(nullptr, &slab);
            HostValue tree{};
            const bool complete = writer.WriteProperty(tree, value);
            CompleteHostValue(result, writer, tree, slab, complete);
            written = WriteResponse(response, result, nullptr);
        }
        if (!written) {
            ++failures;
            // What the transport does then: the error answer replaces it.
            WriteErrorResponse(response, "out of memory", 500);
        }
        KORVO_PACKED(response.release)(&response);
    }
    EXPECT_TRUE(written);
    EXPECT_GE(failures, 3);
}

}  // namespace
}  // namespace Korvo
