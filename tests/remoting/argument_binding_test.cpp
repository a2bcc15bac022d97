// Argument binding through the function callback: what each source binds,
// and one table of every binding message with the request that produces it.
#include "sdk/remoting/argument_binding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sdk/allocation/allocation.h"
#include "sdk/binding/record_builder.h"
#include "sdk/remoting/transport.h"
#include "tests/remoting/transport_test_host.h"

namespace Korvo {
namespace {

using Host::OwnedHostValue;
using Testing::CallFunction;
using Testing::HostCall;
using Testing::HostReply;

// Record bound from the body or from a host object; a field the source leaves out keeps its
// default, so a body with only a name echoes count 0.
struct Item {
    std::string name;
    int32_t count = 0;
};

// Bind overwrites whatever method a case sets with this value, so cases never need to give one.
constexpr uint32_t kPost = KORVO_METHOD_POST;

// POST /bind/{feature}: feature (path), verbose (bool), filter (object),
// ids (vector), count (int32), token (header), item (body). The handler
// answers with what it received, leaving out feature and absent optionals.
class ArgumentBindingTest : public ::testing::Test {
protected:
    // Item is registered before the route whose handler takes std::optional<Item>. The descriptor
    // is built only after both routes exist, so the lookups by function name find them.
    ArgumentBindingTest() {
        RegisterRecord<Item>(transport_, "Item").Field("name", &Item::name).Field("count", &Item::count);
        // The lambda's parameters follow the order of the Argument calls below. An unnamed host
        // entry takes the next position after the path parameter: the first one binds verbose, and
        // a seventh runs past the last argument.
        transport_
            .RegisterRoute(HttpMethod::Post, "/bind/{feature}",
                           [](std::string, bool verbose, BindingProperty filter,
                              std::optional<std::vector<int32_t>> ids, std::optional<int32_t> count,
                              std::optional<std::string> token,
                              std::optional<Item> item) -> HandlerResult<BindingProperty> {
                               // The answer is built member by member, but the expected texts list
                               // members by name. For example, verbose is set first yet always
                               // appears last.
                               BindingProperty seen;
                               seen.Member("verbose") = verbose;
                               // An Empty filter means nothing bound it. ?filter= binds an empty
                               // object instead, which is echoed as {}.
                               if (!filter.Is(BindingPropertyKind::Empty)) seen.Member("filter") = filter;
                               if (ids) {
                                   BindingProperty& list = seen.Member("ids");
                                   // Marking the list as a collection first makes ?ids= answer []
                                   // even though the loop appends nothing.
                                   list.SetCollection();
                                   for (int32_t id : *ids) list.Append() = id;
                               }
                               // The optionals appear only when bound, so an expected text without
                               // count, token or item proves that nothing reached them.
                               if (count) seen.Member("count") = *count;
                               if (token) seen.Member("token") = std::string_view(*token);
                               // Both item fields are always echoed, so a default that the source
                               // never set shows up in the answer.
                               if (item) {
                                   seen.Member("item").Member("name") = std::string_view(item->name);
                                   seen.Member("item").Member("count") = item->count;
                               }
                               return seen;
                           })
            .PathArgument("feature")
            .AnyArgument("verbose")
            .AnyArgument("filter")
            .AnyArgument("ids")
            .AnyArgument("count")
            .HeaderArgument("token")
            .BodyArgument("item");
        // A route with one string argument and no body argument;
        // RouteWithoutBodyArgumentIgnoresTheBody sends it a body of a type the bind route rejects.
        transport_.RegisterRoute(HttpMethod::Post, "/plain", [](std::string) -> HandlerResult<int> { return 1; });
        descriptor_ = transport_.BuildApiDescriptor();
    }

    // The record lookup is dereferenced unchecked, so Bind relies on the constructor's route
    // existing under this generated name.
    HostReply Bind(HostCall call) {
        call.method = kPost;
        return CallFunction(*Testing::FindFunctionRecord(descriptor_, "PostBindByFeature"), call);
    }
    // The handler's answer, or the failure message.
    std::string Seen(HostCall call) {
        // The "error: " prefix keeps a failure from ever equalling an expected JSON text.
        const HostReply reply = Bind(std::move(call));
        return reply.error ? "error: " + reply.errorMessage : reply.json;
    }

