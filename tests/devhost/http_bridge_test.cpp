// From an HTTP request to a function record and from its response record to
// the HTTP answer, without a socket.
#include "host/common/http_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/devhost/scripted_api.h"

namespace Korvo::Host::Dev {
namespace {

using Testing::ScriptedApi;
using Testing::ScriptedFunction;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Aliases for the method codes the scripted functions are registered under, and that each seen
// request's method is compared to.
constexpr uint32_t kGet = KORVO_METHOD_GET;
constexpr uint32_t kPost = KORVO_METHOD_POST;

// Builds a non-error response whose value kind defaults to object; the mapping cases pass the
// array, null or int64 kind where the kind decides the answer, e.g. a null value with status 0 is
// expected as a 204 with no body.
FunctionResponse Success(uint32_t status, const char* json, uint32_t type = KORVO_VALUE_OBJECT) {
    FunctionResponse response;
    response.status = status;
    response.resultJson = json;
    response.resultType = type;
    return response;
}

// Builds an error response with a null result; the cases expect the message wrapped as
// {"message":...}, and a status of 0, 101 or 70000 expected to fall back to 400.
FunctionResponse Failure(uint32_t status, const char* message) {
    FunctionResponse response;
    response.error = true;
    response.errorMessage = message;
    response.status = status;
    response.resultJson = "null";
    return response;
}

// One row: the response handed in and the status, content type and body expected back; an empty
// content type and body stand for an answer without a body.
struct MappingCase {
    const char* what;
    FunctionResponse response;
    int status;
    const char* contentType;
    const char* body;
};

TEST(AnswerFromResponseTest, StatusesAndBodies) {
    // A value of "{}" still answers 200, not 204. Only a null-kinded value, or status 204 itself,
    // leaves the body empty, and a success status of 7 falls back to 200.
    const MappingCase cases[] = {
        {"value, no status", Success(0, "{\"a\":1}"), 200, "application/json", "{\"a\":1}"},
        {"value with status", Success(201, "[1]", KORVO_VALUE_ARRAY), 201, "application/json", "[1]"},
        {"empty structure is a value", Success(0, "{}"), 200, "application/json", "{}"},
        {"no value, no status", Success(0, "null", KORVO_VALUE_NULL), 204, "", ""},
        {"no value with status", Success(202, "null", KORVO_VALUE_NULL), 202, "", ""},
        {"204 drops a value", Success(204, "{\"a\":1}"), 204, "", ""},
        {"status out of range", Success(7, "1", KORVO_VALUE_INT64), 200, "application/json", "1"},
        {"failure with status", Failure(404, "API not available"), 404, "application/json",
         "{\"message\":\"API not available\"}"},
        {"failure without status", Failure(0, "Couldn't read 'x'"), 400, "application/json",
         "{\"message\":\"Couldn't read 'x'\"}"},
        {"failure with a 1xx status", Failure(101, "m"), 400, "application/json", "{\"message\":\"m\"}"},
        {"failure with a huge status", Failure(70000, "m"), 400, "application/json", "{\"message\":\"m\"}"},
        {"message is escaped", Failure(400, "a \"b\"\n"), 400, "application/json",
         "{\"message\":\"a \\\"b\\\"\\n\"}"},
    };
    // Each row is checked on its own, and its name is streamed into every failure message so the
    // failing row can be found.
    for (const MappingCase& mapping : cases) {
        HttpAnswer answer = AnswerFromResponse(mapping.response);
        EXPECT_EQ(answer.status, mapping.status) << mapping.what;
        EXPECT_EQ(answer.contentType, mapping.contentType) << mapping.what;
        EXPECT_EQ(answer.body, mapping.body) << mapping.what;
    }
}

// A streamed response keeps streamBody byte for byte and takes its content type from contentCode
// instead of from a JSON value.
TEST(AnswerFromResponseTest, StreamsAreTypedByTheirContentCode) {
    FunctionResponse response;
    response.streamed = true;
    response.streamBody = "a: 1\n";
    response.contentCode = KORVO_CONTENT_YAML;
    HttpAnswer answer = AnswerFromResponse(response);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.contentType, "application/x-yaml");
    EXPECT_EQ(answer.body, "a: 1\n");

