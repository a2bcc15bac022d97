// plugin-host end to end: the built program with the built plug-in, on an
// ephemeral loopback port, driven by a real HTTP client.
#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/common/host_value_json.h"
#include "host/devhost/dev_server.h"
#include "sdk/contract/korvo_plugin.h"
#include "tests/devhost/plugin_host_process.h"
#include "tests/devhost/raw_http.h"

#ifndef KORVO_PLUGIN_HOST
#error "KORVO_PLUGIN_HOST names the plugin-host program under test"
#endif
#ifndef KORVO_HOST_ANSWERS
#error "KORVO_HOST_ANSWERS names the plug-in's host answers file"
#endif

namespace Korvo::Host {
namespace {

using namespace std::chrono_literals;
using Testing::PluginHostProcess;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The plug-in's list route; a feature's path is this route plus "/" and the feature name.
constexpr const char* kUiStates = "/qem-quorvex-zv/v1/ui-states";
// The feature-specific event name that each accepted write to kUiStates is sent under, alongside
// the generic OnJsonApiEvent.
constexpr const char* kFeatureEvent = "OnJsonApiEvent_qem-quorvex-zv_v1_ui-states";

// One running plugin-host and a client for it; the plug-in's answers file
// given unless the test is about its absence.
class RunningHost {
public:
    // Each insert goes to the front, so the command line starts "--port 0 --host-answers FILE"
    // followed by the test's own arguments. Port 0 lets the host pick a free port, which
    // WaitForPort reports.
    explicit RunningHost(std::vector<std::string> arguments = {}, bool withAnswers = true) {
        if (withAnswers) arguments.insert(arguments.begin(), {"--host-answers", KORVO_HOST_ANSWERS});
        arguments.insert(arguments.begin(), {"--port", "0"});
        process_ = std::make_unique<PluginHostProcess>(KORVO_PLUGIN_HOST, arguments);
        port_ = process_->WaitForPort();
        // If no port was reported, the client is still made, against port 1, so that Client()
        // always has an object. Tests check Up() before sending anything.
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_ > 0 ? port_ : 1);
        client_->set_read_timeout(30, 0);
    }
    // Terminates the process and then waits for it, so each host is reaped before the next test
    // starts another.
    ~RunningHost() {
        process_->Terminate();
        process_->WaitForExit();
    }

    // port_ stays -1 unless WaitForPort gave a positive port.
    bool Up() const { return port_ > 0; }
    int Port() const { return port_; }
    httplib::Client& Client() { return *client_; }
    PluginHostProcess& Process() { return *process_; }

    // The feature is appended as given, so "a%2Fb" reaches the host still percent-encoded.
    httplib::Result Post(const std::string& feature, const std::string& body, const char* type) {
        return client_->Post(std::string(kUiStates) + "/" + feature, body, type);
    }
    httplib::Result Get(const std::string& path) { return client_->Get(path); }

private:
    std::unique_ptr<PluginHostProcess> process_;
    int port_ = -1;
    std::unique_ptr<httplib::Client> client_;
};

// An event-stream subscriber on its own thread.
class EventStream {
public:
    // The subscription runs on its own thread because the Get blocks for as long as the stream is
    // open. Each chunk is appended under the mutex, and waiters are woken. thread_ is declared
    // last, so the members the thread uses already exist.
    EventStream(int port, const std::string& target, httplib::Headers headers = {}) : client_("127.0.0.1", port) {
        client_.set_read_timeout(60, 0);
        thread_ = std::thread([this, target, headers] {
            // Returning true keeps reading. The stream ends only when the server closes it, stop()
            // is called or the read times out.
            client_.Get(target, headers, [this](const char* data, size_t length) {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.append(data, length);
                changed_.notify_all();
                return true;
            });
            // Reached once the Get returns for any reason. ended_ lets WaitForEnd see it.
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
            changed_.notify_all();
        });
    }
    // stop() breaks the blocking Get, so join does not wait out the 60-second read timeout.
    ~EventStream() {
        client_.stop();
        thread_.join();
    }
    // Waits until the text has been received count times.
    bool WaitFor(const std::string& text, size_t count = 1) {
        // The count is taken under the lock each time the thread signals. Returns false if 30
        // seconds pass first.
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return Count(text) >= count; });
    }
    // True once the Get on the subscriber thread has returned, within 30 seconds.
    bool WaitForEnd() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return ended_; });
    }
    // Returns a copy taken under the lock, so callers can search it while the thread keeps
    // appending.
    std::string Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    // Restarts each search one character past the last match, so overlapping matches count; "aa"
    // in "aaa" counts 2. Callers hold mutex_.
    size_t Count(const std::string& text) const {
        size_t count = 0;
        for (size_t at = received_.find(text); at != std::string::npos; at = received_.find(text, at + 1)) ++count;
        return count;
    }

    httplib::Client client_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string received_;
    bool ended_ = false;
    std::thread thread_;
};

// {"state":"muted","updatedBy":"mp","timestamp":42,"data":{"k":[1,true]}}
const std::string kMessagePackRecord(
    "\x84"
    "\xa5" "state" "\xa5" "muted"
    "\xa9" "updatedBy" "\xa2" "mp"
    "\xa9" "timestamp" "\x2a"
    "\xa4" "data" "\x81" "\xa1" "k" "\x92" "\x01" "\xc3",
    48);

// The body format is chosen by Content-Type: JSON with a charset parameter, YAML and MessagePack.
// Each record is read back as JSON with its keys in alphabetical order, and the feature "a%2Fb" is
// stored under the decoded key "a/b".
TEST(PluginHostTest, WritesReadsAndListsInEveryBodyFormat) {
    RunningHost host;
    ASSERT_TRUE(host.Up()) << host.Process().Errors();

    auto json = host.Post("voice", R"({"state":"talking","updatedBy":"overlay","timestamp":1000,"data":[1,"x"]})",
                          "application/json; charset=utf-8");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->status, 204);
    EXPECT_EQ(json->body, "");
    auto yaml = host.Post("chat", "state: open\nupdatedBy: panel\ntimestamp: 2000\ndata:\n  unread: 3\n",
                          "application/x-yaml");
    ASSERT_TRUE(yaml);
    EXPECT_EQ(yaml->status, 204);
    // The feature name is sent encoded; the reads that follow show the host decodes it once.
    auto messagePack = host.Post("a%2Fb", kMessagePackRecord, "application/x-msgpack");
    ASSERT_TRUE(messagePack);
    EXPECT_EQ(messagePack->status, 204) << messagePack->body;

    auto voice = host.Get(std::string(kUiStates) + "/voice");
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->status, 200);
    EXPECT_EQ(voice->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(voice->body, R"({"data":[1,"x"],"state":"talking","timestamp":1000,"updatedBy":"overlay"})");
    auto decoded = host.Get(std::string(kUiStates) + "/a%2Fb");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->body, R"({"data":{"k":[1,true]},"state":"muted","timestamp":42,"updatedBy":"mp"})");

    // The list maps every feature to its record, with the features in alphabetical order.
    auto list = host.Get(kUiStates);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    EXPECT_EQ(list->body,
              R"({"a/b":{"data":{"k":[1,true]},"state":"muted","timestamp":42,"updatedBy":"mp"},)"
              R"("chat":{"data":{"unread":3},"state":"open","timestamp":2000,"updatedBy":"panel"},)"
              R"("voice":{"data":[1,"x"],"state":"talking","timestamp":1000,"updatedBy":"overlay"}})");
}