    HttpBaseTransport transport_;
    HostApiDescriptor descriptor_{};
};

// A bare or empty bool value means true. Dotted segments build objects, and numeric segments build
// arrays. A whole value is read as JSON, MessagePack or YAML when it parses, and otherwise stays
// text. Index segments read 0x as hexadecimal and a leading 0 as octal: ids.010 is index 8, hence
// nine elements. ids.0 and ids.00 name the same index, and the later one wins. In filter..0, the
// empty member becomes a collection, replacing the "3" bound just before.
TEST_F(ArgumentBindingTest, QueryValuesBindByArgumentKind) {
    struct Case {
        const char* path;
        const char* seen;
    };
    const Case cases[] = {
        {"/bind/f", R"({"verbose":false})"},
        {"/bind/f?verbose", R"({"verbose":true})"},
        {"/bind/f?verbose=", R"({"verbose":true})"},
        {"/bind/f?verbose=false", R"({"verbose":false})"},
        {"/bind/f?filter.names.0=a&filter.names.1=b", R"({"filter":{"names":["a","b"]},"verbose":false})"},
        {"/bind/f?filter.x1=3", R"({"filter":{"x1":"3"},"verbose":false})"},
        {"/bind/f?filter.=3&filter..0=4", R"({"filter":{"":["4"]},"verbose":false})"},
        {"/bind/f?filter=abc", R"({"filter":"abc","verbose":false})"},
        {"/bind/f?filter=%7B%22a%22:1%7D", R"({"filter":{"a":1},"verbose":false})"},
        {"/bind/f?filter=%92%01%02", R"({"filter":[1,2],"verbose":false})"},
        {"/bind/f?filter=", R"({"filter":{},"verbose":false})"},
        {"/bind/f?ids=", R"({"ids":[],"verbose":false})"},
        {"/bind/f?ids=[1,2]", R"({"ids":[1,2],"verbose":false})"},
        {"/bind/f?ids=---%0A-%201", R"({"ids":[1],"verbose":false})"},
        {"/bind/f?ids.0x3=1", R"({"ids":[0,0,0,1],"verbose":false})"},
        {"/bind/f?ids.010=1", R"({"ids":[0,0,0,0,0,0,0,0,1],"verbose":false})"},
        {"/bind/f?ids.0=5&ids.00=6", R"({"ids":[6],"verbose":false})"},
        {"/bind/f?count=0x10", R"({"count":16,"verbose":false})"},
    };
    for (const Case& test : cases) EXPECT_EQ(Seen({.path = test.path}), test.seen) << test.path;
}

// 0x10 is index 16, so fifteen... rather, sixteen zeros fill indexes 0 to 15 before the 1 at index
// 16.
TEST_F(ArgumentBindingTest, IndexFillsTheCollectionUpToIt) {
    const HostReply reply = Bind({.path = "/bind/f?ids.0x10=1"});
    EXPECT_EQ(reply.json, R"({"ids":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1],"verbose":false})");
}

// A name that differs only in case is dropped silently, not reported. A repeated header keeps its
// last value. Entries with a null name or value are skipped. count, declared AnyArgument, also
// binds from a header.
TEST_F(ArgumentBindingTest, HeadersBindOnlyUnderLowerCaseNames) {
    EXPECT_EQ(Seen({.path = "/bind/f", .headers = {{"token", "t1"}}}), R"({"token":"t1","verbose":false})");
    EXPECT_EQ(Seen({.path = "/bind/f", .headers = {{"Token", "t1"}}}), R"({"verbose":false})");
    EXPECT_EQ(Seen({.path = "/bind/f", .headers = {{"token", "t1"}, {"token", "t2"}}}),
              R"({"token":"t2","verbose":false})");
    EXPECT_EQ(Seen({.path = "/bind/f", .headers = {{"count", "4"}, {nullptr, "x"}, {"x", nullptr}}}),
              R"({"count":4,"verbose":false})");
}

TEST_F(ArgumentBindingTest, HostArgumentEntriesBindByNameOrAfterThePathParameters) {
    // The unnamed entry continues after the one path parameter: verbose.
    EXPECT_EQ(Seen({.path = "/bind/f", .arguments = {{nullptr, OwnedHostValue::Bool(true)}}}),
              R"({"verbose":true})");
    // A named entry replaces what the query bound; no location applies.
    EXPECT_EQ(Seen({.path = "/bind/f?count=1",
                    .arguments = {{"count", OwnedHostValue::Int(5)}, {"token", OwnedHostValue::String("h")}}}),
              R"({"count":5,"token":"h","verbose":false})");
    // A host object binds the body argument even though no body was sent; its missing count keeps
    // the record default.
    EXPECT_EQ(Seen({.path = "/bind/f",
                    .arguments = {{"item", OwnedHostValue::Object({{"name", OwnedHostValue::String("n")}})}}}),
              R"({"item":{"count":0,"name":"n"},"verbose":false})");
}

// A vendor type ending in +json is read as JSON, and the -ext MessagePack type as MessagePack. The
// explicit length 8 covers every byte of the string literal.
TEST_F(ArgumentBindingTest, BodyBindsTheBodyArgument) {
    EXPECT_EQ(Seen({.path = "/bind/f", .contentType = "application/vnd.api+json", .body = R"({"name":"a"})"}),
              R"({"item":{"count":0,"name":"a"},"verbose":false})");
    // {"count": 3} followed by nothing: the size ends the body, not a NUL.
    EXPECT_EQ(Seen({.path = "/bind/f", .contentType = "application/x-msgpack-ext",
                    .body = std::string("\x81\xA5" "count\x03", 8)}),
              R"({"item":{"count":3,"name":""},"verbose":false})");
}

// text/plain fails on the bind route as an unsupported body type; here it passes, because nothing
// reads the body. The unnamed host entry binds the one path parameter.
TEST_F(ArgumentBindingTest, RouteWithoutBodyArgumentIgnoresTheBody) {
    const HostFunctionRecord* record = Testing::FindFunctionRecord(descriptor_, "PostPlain");
    ASSERT_NE(record, nullptr);
    const HostReply reply = CallFunction(
        *record, {.method = kPost, .path = "/plain", .contentType = "text/plain", .body = "x",
                  .arguments = {{nullptr, OwnedHostValue::String("s")}}});
    EXPECT_EQ(reply.json, "1");
}

// Every binding message, and the request that produces it.
TEST_F(ArgumentBindingTest, EveryBindingMessage) {
    // A type number the conversion does not know, sent raw so that no OwnedHostValue helper
    // rejects it first.
    HostValue unknownType{};
    unknownType.type = 77;
    // tooDeep has kMaxKeyDepth + 1 segments after filter and deepEnough exactly kMaxKeyDepth. The
    // expected message fixes that limit at 512.
    std::string tooDeep = "/bind/f?filter";
    for (size_t level = 0; level <= kMaxKeyDepth; ++level) tooDeep += ".a";
    std::string deepEnough = "/bind/f?filter";
    for (size_t level = 0; level < kMaxKeyDepth; ++level) deepEnough += ".a";

    struct Case {
        const char* what;
        HostCall call;
        const char* message;
    };
    // Index 2147483648 (2^31) exceeds int32, while 2147483647 fits but fails the growth budget,
    // and both get the same message. Seven unnamed entries fill positions 1 to 7, and 7 is past
    // the last argument. A body failure is reported instead of a query failure found before it.
    const Case cases[] = {
        {"query name that is no argument", {.path = "/bind/f?nosuch=1"},
         "Unknown argument 'nosuch' for 'PostBindByFeature'."},
        {"dotted query name that is no argument", {.path = "/bind/f?no.such=1"},
         "Unknown argument 'no' for 'PostBindByFeature'."},
        {"empty query name", {.path = "/bind/f?verbose&&count=1"},
         "Unknown argument '' for 'PostBindByFeature'."},
        {"path argument in the query", {.path = "/bind/f?feature=x"},
         "Argument 'feature' for 'PostBindByFeature' was specified in an invalid location."},
        {"header argument in the query", {.path = "/bind/f?token=x"},
         "Argument 'token' for 'PostBindByFeature' was specified in an invalid location."},
        {"body argument in the query", {.path = "/bind/f?item.name=x"},
         "Argument 'item' for 'PostBindByFeature' was specified in an invalid location."},
        {"no value for an int32", {.path = "/bind/f?count="}, "Expected value for argument 'count'."},
        {"index with trailing text", {.path = "/bind/f?ids.1x=3"}, "Index 1x is in an incorrect format"},
        {"octal index with a non-octal digit", {.path = "/bind/f?ids.08=3"}, "Index 08 is in an incorrect format"},
        {"hexadecimal prefix without digits", {.path = "/bind/f?ids.0x=3"}, "Index 0x is in an incorrect format"},
        {"index at 2^31", {.path = "/bind/f?ids.2147483648=1"}, "Index 2147483648 is out of range"},
        {"index overflowing 64 bits", {.path = "/bind/f?ids.0x1FFFFFFFFFFFFFFFF=1"},
         "Index 0x1FFFFFFFFFFFFFFFF is out of range"},
        {"index beyond what one call may grow", {.path = "/bind/f?ids.2147483647=1"},
         "Index 2147483647 is out of range"},
        {"key deeper than any value", {.path = tooDeep.c_str()},
         "Argument 'filter' for 'PostBindByFeature' is nested deeper than 512 levels."},
        {"broken MessagePack text", {.path = "/bind/f?filter=%91%C1"},
         "Couldn't deserialize MessagePack value for parameter 'filter' of 'PostBindByFeature': "
         "Invalid MessagePack data at position 2."},
        {"broken JSON text", {.path = "/bind/f?filter=[1,"},
         "Couldn't deserialize JSON value for parameter 'filter' of 'PostBindByFeature': "
         "Error: Invalid value. at offset 3."},
        {"broken YAML text", {.path = "/bind/f?ids=---%0A[1"},
         "Couldn't deserialize YAML value for parameter 'ids' of 'PostBindByFeature': "
         "YAML parser error: did not find expected ',' or ']'. At line: 2 col: 0"},
        {"named host entry that is no argument", {.path = "/bind/f", .arguments = {{"nosuch", OwnedHostValue::Int(1)}}},
         "Unknown argument 'nosuch' for 'PostBindByFeature'."},
        {"unnamed host entry past the last argument",
         {.path = "/bind/f",
          .arguments = {{nullptr, OwnedHostValue::Bool(true)}, {nullptr, OwnedHostValue::Null()},
                        {nullptr, OwnedHostValue::Null()}, {nullptr, OwnedHostValue::Null()},
                        {nullptr, OwnedHostValue::Null()}, {nullptr, OwnedHostValue::Null()},
                        {nullptr, OwnedHostValue::Null()}}},
         "Unknown argument '7' for 'PostBindByFeature'."},
        {"host value of an unknown type", {.path = "/bind/f", .rawArguments = {HostArgumentEntry{"count", unknownType}}},
         "Couldn't assign value to 'count' of type object because the input is of an incompatible type ''."},
        {"MessagePack body with a trailing byte",
         {.path = "/bind/f", .contentType = "application/x-msgpack", .body = std::string("\x80\x00", 2)},
         "Extra MessgePack data found in body"},
        {"body of an unknown content type", {.path = "/bind/f", .contentType = "text/plain", .body = "x"},
         "Unsupported body content type"},
        {"body failure replaces an earlier one",
         {.path = "/bind/f?nosuch=1", .contentType = "text/x-yaml", .body = "a: 1"},
         "Unsupported body content type"},
        {"broken JSON body", {.path = "/bind/f", .contentType = "application/json", .body = "{"},
         "Error: Missing a name for object member. at offset 1."},
        {"text that is no number (conversion)", {.path = "/bind/f?count=abc"},
         "Value abc for 'count' of type int32 is in an incorrect format"},
        {"list as plain text (conversion)", {.path = "/bind/f?ids=1,2"},
         "Couldn't assign value to 'ids' of type vector because the input not a collection."},
    };
    // Binding failures carry status 0; only a handler sets a status.
    for (const Case& test : cases) {
        const HostReply reply = Bind(test.call);
        EXPECT_TRUE(reply.error) << test.what;
        EXPECT_EQ(reply.errorMessage, test.message) << test.what;
        EXPECT_EQ(reply.status, 0u) << test.what;
    }
    // The deepest key that is still accepted.
    EXPECT_FALSE(Bind({.path = deepEnough.c_str()}).error);
}

// One million ".0" segments must fail on depth as the 513-segment key does, with a path about two
// million characters long.
TEST_F(ArgumentBindingTest, MillionSegmentKeyFailsWithoutBuildingIt) {
    std::string path = "/bind/f?filter";
    for (size_t segment = 0; segment < 1'000'000; ++segment) path += ".0";
    EXPECT_EQ(Bind({.path = path.c_str()}).errorMessage,
              "Argument 'filter' for 'PostBindByFeature' is nested deeper than 512 levels.");
}

// The host tree is one vector whose elements each point to the next. Its depth would overflow a
// call stack if binding, copying or release recursed per level.
TEST_F(ArgumentBindingTest, DeeplyNestedHostArgumentTravelsInBoundedStack) {
    // [[[...[7]...]]] two hundred thousand levels deep, bound into the
    // object argument, copied into the answer and released by the host.
    constexpr size_t kDepth = 200'000;
    std::vector<HostValue> levels(kDepth);
    for (size_t level = 0; level + 1 < kDepth; ++level) {
        levels[level].type = static_cast<uint32_t>(HostValueType::Array);
        levels[level].data.array.items = &levels[level + 1];
        levels[level].data.array.count = 1;
    }
    levels.back().type = static_cast<uint32_t>(HostValueType::Int64);
    levels.back().data.int64 = 7;
    const HostReply reply = Bind({.path = "/bind/f", .rawArguments = {HostArgumentEntry{"filter", levels[0]}}});
    ASSERT_FALSE(reply.error) << reply.errorMessage;
    // Each of the kDepth - 1 arrays adds "[" and "]", and the innermost 7 adds one character. With
    // kDepth 2, the filter value would be [7]: 2 * 1 + 1 = 3 characters.
    EXPECT_EQ(reply.json.size(), std::string(R"({"filter":,"verbose":false})").size() + 2 * (kDepth - 1) + 1);
    // The host reports that releasing the reply zeroed it, including the deep copy in the answer.
    EXPECT_TRUE(reply.zeroAfterRelease);
}

// The four indexes sum to twice kIndexGrowthFloor. The message names an index that all four
// members share, so it does not tell which member ran out.
TEST_F(ArgumentBindingTest, IndexGrowthIsBudgetedPerCall) {
    // Each index alone fits; together they would build far more elements
    // than the query is long.
    std::string path = "/bind/f?";
    for (int member = 0; member < 4; ++member) {
        path += "filter.m" + std::to_string(member) + "." + std::to_string(kIndexGrowthFloor / 2) + "=1&";
    }
    // Drops the trailing '&' the loop appended.
    path.pop_back();
    EXPECT_EQ(Bind({.path = path.c_str()}).errorMessage,
              "Index " + std::to_string(kIndexGrowthFloor / 2) + " is out of range");
    // Dense keys never run out, however many there are.
    std::string dense = "/bind/f?";
    // Each dense key grows ids by one element, so kIndexGrowthFloor + 10 keys stay within budget
    // although they exceed the floor.
    for (size_t index = 0; index < kIndexGrowthFloor + 10; ++index) dense += "ids." + std::to_string(index) + "=1&";
    dense.pop_back();
    EXPECT_FALSE(Bind({.path = dense.c_str()}).error);
}

// ------------------------------------------- argument values taken, not copied

struct Note {
    // data is a free-form tree, moved out of the note by the /note handler and copied by the
    // other.
    std::string state;
    BindingProperty data;
};

// POST /note answers the note's data; POST /note/seen, whose handler takes
// the context, answers the data and the body argument as the context holds
// it.
class TakenArgumentTest : public ::testing::Test {
protected:
    TakenArgumentTest() {
        RegisterRecord<Note>(transport_, "Note").Field("state", &Note::state).Field("data", &Note::data);
        transport_
            .RegisterRoute(HttpMethod::Post, "/note",
                           [](Note note) -> HandlerResult<BindingProperty> { return std::move(note.data); })
            .BodyArgument("note");
        // This handler also reads request.arguments, which holds the bound arguments in their
        // declared order; at(0) is the one body argument.
        transport_
            .RegisterRoute(HttpMethod::Post, "/note/seen",
                           [](const HttpBaseTransport::Request& request, Note note) -> HandlerResult<BindingProperty> {
                               BindingProperty seen;
                               seen.Member("data") = note.data;
                               seen.Member("argument") = request.arguments.at(0);
                               return seen;
                           })
            .BodyArgument("note");
        descriptor_ = transport_.BuildApiDescriptor();
    }