    // A code with no known content type is expected to fall back to application/octet-stream.
    response.contentCode = 9;
    EXPECT_EQ(AnswerFromResponse(response).contentType, "application/octet-stream");
    // streamFailed on an otherwise valid stream turns the answer into 502.
    response.streamFailed = true;
    EXPECT_EQ(AnswerFromResponse(response).status, 502);
}

TEST(AnswerFromResponseTest, OnlySafeNonFramingHeadersPassOn) {
    FunctionResponse response = Success(0, "1", 2);
    // Framing headers in any case, a value with CR LF that would start another header line, and
    // names with a space, a colon or nothing at all. Only X-Ok is expected to survive.
    response.headers = {{"X-Ok", "yes"},           {"content-length", "99"}, {"Content-Type", "text/html"},
                        {"Transfer-Encoding", "x"}, {"Connection", "close"},  {"X-Split", "a\r\nSet-Cookie: b"},
                        {"Bad Name", "v"},          {"Bad:Name", "v"},        {"", "v"}};
    EXPECT_THAT(AnswerFromResponse(response).headers, ElementsAre(Pair("X-Ok", "yes")));
}

// Three scripted functions share one ScriptedApi: a literal route and two routes with a parameter,
// GET and POST on the same path.
class PluginHttpBridgeTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so api_ exists before the references bind to its
    // functions and before bridge_ reads its descriptor; moving api_ below them would use it
    // before construction.
    PluginHttpBridgeTest()
        : list_(api_.Add(kGet, "/v1/items", "List")),
          read_(api_.Add(kGet, "/v1/items/{id}", "Read")),
          write_(api_.Add(kPost, "/v1/items/{id}", "Write")),
          bridge_(api_.Descriptor(), 0) {}

    // Sends a request carrying only a method and a target, with no headers and no body.
    HttpAnswer Send(const char* method, const char* target) {
        HttpRequestData request;
        request.method = method;
        request.target = target;
        return bridge_.Handle(request);
    }

    ScriptedApi api_;
    ScriptedFunction& list_;
    ScriptedFunction& read_;
    ScriptedFunction& write_;
    PluginHttpBridge bridge_;
};

TEST_F(PluginHttpBridgeTest, PassesTheRequestAsReceived) {
    HttpRequestData request;
    request.method = "POST";
    request.target = "/v1/items/a%2Fb?x=%20";
    request.headers = {{"Content-Type", "application/x-msgpack"}, {"X-A", "1"}};
    request.contentType = "application/x-msgpack";
    request.hasBody = true;
    // The explicit length keeps the trailing zero byte, which a plain C string would drop.
    request.body = std::string("\x81\xa1" "a\x00", 4);
    HttpAnswer answer = bridge_.Handle(request);
    // write_ keeps its default answer, and a function that gives no value is expected to answer
    // 204.
    EXPECT_EQ(answer.status, 204);

    ASSERT_EQ(write_.Calls().size(), 1u);
    const std::vector<Testing::SeenRequest> calls = write_.Calls();
    const Testing::SeenRequest& seen = calls[0];
    EXPECT_EQ(seen.method, kPost);
    // With a parameter route the target goes through undecoded: %2F stays escaped and the query
    // stays in the path.
    EXPECT_EQ(seen.path, "/v1/items/a%2Fb?x=%20");
    // Header names are handed over in lower case, whatever case they came in.
    EXPECT_THAT(seen.headers, ElementsAre(Pair("content-type", "application/x-msgpack"), Pair("x-a", "1")));
    EXPECT_EQ(seen.contentType, "application/x-msgpack");
    EXPECT_EQ(seen.body, std::string("\x81\xa1" "a\x00", 4));
    EXPECT_EQ(seen.caller, 0u);
}