// A request as a client writes it on the wire: Host and "Connection: close"
// always; Content-Type and Content-Length only with a body.
std::string Request(const std::string& method, const std::string& target, std::optional<std::string> body = {},
                    const std::string& type = "application/json") {
    // "Connection: close" asks the server to close the connection after its answer.
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // An empty optional sends no body headers at all, while an empty string would send
    // "Content-Length: 0". The length counts the body's bytes.
    if (body) text += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body->size()) + "\r\n";
    return text + "\r\n" + body.value_or("");
}

// Builds {"message":"..."} without escaping, so the text must hold no '"' or '\'.
std::string Message(const std::string& text) { return R"({"message":")" + text + R"("})"; }

// One request and the whole answer it must get. allow and contentType:
// nullptr when the answer must not have the header at all.
struct AnswerCase {
    // Labels the case in failure output and in the recorded answers.
    const char* what;
    std::string request;
    int status;
    // The expected Allow header, or nullptr when the answer must have none.
    const char* allow;
    const char* contentType;
    std::string body;
};

// Requests are written by hand, so nothing a client library would add or drop gets in the way.
// Status, Allow, Content-Type and body are each compared exactly.
TEST(PluginHostTest, EveryAnswerIsWhatAnHttpClientExpects) {
    RunningHost host;
    ASSERT_TRUE(host.Up()) << host.Process().Errors();
    const std::string list = kUiStates;
    const std::string voice = list + "/voice";
    const std::string written = R"({"state":"s","updatedBy":"u","timestamp":5})";
    const char* json = "application/json";
    // A feature path serves POST, the list does not, and the host's own paths list their methods
    // in another order. Each 405 must carry the Allow of its path.
    const char* featureAllow = "HEAD, GET, POST, OPTIONS";
    const char* listAllow = "HEAD, GET, OPTIONS";
    const char* ownAllow = "GET, HEAD, OPTIONS";
    const std::string notServed = "No function of the plug-in serves ";
    // 16 << 20 is 16777216 bytes, the body limit the 413 message names. The case sends one byte
    // more.
    constexpr size_t kMaxBody = size_t{16} << 20;

    // The cases run in order against one host. The first write stores the record that the read
    // cases expect, so it must stay first.
    const AnswerCase cases[] = {
        {"a write", Request("POST", voice, written), 204, nullptr, nullptr, ""},
        {"a read", Request("GET", voice), 200, nullptr, json,
         R"({"data":null,"state":"s","timestamp":5,"updatedBy":"u"})"},
        {"a read without the body", Request("HEAD", voice), 200, nullptr, json, ""},
        {"the methods of a path", Request("OPTIONS", voice), 204, featureAllow, nullptr, ""},

        // A method no function serves, with and without a body of any kind.
        {"PUT without a body", Request("PUT", voice), 405, featureAllow, json, Message(notServed + "PUT " + voice)},
        {"PUT with a body", Request("PUT", voice, written), 405, featureAllow, json,
         Message(notServed + "PUT " + voice)},
        {"PUT with a chunked body",
         "PUT " + voice + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n"
         "Content-Type: application/json\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         405, featureAllow, json, Message(notServed + "PUT " + voice)},
        {"PATCH without a body", Request("PATCH", voice), 405, featureAllow, json,
         Message(notServed + "PATCH " + voice)},
        {"PATCH with a body", Request("PATCH", voice, written), 405, featureAllow, json,
         Message(notServed + "PATCH " + voice)},
        {"DELETE without a body", Request("DELETE", voice), 405, featureAllow, json,
         Message(notServed + "DELETE " + voice)},
        {"DELETE with a body", Request("DELETE", voice, "{}"), 405, featureAllow, json,
         Message(notServed + "DELETE " + voice)},
        {"a method the server library routes nowhere", Request("TRACE", voice), 405, featureAllow, json,
         Message(notServed + "TRACE " + voice)},
        {"POST on the list", Request("POST", list, written), 405, listAllow, json, Message(notServed + "POST " + list)},
        {"PUT on a path of the host", Request("PUT", "/help"), 405, ownAllow, json,
         Message("The development host does not serve PUT /help")},
        {"POST with a body on a path of the host", Request("POST", "/events", "{}"), 405, ownAllow, json,
         Message("The development host does not serve POST /events")},
        {"the methods of a path of the host", Request("OPTIONS", "/host/fixed"), 204, "GET, HEAD, POST, OPTIONS",
         nullptr, ""},
        {"POST without a body where one is served", Request("POST", "/host/fixed"), 200, nullptr, json,
         Dev::kFixedAnswer},

        // Paths nobody serves.
        {"an unknown path", Request("GET", "/nothing"), 404, nullptr, json, Message(notServed + "/nothing")},
        {"an unknown path, PUT without a body", Request("PUT", "/nothing"), 404, nullptr, json,
         Message(notServed + "/nothing")},
        {"an unknown version", Request("GET", "/qem-quorvex-zv/v2/nothing"), 404, nullptr, json,
         Message(notServed + "/qem-quorvex-zv/v2/nothing")},
        // The query of a literal route reaches the plug-in as named
        // arguments, which it checks like any others.
        {"a query on a literal route", Request("GET", list + "?all=1"), 400, nullptr, json,
         Message("Unknown argument 'all' for 'GetQemQuorvexZvV1UiStates'.")},

        // The plug-in's own refusals.
        {"an unknown feature", Request("GET", list + "/Voice"), 404, nullptr, json,
         Message("Cannot find UI State for feature Voice")},
        {"a write without a body", Request("POST", voice), 400, nullptr, json,
         Message("A value for 'state' is required.")},
        {"an invalid record", Request("POST", voice, R"({"state":"","updatedBy":"u"})"), 400, nullptr, json,
         Message("Valid fields required: state, updatedBy")},
        {"an incomplete YAML record", Request("POST", voice, "state: s\n", "application/x-yaml"), 400, nullptr, json,
         Message("Valid fields required: state, updatedBy")},

        // What the server library refuses before any handler.
        {"a body too large", Request("POST", voice, std::string(kMaxBody + 1, ' ')), 413, nullptr, json,
         Message("The request body is larger than " + std::to_string(kMaxBody) + " bytes")},
        {"a path too long", Request("GET", "/" + std::string(3000, 'x')), 414, nullptr, json,
         Message("The request path is too long")},
        {"a request line that is not HTTP", "NONSENSE\r\n\r\n", 400, nullptr, json,
         Message("The request could not be read")},
    };
    // Each answer is kept with its request's method and path for the schema check below.
    std::vector<OwnedHostValue> recorded;
    for (const AnswerCase& expected : cases) {
        std::optional<Testing::RawAnswer> answer = Testing::ExchangeRaw(host.Port(), expected.request);
        ASSERT_TRUE(answer) << expected.what;
        // The request line is the text before the first CRLF. The method ends at the first space
        // and the path at the second: "GET /nothing HTTP/1.1" gives "GET" and "/nothing".
        // "NONSENSE" has no space, so the whole line is the method and the path is empty.
        const std::string line = expected.request.substr(0, expected.request.find("\r\n"));
        const size_t space = line.find(' ');
        const std::string method = line.substr(0, space);
        const std::string path = space == std::string::npos ? "" : line.substr(space + 1, line.find(' ', space + 1) - space - 1);
        recorded.push_back(OwnedHostValue::Object({
            {"what", OwnedHostValue::String(expected.what)},
            {"method", OwnedHostValue::String(method)},
            {"path", OwnedHostValue::String(path)},
            {"status", OwnedHostValue::Int(answer->status)},
            {"contentType", OwnedHostValue::String(answer->Header("Content-Type").value_or(""))},
            {"body", OwnedHostValue::String(answer->body)},
        }));
        // Each missing header reads as "(none)", as does each nullptr expectation, so "must be
        // absent" is compared like any value.
        EXPECT_EQ(answer->status, expected.status) << expected.what;
        EXPECT_EQ(answer->Header("Allow").value_or("(none)"), expected.allow ? expected.allow : "(none)")
            << expected.what;
        EXPECT_EQ(answer->Header("Content-Type").value_or("(none)"),
                  expected.contentType ? expected.contentType : "(none)")
            << expected.what;
        EXPECT_EQ(answer->body, expected.body) << expected.what;
    }

    // The answers, for the check of each against the schemas of the OpenAPI
    // document (tests/web/api_test.mjs).
    if (const char* folder = std::getenv("KORVO_ANSWERS_OUT")) {
        // The folder, and any parents, are created so that writing the file does not fail on a new
        // path.
        std::filesystem::create_directories(folder);
        std::ofstream(std::filesystem::path(folder) / "answers.json")
            << HostValueToJson(OwnedHostValue::Array(std::move(recorded)).Record());
    }

    // Bodies the plug-in cannot read: its reader's message, status 400.
    for (auto [body, type] : {std::pair{"{\"state\":", "application/json"}, std::pair{"\xc1", "application/x-msgpack"},
                              std::pair{"{\"state\":\"s\"}", "text/plain"}}) {
        // Three bodies: JSON cut short, a one-byte MessagePack body, and a type none of the
        // readers takes. Each must get 400 with a JSON message.
        auto unreadable = host.Post("voice", body, type);
        ASSERT_TRUE(unreadable);
        EXPECT_EQ(unreadable->status, 400) << type;
        EXPECT_THAT(unreadable->body, HasSubstr("{\"message\":\"")) << type;
    }
    // Refused writes changed nothing.
    auto stored = host.Get(voice);
    ASSERT_TRUE(stored);
    // The stored record is still the first case's, so none of the refused writes changed it.
    EXPECT_EQ(stored->body, R"({"data":null,"state":"s","timestamp":5,"updatedBy":"u"})");
}

// Each accepted write gives two events, the feature one and then the generic OnJsonApiEvent, each
// with its own sequence number. A refused write gives none. A stream filtered with ?name= gets
// only matching events, with the same ids.
TEST(PluginHostTest, AnEventStreamSeesEveryWriteAsTwoEvents) {
    RunningHost host;
    ASSERT_TRUE(host.Up()) << host.Process().Errors();
    EventStream all(host.Port(), "/events");
    EventStream generic(host.Port(), "/events?name=OnJsonApiEvent");
    // Writes wait for the ": subscribed" line so that no event is sent before both subscriptions
    // exist.
    ASSERT_TRUE(all.WaitFor(": subscribed"));
    ASSERT_TRUE(generic.WaitFor(": subscribed"));

    ASSERT_EQ(host.Post("voice", R"({"state":"muted","updatedBy":"overlay","timestamp":7})", "application/json")
                  ->status,
              204);
    // The refused write in between sends no event, so the two accepted writes take ids 1 to 4 with
    // no gap.
    ASSERT_EQ(host.Post("voice", R"({"state":"","updatedBy":"overlay"})", "application/json")->status, 400);
    ASSERT_EQ(host.Post("chat", "state: open\nupdatedBy: panel\ntimestamp: 8\n", "application/x-yaml")->status, 204);

    const std::string voice =
        R"(data: {"data":{"data":null,"state":"muted","timestamp":7,"updatedBy":"overlay"},)"
        R"("eventType":"Update","uri":"/qem-quorvex-zv/v1/ui-states/voice"})"
        "\n\n";
    const std::string chat =
        R"(data: {"data":{"data":null,"state":"open","timestamp":8,"updatedBy":"panel"},)"
        R"("eventType":"Update","uri":"/qem-quorvex-zv/v1/ui-states/chat"})"
        "\n\n";
    // The generic event follows its feature event, so two of them mean all four events have
    // arrived.
    ASSERT_TRUE(all.WaitFor("event: OnJsonApiEvent\n", 2));
    // Every event has an id, "<run of this host>.<sequence>", the same on
    // every stream that carries it.
    const std::string received = all.Received();
    const size_t runAt = received.find("id: ");
    ASSERT_NE(runAt, std::string::npos) << received;
    // run is the text between the first "id: " and the next '.'; for "id: abc.1" it is "abc".
    const std::string run = received.substr(runAt + 4, received.find('.', runAt) - runAt - 4);
    auto id = [&run](int sequence) { return "id: " + run + "." + std::to_string(sequence) + "\n"; };
    // The exact stream: the subscription comment, then per event an id line, an event line and a
    // data line ending in a blank line.
    EXPECT_EQ(received, ": subscribed\n\n" +
                            id(1) + "event: " + std::string(kFeatureEvent) + "\n" + voice +
                            id(2) + "event: OnJsonApiEvent\n" + voice +
                            id(3) + "event: " + kFeatureEvent + "\n" + chat +
                            id(4) + "event: OnJsonApiEvent\n" + chat);
    ASSERT_TRUE(generic.WaitFor("event: OnJsonApiEvent\n", 2));
    // The generic stream shows ids 2 and 4 only, so sequence numbers are shared by all events, not
    // counted per stream.
    EXPECT_EQ(generic.Received(),
              ": subscribed\n\n" + id(2) + "event: OnJsonApiEvent\n" + voice + id(4) + "event: OnJsonApiEvent\n" + chat);
}

// A stream that comes back with Last-Event-ID gets what was sent after that id. An id the host
// cannot resume from gets a resync event with reason "unknown" instead.
TEST(PluginHostTest, AStreamThatComesBackResumesOrIsToldToReRead) {
    RunningHost host;
    ASSERT_TRUE(host.Up()) << host.Process().Errors();
    std::string firstId;
    {
        EventStream stream(host.Port(), "/events?name=OnJsonApiEvent");
        ASSERT_TRUE(stream.WaitFor(": subscribed"));
        ASSERT_EQ(host.Post("voice", R"({"state":"muted","updatedBy":"a"})", "application/json")->status, 204);
        ASSERT_TRUE(stream.WaitFor("event: OnJsonApiEvent\n"));
        const std::string received = stream.Received();
        // The id is the whole value of the first "id: " line, up to its newline.
        const size_t at = received.find("id: ") + 4;
        firstId = received.substr(at, received.find('\n', at) - at);
    }
    // Written while nobody was listening.
    ASSERT_EQ(host.Post("chat", R"({"state":"open","updatedBy":"b"})", "application/json")->status, 204);

    // firstId is the generic event of write "a". Resuming from it must replay only the later write
    // "b", with no resync.
    EventStream resumed(host.Port(), "/events?name=OnJsonApiEvent", {{"Last-Event-ID", firstId}});
    ASSERT_TRUE(resumed.WaitFor("event: OnJsonApiEvent\n"));
    EXPECT_NE(resumed.Received().find(R"("updatedBy":"b")"), std::string::npos) << resumed.Received();
    EXPECT_EQ(resumed.Received().find(R"("updatedBy":"a")"), std::string::npos) << resumed.Received();
    EXPECT_EQ(resumed.Received().find("event: resync"), std::string::npos) << resumed.Received();

    // Three ids that cannot be resumed from: one not issued by this run, text that is not an id,
    // and a real id with a digit appended. For example, "run.2" becomes "run.29", a number not yet
    // issued.
    for (const std::string& lastId : {std::string("00000000.1"), std::string("not an id"), firstId + "9"}) {
        EventStream stranger(host.Port(), "/events", {{"Last-Event-ID", lastId}});
        ASSERT_TRUE(stranger.WaitFor("event: resync\n")) << lastId;
        EXPECT_NE(stranger.Received().find(R"(data: {"reason":"unknown"})"), std::string::npos) << lastId;
    }
}

// withAnswers defaults to true, so most cases give only the arguments and the expected
// availability.
struct AvailabilityCase {
    std::vector<std::string> arguments;
    bool available;
    bool withAnswers = true;
};

// The plug-in asks the host for the region and the command line: what it
// gets is the answers file's region, unless the command line says otherwise.
TEST(PluginHostTest, RegionAndDeveloperOptionDecideAvailability) {
    // The API is served when the region, from the answers file, a --host-answer or --region, is
    // the one the plug-in wants ("quorvex" in lower case is not), or when the plug-in's developer
    // option is given exactly as declared, before or after "--". Case changes, a value or missing
    // dashes do not count. Without the answers file and with no options it is not served.
    const AvailabilityCase cases[] = {
        {{}, true},
        {{"--region", "OTHER"}, false},
        {{"--region", "quorvex"}, false},
        {{"--region", "OTHER", "--dev-quorvex-zv"}, true},
        {{"--region=", "--", "--dev-quorvex-zv"}, true},
        {{"--region", "OTHER", "--", "dev-quorvex-zv"}, false},
        {{"--region", "OTHER", "--", "--dev-quorvex-zv=1"}, false},
        {{"--region", "OTHER", "--", "--DEV-QUORVEX-ZV"}, false},
        {{}, false, false},
        {{"--host-answer", R"(/korvoclient/get_region_locale={"region":"QUORVEX","locale":"en_US"})"}, true, false},
        {{"--", "--dev-quorvex-zv"}, true, false},
    };
    // Each case starts its own host, because the region and the command line are fixed when the
    // host starts.
    for (const AvailabilityCase& availability : cases) {
        // Prefixes the case's arguments with a note when the answers file is given, for failure
        // output.
        std::string described = availability.withAnswers ? "(answers file) " : "";
        for (const std::string& argument : availability.arguments) described += argument + " ";
        RunningHost host(availability.arguments, availability.withAnswers);
        ASSERT_TRUE(host.Up()) << described << host.Process().Errors();
        auto written = host.Post("voice", R"({"state":"s","updatedBy":"u"})", "application/json");
        auto list = host.Get(kUiStates);
        ASSERT_TRUE(written && list) << described;
        if (availability.available) {
            EXPECT_EQ(written->status, 204) << described;
            EXPECT_EQ(list->status, 200) << described;
        } else {
            EXPECT_EQ(written->status, 404) << described;
            EXPECT_EQ(written->body, R"({"message":"API not available"})") << described;
            EXPECT_EQ(list->status, 404) << described;
            EXPECT_EQ(list->body, R"({"message":"API not available"})") << described;
        }
    }
}

// /help describes the plug-in's functions, parameters, types, enum values and event payloads as
// JSON. The apiVersion beside the plug-in's name reads 18.0.0 even though this host was given
// 18.4.1.
TEST(PluginHostTest, TheHostsOwnEndpointsDescribeThePlugin) {
    RunningHost host({"--api-version", "18.4.1"});
    ASSERT_TRUE(host.Up()) << host.Process().Errors();
    auto help = host.Get("/help");
    ASSERT_TRUE(help);
    EXPECT_EQ(help->status, 200);
    EXPECT_EQ(help->get_header_value("Content-Type"), "application/json");
    for (const char* expected :
         {R"({"plugin":"vbp-be-qem-quorvex-zv","apiVersion":"18.0.0",)",
          R"({"name":"GetQemQuorvexZvV1UiStates","method":"GET","path":"/qem-quorvex-zv/v1/ui-states",)",
          R"("result":{"type":"map<QuorvexZVNotification>")",
          R"({"name":"PostQemQuorvexZvV1UiStatesByFeature","method":"POST","path":"/qem-quorvex-zv/v1/ui-states/{feature}",)",
          R"({"name":"state","location":"body","description":"","optional":false,"type":"QuorvexZVNotification")",
          R"({"name":"QuorvexZVNotification",)", R"({"name":"timestamp","description":"",)",
          R"({"name":"Update","description":"","value":1})", R"("payloadType":"PluginResourceEvent")"}) {
        EXPECT_THAT(help->body, HasSubstr(expected));
    }

    // /host/stats reports that the plug-in started, its subscriptions in order, and the number of
    // requests it made to the host, two here.
    auto stats = host.Get("/host/stats");
    ASSERT_TRUE(stats);
    EXPECT_THAT(stats->body, HasSubstr(R"("started":true)"));
    EXPECT_THAT(stats->body, HasSubstr(R"("subscriptions":["OnServiceProxyUuidEvent","OnServiceProxyMethodEvent",)"
                                       R"("OnServiceProxyAsyncEvent"])"));
    EXPECT_THAT(stats->body, HasSubstr(R"("hostRequests":2)"));
}

// SIGTERM ends the host with status 0. It closes the open event stream, and its last line of
// output is "plugin-host: stopped".
TEST(PluginHostTest, SigtermStopsThePluginCleanly) {
    RunningHost host;
    ASSERT_TRUE(host.Up()) << host.Process().Errors();
    EventStream stream(host.Port(), "/events");
    ASSERT_TRUE(stream.WaitFor(": subscribed"));
    ASSERT_EQ(host.Post("voice", R"({"state":"s","updatedBy":"u"})", "application/json")->status, 204);

    host.Process().Terminate();
    std::optional<int> status = host.Process().WaitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << host.Process().Errors();
    EXPECT_TRUE(stream.WaitForEnd());
    EXPECT_THAT(host.Process().Output(), EndsWith("plugin-host: stopped\n"));
    // The plug-in withdrew every subscription in its Stop.
    EXPECT_THAT(host.Process().Errors(), Not(HasSubstr("left its subscription")));
}

// A second host on a port already taken exits with status 1, saying how to choose another port,
// and never starts the plug-in. The first host keeps serving.
TEST(PluginHostTest, ASecondHostOnATakenPortLeavesAtOnceSayingHowToChooseAnother) {
    RunningHost first;
    ASSERT_TRUE(first.Up()) << first.Process().Errors();
    const std::string port = std::to_string(first.Port());
    PluginHostProcess second(KORVO_PLUGIN_HOST, {"--host-answers", KORVO_HOST_ANSWERS, "--port", port});
    EXPECT_EQ(second.WaitForExit(), 1);
    EXPECT_THAT(second.Errors(), HasSubstr("cannot listen on http://127.0.0.1:" + port + ": the address is in use"));
    EXPECT_THAT(second.Errors(), HasSubstr("--port N, or make run PORT=N"));
    EXPECT_THAT(second.Output(), Not(HasSubstr("listening")));
    // The plug-in never started in the host that could not serve it.
    EXPECT_THAT(second.Errors(), Not(HasSubstr("[plug-in]")));

    // Every request still reaches the first host, and its one state.
    ASSERT_EQ(first.Post("voice", R"({"state":"s","updatedBy":"u"})", "application/json")->status, 204);
    // Ten fresh connections, each of which must reach the first host and its stored record.
    for (int i = 0; i < 10; ++i) {
        httplib::Client client("127.0.0.1", first.Port());
        auto read = client.Get(std::string(kUiStates) + "/voice");
        ASSERT_TRUE(read);
        EXPECT_EQ(read->status, 200);
    }
}

// After the first host stops with a stream and a kept-alive connection open, a new host binds the
// same port at once.
TEST(PluginHostTest, AHostStartsAgainAtOnceOnThePortItLeft) {
    RunningHost first;
    ASSERT_TRUE(first.Up()) << first.Process().Errors();
    const int port = first.Port();
    {
        // What a page leaves open: its stream, and a connection kept between
        // requests, with connections in TIME_WAIT behind them.
        EventStream stream(port, "/events");
        ASSERT_TRUE(stream.WaitFor(": subscribed"));
        // Keep-alive leaves the /help connection open when SIGTERM arrives.
        first.Client().set_keep_alive(true);
        ASSERT_TRUE(first.Get("/help"));
        first.Process().Terminate();
        EXPECT_EQ(first.Process().WaitForExit(), 0);
        EXPECT_TRUE(stream.WaitForEnd());
    }
    PluginHostProcess again(KORVO_PLUGIN_HOST, {"--host-answers", KORVO_HOST_ANSWERS, "--port", std::to_string(port)});
    // WaitForPort must report the very port the first host used, not fail or pick another.
    EXPECT_EQ(again.WaitForPort(), port) << again.Errors();
    httplib::Client client("127.0.0.1", port);
    auto help = client.Get("/help");
    ASSERT_TRUE(help);
    EXPECT_EQ(help->status, 200);
    again.Terminate();
    EXPECT_EQ(again.WaitForExit(), 0);
}

// What a developer sees in the terminal: a line per request on standard
// error, none with --quiet.
TEST(PluginHostTest, EachRequestGetsALineUnlessQuiet) {
    // Both runs send the same requests. The log is read only after the process exits, so every
    // line is written by then.
    for (const bool quiet : {false, true}) {
        RunningHost host(quiet ? std::vector<std::string>{"--quiet"} : std::vector<std::string>{});
        ASSERT_TRUE(host.Up()) << host.Process().Errors();
        ASSERT_EQ(host.Post("voice", R"({"state":"s","updatedBy":"u"})", "application/json")->status, 204);
        auto favicon = host.Get("/favicon.ico");
        ASSERT_TRUE(favicon);
        EXPECT_EQ(favicon->status, 200);
        EXPECT_EQ(favicon->get_header_value("Content-Type"), "image/svg+xml");
        {
            // The stream opens and closes inside this block, so both its "open" and "ended" lines
            // are logged before the host stops.
            EventStream stream(host.Port(), "/events");
            ASSERT_TRUE(stream.WaitFor(": subscribed"));
        }
        host.Process().Terminate();
        ASSERT_EQ(host.Process().WaitForExit(), 0);
        const std::string errors = host.Process().Errors();
        // A log line is "METHOD path status size B time ms". The write answers 204 with 0 bytes.
        const std::string post = "POST " + std::string(kUiStates) + "/voice 204 0 B ";
        if (quiet) {
            EXPECT_THAT(errors, Not(HasSubstr(post)));
            EXPECT_THAT(errors, Not(HasSubstr("GET /events")));
            continue;
        }
        // The write's time is printed with one decimal.
        EXPECT_THAT(errors, ::testing::ContainsRegex("\n" + post + "[0-9]+\\.[0-9] ms\n"));
        EXPECT_THAT(errors, ::testing::ContainsRegex("\nGET /favicon.ico 200 [0-9]+ B [0-9.]+ ms\n"));
        EXPECT_THAT(errors, HasSubstr("\nGET /events 200 stream open\n"));
        // "m?s" admits a stream's time in seconds as well as milliseconds.
        EXPECT_THAT(errors, ::testing::ContainsRegex("\nGET /events 200 stream ended [0-9]+ B [0-9.]+ m?s\n"));
        // Request lines go to standard error only, never to standard output.
        EXPECT_THAT(host.Process().Output(), Not(HasSubstr("GET ")));
    }
}

// A client that waits for 100 Continue before sending a body too large is
// told 413 at once and never sends it.
TEST(PluginHostTest, AnOversizedUploadIsRefusedBeforeItIsSent) {
    // Needs a running host but sends no body through the client library.
    RunningHost host;
    ASSERT_TRUE(host.Up()) << host.Process().Errors();
    // 20 << 20 declares a body beyond the 16 MiB limit. With "Expect: 100-continue" and no body
    // sent, the 413 must come from the headers alone.
    const std::string length = std::to_string(size_t{20} << 20);
    std::optional<Testing::RawAnswer> answer = Testing::ExchangeRaw(
        host.Port(), "POST " + std::string(kUiStates) + "/voice HTTP/1.1\r\nHost: 127.0.0.1:" +
                         std::to_string(host.Port()) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                         length + "\r\nExpect: 100-continue\r\n\r\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 413);
    EXPECT_THAT(answer->body, HasSubstr("The request body is larger than"));
}

// --version prints the host's four-part version with its commit and the contract's API version.
// With --plugin it adds a line with the plug-in's name, its API version and its path. A library
// that cannot be loaded gives status 1.
TEST(PluginHostTest, VersionNamesTheHostTheContractAndWithPluginThePlugin) {
    const std::string apiVersion = std::to_string(KORVO_PLUGIN_API_MAJOR) + "." +
                                   std::to_string(KORVO_PLUGIN_API_MINOR) + "." +
                                   std::to_string(KORVO_PLUGIN_API_PATCH);
    PluginHostProcess alone(KORVO_PLUGIN_HOST, {"--version"});
    EXPECT_EQ(alone.WaitForExit(), 0);
    EXPECT_THAT(alone.Output(), ::testing::MatchesRegex("plugin-host [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+ "
                                                        "\\(commit [^)]+\\)\nplug-in API " + apiVersion + "\n"));
    PluginHostProcess withPlugin(KORVO_PLUGIN_HOST, {"--plugin", KORVO_PLUGIN_LIBRARY, "--version"});
    EXPECT_EQ(withPlugin.WaitForExit(), 0) << withPlugin.Errors();
    EXPECT_EQ(withPlugin.Output(), alone.Output() + "vbp-be-qem-quorvex-zv: plug-in API " + apiVersion + " (" +
                                       KORVO_PLUGIN_LIBRARY + ")\n");
    PluginHostProcess missing(KORVO_PLUGIN_HOST, {"--plugin", "/nonexistent/libplugin.so", "--version"});
    EXPECT_EQ(missing.WaitForExit(), 1);
    EXPECT_THAT(missing.Errors(), HasSubstr("cannot load the plug-in library /nonexistent/libplugin.so"));
}

// SIGINT, sent by Interrupt, also ends the host with status 0.
TEST(PluginHostTest, SigintStopsToo) {
    RunningHost host;
    ASSERT_TRUE(host.Up()) << host.Process().Errors();
    host.Process().Interrupt();
    std::optional<int> status = host.Process().WaitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

// Exit statuses: 0 for help, 2 for a refused command line or answers file, 1 when the library
// cannot be loaded. The plug-in's options appear in help only when its answers file is given.
TEST(PluginHostTest, HelpAndBadCommandLines) {
    PluginHostProcess help(KORVO_PLUGIN_HOST, {"--help"});
    EXPECT_EQ(help.WaitForExit(), 0);
    for (const char* option : {"--plugin PATH", "--export NAME", "--api-version X.Y.Z", "--region NAME",
                               "--locale NAME", "--port N", "--listen ADDRESS", "--host-answers FILE",
                               "--openapi FILE", "--quiet", "--version", "-h, --help"}) {
        EXPECT_THAT(help.Output(), HasSubstr(option));
    }
    EXPECT_THAT(help.Output(), HasSubstr("GET|POST /host/fixed"));
    const std::string apiVersion = std::to_string(KORVO_PLUGIN_API_MAJOR) + "." +
                                   std::to_string(KORVO_PLUGIN_API_MINOR) + "." +
                                   std::to_string(KORVO_PLUGIN_API_PATCH);
    EXPECT_THAT(help.Output(), HasSubstr("(default: " + apiVersion + ")"));
    // Nothing of one plug-in but the library this build made, as the default.
    std::string general = help.Output();
    // Cuts the default library's path out first, so that only the rest of the help is checked for
    // words of one plug-in.
    general.erase(general.find(KORVO_PLUGIN_LIBRARY), std::string_view(KORVO_PLUGIN_LIBRARY).size());
    for (const char* word : {"quorvex", "QUORVEX", "dev-", "ui-states"}) EXPECT_THAT(general, Not(HasSubstr(word)));

    // The plug-in's own options come from its answers file.
    PluginHostProcess pluginHelp(KORVO_PLUGIN_HOST, {"--host-answers", KORVO_HOST_ANSWERS, "--help"});
    EXPECT_EQ(pluginHelp.WaitForExit(), 0);
    EXPECT_THAT(pluginHelp.Output(), HasSubstr("The plug-in's options (from its answers file):\n  --dev-quorvex-zv"));
    // Without the answers file the plug-in's option is unknown: status 2 and exactly one line on
    // standard error.
    PluginHostProcess notDeclared(KORVO_PLUGIN_HOST, {"--port", "0", "--dev-quorvex-zv"});
    EXPECT_EQ(notDeclared.WaitForExit(), 2);
    EXPECT_EQ(notDeclared.Errors(), "plugin-host: unknown option '--dev-quorvex-zv' (see plugin-host --help)\n");

    const std::filesystem::path badAnswers =
        std::filesystem::temp_directory_path() / ("plugin-host-answers-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(badAnswers) << "# the region\n/korvoclient/get_region_locale={\"region\":\"X\"\n";
    PluginHostProcess badFile(KORVO_PLUGIN_HOST, {"--port", "0", "--host-answers", badAnswers.string()});
    EXPECT_EQ(badFile.WaitForExit(), 2);
    EXPECT_THAT(badFile.Errors(), HasSubstr("plugin-host: " + badAnswers.string() +
                                            ":2: the answer for /korvoclient/get_region_locale is not JSON: "));
    EXPECT_EQ(badFile.Output(), "");
    std::filesystem::remove(badAnswers);

    PluginHostProcess unknown(KORVO_PLUGIN_HOST, {"--port", "0", "--verbose"});
    EXPECT_EQ(unknown.WaitForExit(), 2);
    EXPECT_EQ(unknown.Errors(), "plugin-host: unknown option '--verbose' (see plugin-host --help)\n");
    EXPECT_EQ(unknown.Output(), "");

    // A port that is not a number is refused with status 2.
    PluginHostProcess badPort(KORVO_PLUGIN_HOST, {"--port", "http"});
    EXPECT_EQ(badPort.WaitForExit(), 2);

    PluginHostProcess noLibrary(KORVO_PLUGIN_HOST, {"--port", "0", "--plugin", "/nonexistent/libplugin.so"});
    EXPECT_EQ(noLibrary.WaitForExit(), 1);
    EXPECT_THAT(noLibrary.Errors(), HasSubstr("cannot load the plug-in library /nonexistent/libplugin.so"));
}

// The document itself, and that it is the one /openapi.json serves, is
// tests/web/api_test.mjs's; here, what a CI job relies on: the file, the
// status, and no listener.
TEST(PluginHostTest, OpenApiWritesTheDocumentAndExitsWithoutServing) {
    // The process id in the name keeps parallel test processes apart.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("plugin-host-openapi-" + std::to_string(::getpid()) + ".json");
    // --openapi FILE writes the document and exits 0 without printing anything. "-" writes it to
    // standard output instead.
    PluginHostProcess written(KORVO_PLUGIN_HOST, {"--plugin", KORVO_PLUGIN_LIBRARY, "--openapi", file.string()});
    EXPECT_EQ(written.WaitForExit(), 0) << written.Errors();
    EXPECT_EQ(written.Output(), "");
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    EXPECT_THAT(text.str(), StartsWith(R"({"openapi":"3.1.0","info":{"title":"vbp-be-qem-quorvex-zv")"));
    EXPECT_THAT(text.str(), HasSubstr(R"("operationId":"PostQemQuorvexZvV1UiStatesByFeature")"));
    std::filesystem::remove(file);

    PluginHostProcess toOutput(KORVO_PLUGIN_HOST, {"--plugin", KORVO_PLUGIN_LIBRARY, "--openapi", "-"});
    EXPECT_EQ(toOutput.WaitForExit(), 0);
    EXPECT_THAT(toOutput.Output(), StartsWith(R"({"openapi":"3.1.0")"));

    // An unwritable path and a missing library give status 1. An empty file name is a command-line
    // refusal with status 2. In every case nothing is printed to standard output.
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        int status;
        const char* error;
    } failures[] = {
        {"a folder that is not there", {"--plugin", KORVO_PLUGIN_LIBRARY, "--openapi", "/nonexistent/api.json"}, 1,
         "plugin-host: cannot write /nonexistent/api.json\n"},
        {"no plug-in", {"--plugin", "/nonexistent/libplugin.so", "--openapi", "-"}, 1,
         "cannot load the plug-in library /nonexistent/libplugin.so"},
        {"no file name", {"--openapi="}, 2, "--openapi needs a file name"},
    };
    for (const auto& failure : failures) {
        PluginHostProcess process(KORVO_PLUGIN_HOST, failure.arguments);
        EXPECT_EQ(process.WaitForExit(), failure.status) << failure.what;
        EXPECT_THAT(process.Errors(), HasSubstr(failure.error)) << failure.what;
        EXPECT_EQ(process.Output(), "") << failure.what;
    }
}

// A copy named "renamed.so" derives the export "load_renamed", which the library lacks, so the
// host exits 1 naming it. Naming the export with --export loads the same copy.
TEST(PluginHostTest, AnyLibraryLoadsThroughTheExportItsNameOrExportGives) {
    // The library under a name that says nothing about its export.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("plugin-host-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / "renamed.so";
    // Overwriting allows a folder left by an earlier run in this process.
    std::filesystem::copy_file(KORVO_PLUGIN_LIBRARY, copy, std::filesystem::copy_options::overwrite_existing);

    PluginHostProcess derived(KORVO_PLUGIN_HOST, {"--port", "0", "--plugin", copy.string()});
    EXPECT_EQ(derived.WaitForExit(), 1);
    EXPECT_THAT(derived.Errors(), HasSubstr("load_renamed"));
    {
        RunningHost named({"--plugin", copy.string(), "--export", "load_qem_quorvex_zv"});
        ASSERT_TRUE(named.Up()) << named.Process().Errors();
        auto list = named.Get(kUiStates);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->status, 200);
    }
    std::filesystem::remove_all(folder);
}

// Puts a new version of the library in place in one step, as a linker that
// writes a new file and renames it does.
void ReplaceLibrary(const std::filesystem::path& library, const std::filesystem::path& from) {
    // The new build is written next to the library and then renamed over it. The watched path
    // switches from the old file to the new one in a single rename and is never seen half-written.
    const std::filesystem::path incoming = library.parent_path() / "incoming";
    std::filesystem::copy_file(from, incoming, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(incoming, library);
}

// Finds the last line for the event and then the last "id: " before it, and returns that id. From
// "id: r.5\nevent: reload\n" it returns "r.5". Returns empty if either is missing.
std::string LastEventId(const std::string& received, const std::string& event) {
    const size_t eventAt = received.rfind("event: " + event + "\n");
    if (eventAt == std::string::npos) return {};
    const size_t at = received.rfind("id: ", eventAt);
    if (at == std::string::npos) return {};
    return received.substr(at + 4, received.find('\n', at) - at - 4);
}

// Every step waits for what the stream says the host did: a reload event is
// sent once the new build serves, so the next request is the new build's.
TEST(PluginHostTest, WatchSwapsInEachNewBuildUnderAnOpenStreamAndKeepsTheOldOneWhenANewOneFails) {
    // Named by process id, so parallel test processes use separate folders.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("plugin-host-watch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path library = folder / "vbp-be-minimal.so";
    const std::filesystem::path broken = folder / "broken.so";
    // A file that is not a loadable library, used to make one reload fail.
    std::ofstream(broken) << "not a library: the linker was interrupted\n";
    // Where the host makes its private copies of the library.
    const std::filesystem::path copies = folder / "tmp";
    std::filesystem::create_directories(copies);
    // TMPDIR is pointed at the copies folder so the test can check afterwards that the host
    // removed its copies. The old value is saved here and restored at the end.
    const char* temp = std::getenv("TMPDIR");
    const std::optional<std::string> savedTemp = temp ? std::optional<std::string>(temp) : std::nullopt;
    ::setenv("TMPDIR", copies.c_str(), 1);
    // The first build must be in place before the host starts.
    ReplaceLibrary(library, KORVO_WATCH_FIRST_BUILD);
    {
        // Runs without the answers file, with the export named and the watch on.
        RunningHost host({"--plugin", library.string(), "--export", "load_minimal", "--watch"}, false);
        ASSERT_TRUE(host.Up()) << host.Process().Errors();
        // Returns "status body", or "no answer" when the request failed.
        auto echo = [&host] {
            auto answer = host.Get("/minimal/v1/echo/hello");
            return answer ? std::to_string(answer->status) + " " + answer->body : std::string("no answer");
        };
        // The first build echoes the word as sent; the second build's answer, checked after the
        // first reload, is in upper case.
        ASSERT_EQ(echo(), R"(200 "hello")");
        EventStream stream(host.Port(), "/events");
        ASSERT_TRUE(stream.WaitFor(": subscribed"));
        // Requests all along: each is answered by one build or the other,
        // whatever moment of a swap it meets.
        std::atomic<bool> loading{true};
        // Written only by the load thread and read only after the join.
        std::vector<std::string> strayAnswers;
        size_t loadRequests = 0;
        // Sends requests without pause through every swap. Any answer that is neither build's is
        // recorded as stray.
        std::thread load([&] {
            httplib::Client client("127.0.0.1", host.Port());
            client.set_read_timeout(30, 0);
            while (loading.load()) {
                auto answer = client.Get("/minimal/v1/echo/hello");
                const std::string seen = answer ? std::to_string(answer->status) + " " + answer->body : "no answer";
                if (seen != R"(200 "hello")" && seen != R"(200 "HELLO")") strayAnswers.push_back(seen);
                ++loadRequests;
            }
        });

        ReplaceLibrary(library, KORVO_WATCH_SECOND_BUILD);
        // Waits for the reload event, which the host sends once the new build is serving.
        ASSERT_TRUE(stream.WaitFor("event: reload\n")) << host.Process().Errors();
        EXPECT_EQ(echo(), R"(200 "HELLO")");
        const std::string firstReload = LastEventId(stream.Received(), "reload");

        // The failing build gives a reload-failed event, an error on standard error, and leaves
        // the second build serving.
        ReplaceLibrary(library, broken);
        ASSERT_TRUE(stream.WaitFor("event: reload-failed\n")) << host.Process().Errors();
        EXPECT_EQ(echo(), R"(200 "HELLO")");
        EXPECT_THAT(host.Process().Errors(), HasSubstr("did not load"));
        auto stats = host.Get("/host/stats");
        ASSERT_TRUE(stats);
        // After one good reload and one failure, the stats show both counts and a lastError that
        // is not empty.
        EXPECT_THAT(stats->body, HasSubstr(R"("reloads":1,"failed":1,"lastError":")"));

        ReplaceLibrary(library, KORVO_WATCH_FIRST_BUILD);
        ASSERT_TRUE(stream.WaitFor("event: reload\n", 2)) << host.Process().Errors();
        EXPECT_EQ(echo(), R"(200 "hello")");
        stats = host.Get("/host/stats");
        ASSERT_TRUE(stats);
        // The lastError is empty again after the next successful reload.
        EXPECT_THAT(stats->body, HasSubstr(R"("reloads":2,"failed":1,"lastError":"")"));

        // Stops and joins the load thread before its unlocked counters are read.
        loading.store(false);
        load.join();
        EXPECT_GT(loadRequests, 0u);
        EXPECT_THAT(strayAnswers, ::testing::IsEmpty()) << "of " << loadRequests;

        // Each reload begins a run of ids: an id from before the last one
        // cannot be resumed from, the last one's can.
        const std::string secondReload = LastEventId(stream.Received(), "reload");
        // Both reloads must have an id, and the two must differ.
        ASSERT_FALSE(firstReload.empty());
        ASSERT_NE(firstReload, secondReload);
        // An id from before the last reload must get resync.
        EventStream stale(host.Port(), "/events", {{"Last-Event-ID", firstReload}});
        ASSERT_TRUE(stale.WaitFor("event: resync\n"));
        // The last reload's id resumes without resync.
        EventStream current(host.Port(), "/events", {{"Last-Event-ID", secondReload}});
        ASSERT_TRUE(current.WaitFor(": subscribed"));

        // One connection carried every reload.
        EXPECT_THAT(stream.Received(), StartsWith(": subscribed\n\n"));
        EXPECT_THAT(stream.Received(), HasSubstr(R"(event: reload
data: {"plugin":)"));
        EXPECT_EQ(current.Received().find("event: resync"), std::string::npos) << current.Received();

        host.Process().Terminate();
        EXPECT_EQ(host.Process().WaitForExit(), 0) << host.Process().Errors();
    }
    // The host loaded every build from a copy of its own, and took them away.
    EXPECT_TRUE(std::filesystem::is_empty(copies));
    // Restores TMPDIR as it was, or unsets it if it was not set.
    if (savedTemp) {
        ::setenv("TMPDIR", savedTemp->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    // Removes the library, the broken file and the empty copies folder.
    std::filesystem::remove_all(folder);
}

// Asking for API version 19.0.0 ends the process with a non-zero status and the plug-in's error
// code on standard error, before the host ever prints "listening".
TEST(PluginHostTest, AnIncompatibleApiVersionEndsTheProcessInThePlugin) {
    PluginHostProcess host(KORVO_PLUGIN_HOST, {"--port", "0", "--api-version", "19.0.0"});
    std::optional<int> status = host.WaitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_THAT(host.Errors(), HasSubstr("ALE-EECF0606"));
    EXPECT_THAT(host.Output(), Not(HasSubstr("listening")));
}

}  // namespace
}  // namespace Korvo::Host