    // Any name other than "PostNote" is sent to /note/seen, so callers must pass one of the two
    // generated names.
    HostReply Post(const char* function, std::string body) {
        return CallFunction(*Testing::FindFunctionRecord(descriptor_, function),
                            {.method = kPost, .path = function == std::string_view("PostNote") ? "/note" : "/note/seen",
                             .contentType = "application/json", .body = std::move(body)});
    }
    // The allocations of one call to /note.
    uint64_t Allocations(std::string body) {
        // The difference counts every allocation of the call, including parsing and the reply, not
        // only copies; tests therefore compare two calls rather than expecting a fixed number.
        const uint64_t before = Memory::ReadCounters(Memory::ProcessCounters()).allocations;
        const HostReply reply = Post("PostNote", std::move(body));
        EXPECT_FALSE(reply.error) << reply.errorMessage;
        return Memory::ReadCounters(Memory::ProcessCounters()).allocations - before;
    }

    HttpBaseTransport transport_;
    HostApiDescriptor descriptor_{};
};

// data: kTexts texts too long for an arena cell, so a copy allocates for
// each of them.
constexpr int kTexts = 32;
// Each text is 100 'a' followed by its index, for example 101 characters for index 0, inside a
// JSON array.
std::string NoteData() {
    std::string data = "[";
    for (int index = 0; index < kTexts; ++index) {
        data += (index == 0 ? "\"" : ",\"") + std::string(100, 'a') + std::to_string(index) + "\"";
    }
    return data + "]";
}

// Both bodies answer the same data, so only the allocation counts show whether the tree was taken
// or copied.
TEST_F(TakenArgumentTest, BodyTreeReachesTheHandlerWithoutACopy) {
    const std::string data = NoteData();
    const std::string taken = R"({"state":"s","data":)" + data + "}";
    // A text beside data longer than TakeMember allows: data is copied.
    const std::string copied =
        R"({"state":"s","padding":")" + std::string(BindingProperty::kTakeMemberOtherText + 1, 'p') + R"(","data":)" +
        data + "}";
    EXPECT_EQ(Post("PostNote", taken).json, data);
    EXPECT_EQ(Post("PostNote", copied).json, data);
    // The copy's texts, beside the one padding text that the body adds.
    EXPECT_GE(Allocations(copied), Allocations(taken) + kTexts);
}

// A handler that takes the context reads the argument values there: they
// are converted, not taken.
TEST_F(TakenArgumentTest, ContextKeepsTheArgumentValues) {
    // Members are written in name order because the answer serializes them that way, so the echoed
    // argument must equal the body text exactly.
    const std::string data = NoteData();
    const std::string body = R"({"data":)" + data + R"(,"state":"s"})";
    EXPECT_EQ(Post("PostNoteSeen", body).json, R"({"argument":)" + body + R"(,"data":)" + data + "}");
}

}  // namespace
}  // namespace Korvo