// The plug-in matches a literal route against the whole path, so the query
// of such a request arrives as named arguments, decoded as a form; a route
// with parameters gets the query in its path, as the plug-in reads it there.
TEST_F(PluginHttpBridgeTest, TheQueryOfALiteralRouteArrivesAsArguments) {
    // Both + and %20 decode to spaces, and flag without = becomes an empty string. The pair with
    // an empty name is dropped, the bad escape %zz is kept as written, and every value arrives as
    // a JSON string.
    HttpAnswer listed = Send("GET", "/v1/items?tone=Friendly&tag=a%20b+c&flag&=skipped&bad=%zz");
    EXPECT_EQ(listed.status, 204);
    ASSERT_EQ(list_.Calls().size(), 1u);
    const Testing::SeenRequest seen = list_.Calls()[0];
    EXPECT_EQ(seen.path, "/v1/items");
    EXPECT_THAT(seen.arguments, ElementsAre(Pair("tone", "\"Friendly\""), Pair("tag", "\"a b c\""),
                                            Pair("flag", "\"\""), Pair("bad", "\"%zz\"")));

    // The same query on a parameter route stays in the path and yields no arguments.
    Send("GET", "/v1/items/7?tone=Friendly");
    ASSERT_EQ(read_.Calls().size(), 1u);
    EXPECT_EQ(read_.Calls()[0].path, "/v1/items/7?tone=Friendly");
    EXPECT_TRUE(read_.Calls()[0].arguments.empty());
}

// A path no function serves gives 404. A served path with the wrong method gives 405 and an Allow
// list of that path's methods, plus HEAD when GET is there and OPTIONS always.
TEST_F(PluginHttpBridgeTest, UnknownPathsAndMethods) {
    HttpAnswer missing = Send("GET", "/v2/other");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "{\"message\":\"No function of the plug-in serves /v2/other\"}");

    HttpAnswer wrongMethod = Send("DELETE", "/v1/items/3");
    EXPECT_EQ(wrongMethod.status, 405);
    EXPECT_EQ(wrongMethod.body, "{\"message\":\"No function of the plug-in serves DELETE /v1/items/3\"}");
    EXPECT_THAT(wrongMethod.headers, ElementsAre(Pair("Allow", "HEAD, GET, POST, OPTIONS")));

    // OPTIONS is answered by the bridge itself with 204; /v1/items has only GET, so POST is not in
    // its Allow list.
    HttpAnswer options = Send("OPTIONS", "/v1/items");
    EXPECT_EQ(options.status, 204);
    EXPECT_THAT(options.headers, ElementsAre(Pair("Allow", "HEAD, GET, OPTIONS")));

    // TRACE fails too, and none of these requests reached a function.
    EXPECT_EQ(Send("TRACE", "/v1/items").status, 405);
    EXPECT_THAT(list_.Calls(), IsEmpty());
    EXPECT_THAT(write_.Calls(), IsEmpty());
}

// HEAD runs the GET function, recorded with kGet, and keeps the 200 a value gives.
TEST_F(PluginHttpBridgeTest, HeadCallsTheGetFunction) {
    read_.answer.value = OwnedHostValue::String("x");
    HttpAnswer answer = Send("HEAD", "/v1/items/3");
    EXPECT_EQ(answer.status, 200);
    ASSERT_EQ(read_.Calls().size(), 1u);
    EXPECT_EQ(read_.Calls()[0].method, kGet);
}

// The value is written out as JSON and the function's headers pass on. The query of the literal
// route is taken out of the path the function sees.
TEST_F(PluginHttpBridgeTest, TheFunctionsAnswerBecomesTheHttpAnswer) {
    list_.answer.value = OwnedHostValue::Object({{"a", OwnedHostValue::Bool(true)}});
    list_.answer.headers = {{"X-Count", "1"}};
    HttpAnswer listed = Send("GET", "/v1/items?page=2");
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.contentType, "application/json");
    EXPECT_EQ(listed.body, "{\"a\":true}");
    EXPECT_THAT(listed.headers, ElementsAre(Pair("X-Count", "1")));
    EXPECT_EQ(list_.Calls()[0].path, "/v1/items");

    // A failing function's status and message map the same way as Failure above.
    read_.answer.error = true;
    read_.answer.status = 404;
    read_.answer.message = "Cannot find UI State for feature 3";
    HttpAnswer failed = Send("GET", "/v1/items/3");
    EXPECT_EQ(failed.status, 404);
    EXPECT_EQ(failed.body, "{\"message\":\"Cannot find UI State for feature 3\"}");
}

}  // namespace
}  // namespace Korvo::Host::Dev
