// The OpenAPI document from description records built by hand: how each
// kind becomes a schema, which functions become operations, and where each
// argument goes. (tests/web/api_test.mjs lints the documents of the real
// plug-ins and checks answers against them.)
#include "host/devhost/openapi.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <string>
#include <vector>

namespace Korvo::Host::Dev {
namespace {

// Writes the value at a JSON Pointer as compact JSON, or "(missing)" when there is none, so tests
// compare whole subtrees as strings, key order included.
std::string At(const rapidjson::Document& document, const char* pointer) {
    const rapidjson::Value* value = rapidjson::Pointer(pointer).Get(document);
    if (value == nullptr) return "(missing)";
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value->Accept(writer);
    return buffer.GetString();
}

class OpenApiTest : public ::testing::Test {
protected:
    // Builds by hand the linked description records that OpenApiJson walks, each list chained
    // through next pointers and ending in nullptr.
    OpenApiTest() {
        // A struct with a field of every kind, under a name OpenAPI does not
        // allow as it is.
        for (uint32_t kind = 0; kind <= KORVO_KIND_LAST; ++kind) {
            HostFieldDescription field{};
            // The kind whose name is empty gets the field name "none", which is the "none" row in
            // the schema cases.
            field.name = KorvoTypeKindName(kind)[0] != '\0' ? KorvoTypeKindName(kind) : "none";
            // Only the string field has a description, and only its schema is expected to carry
            // one.
            field.description = kind == KORVO_KIND_STRING ? "a text" : "";
            field.kind = kind;
            // The vector's elements are int16; every other field names struct as its element kind,
            // which the map field's additionalProperties reference shows.
            field.elementKind = kind == KORVO_KIND_VECTOR ? KORVO_KIND_INT16 : KORVO_KIND_STRUCT;
            // Enum fields refer to Kind and the string field to no type; every other field refers
            // to Api::Note. The struct field therefore holds the struct itself.
            field.typeName = kind == KORVO_KIND_ENUM ? "Kind" : kind == KORVO_KIND_STRING ? "" : "Api::Note";
            // Odd kinds are marked optional; the test at 726 expects no required list either way.
            field.optional = kind % 2;
            fields_.push_back(field);
        }
        // Chains each field to the next. The pointers point into fields_, so they stay valid only
        // while nothing more is pushed and the vector does not reallocate.
        for (size_t i = 0; i + 1 < fields_.size(); ++i) fields_[i].next = &fields_[i + 1];
        // Create has a description and Update has none, which the expected x-enum-descriptions
        // show as "Create = 0: made" and "Update = 1".
        enumerators_[0] = {&enumerators_[1], "Create", "made", 0};
        enumerators_[1] = {nullptr, "Update", "", 1};
        // Api::Note carries every field; ComponentName turns its name into the schema key
        // Api__Note.
        types_[0] = {&types_[1], "Api::Note", "Api", 56, "A note", nullptr, 0, fields_.data(), nullptr,
                     static_cast<uint32_t>(fields_.size())};
        types_[1] = {&types_[2], "Kind", "", 4, "", nullptr, 0, nullptr, &enumerators_[0], 2};
        // Described, but used by no operation and no event.
        types_[2] = {nullptr, "Unused", "", 4, "", nullptr, 0, nullptr, &enumerators_[1], 1};
        // The one event, with Api::Note as its payload type, is what the /events schema lists
        // besides resync.
        events_[0] = {nullptr, "OnNote", "", "Api::Note", "a note changed", nullptr, 0};

        // The last value is 1 for limit and note, and those are exactly the two arguments the test
        // expects not to be required.
        arguments_[0] = {&arguments_[1], "rest", "", KORVO_KIND_STRING, 0, "", 0};
        arguments_[1] = {&arguments_[2], "limit", "at most", KORVO_KIND_INT8, 0, "", 1};
        arguments_[2] = {&arguments_[3], "X-Trace", "", KORVO_KIND_STRING, 0, "", 0};
        arguments_[3] = {nullptr, "note", "", KORVO_KIND_STRUCT, 0, "Api::Note", 1};
        // Locations pair with arguments by position. rest is set to any and lands in the path
        // because the template names it; limit goes to the query, X-Trace to a header, note to the
        // body.
        locations_[0] = {&locations_[1], KORVO_LOCATION_ANY};
        locations_[1] = {&locations_[2], KORVO_LOCATION_QUERY};
        locations_[2] = {&locations_[3], KORVO_LOCATION_HEADER};
        locations_[3] = {nullptr, KORVO_LOCATION_BODY};

        // Fills function record i with empty texts and links it to the next record, leaving the
        // last record's next null.
        const auto function = [&](size_t i, const char* name, uint32_t method, const char* path) {
            HostFunctionRecord& record = functions_[i];
            record.description.next = i + 1 < kFunctions ? &functions_[i + 1] : nullptr;
            record.description.name = name;
            record.description.nameSpace = "";
            record.description.resultTypeName = "";
            record.description.description = "";
            record.description.help = "";
            record.description.asyncResultTypeName = "";
            record.pathTemplate = path;
            record.method = method;
            record.functionName = name;
            return &record;
        };
        // ReadFile takes only the first three arguments, so it has no body argument: no
        // requestBody and no 413 response.
        HostFunctionRecord* read = function(0, "ReadFile", KORVO_METHOD_GET, "/files/{+rest}");
        read->description.arguments = &arguments_[0];
        read->description.argumentCount = 3;
        read->locations = &locations_[0];
        read->description.resultKind = KORVO_KIND_BLOB;
        read->description.description = "Reads a file";
        read->description.help = "GET /files/a/b reads a/b.";
        // The tags are set but are expected to be ignored in favour of the plug-in name alone.
        read->description.tags = kTags;
        read->description.tagCount = 2;
        // WriteFile takes all four arguments, note as its body. It has no description, so it gets
        // no summary, and no result kind, so it answers 204.
        HostFunctionRecord* write = function(1, "WriteFile", KORVO_METHOD_POST, "/files/{+rest}");
        write->description.arguments = &arguments_[0];
        write->description.argumentCount = 4;
        write->locations = &locations_[0];
        function(2, "ReadAgain", KORVO_METHOD_GET, "/files/{+rest}");      // the host routes to the first
        function(3, "Ping", KORVO_METHOD_CALL, "/ping");                   // called by name only
        function(4, "Anything", KORVO_METHOD_ANY, "/any");                 // on every method

        // Five functions, three types and one event.
        descriptor_ = {functions_, kFunctions, types_, 3, events_, 1};
        // A parse failure is only flagged here; the tests then read from an empty document and
        // each lookup shows "(missing)".
        EXPECT_FALSE(document_.Parse(OpenApiJson(&descriptor_, "vbp-be-files", "18.0.0").c_str()).HasParseError());
    }

    static constexpr uint32_t kFunctions = 5;
    static constexpr const char* kTags[] = {"Plugins", "Plugin vbp-be-files"};
    std::vector<HostFieldDescription> fields_;
    HostEnumeratorDescription enumerators_[2]{};
    HostTypeDescription types_[3]{};
    HostEventDescription events_[1]{};
    HostArgumentDescription arguments_[4]{};
    HostLocationEntry locations_[4]{};
    HostFunctionRecord functions_[kFunctions]{};
    HostApiDescriptor descriptor_{};
    rapidjson::Document document_;
};

// Integer kinds carry their bounds. uint32 needs format int64 because its maximum does not fit
// int32; int64 has no bounds, and uint64 has only a minimum.
TEST_F(OpenApiTest, EveryKindBecomesItsSchema) {
    const std::string note = "/components/schemas/Api__Note/properties/";
    const std::pair<const char*, const char*> cases[] = {
        {"none", "{}"},
        {"bool", R"({"type":"boolean"})"},
        {"int8", R"({"type":"integer","format":"int32","minimum":-128,"maximum":127})"},
        {"uint8", R"({"type":"integer","format":"int32","minimum":0,"maximum":255})"},
        {"int16", R"({"type":"integer","format":"int32","minimum":-32768,"maximum":32767})"},
        {"uint16", R"({"type":"integer","format":"int32","minimum":0,"maximum":65535})"},
        {"int32", R"({"type":"integer","format":"int32","minimum":-2147483648,"maximum":2147483647})"},
        {"uint32", R"({"type":"integer","format":"int64","minimum":0,"maximum":4294967295})"},
        {"int64", R"({"type":"integer","format":"int64"})"},
        {"uint64", R"({"type":"integer","minimum":0})"},
        {"float", R"({"type":"number","format":"float"})"},
        {"double", R"({"type":"number","format":"double"})"},
        {"string", R"({"type":"string","description":"a text"})"},
        {"object", "{}"},
        {"blob", R"({"type":"string","contentEncoding":"base64"})"},
        {"vector", R"({"type":"array","items":{"type":"integer","format":"int32","minimum":-32768,"maximum":32767}})"},
        {"enum", R"({"$ref":"#/components/schemas/Kind"})"},
        {"struct", R"({"$ref":"#/components/schemas/Api__Note"})"},
        {"callback", "{}"},
        {"map", R"({"type":"object","additionalProperties":{"$ref":"#/components/schemas/Api__Note"}})"},
    };
    // Each field is reached by the name the constructor gave it, under the Api__Note component.
    for (const auto& [field, schema] : cases) EXPECT_EQ(At(document_, (note + field).c_str()), schema) << field;
    // The records mark no field required, whether it is held optional or not.
    EXPECT_EQ(At(document_, "/components/schemas/Api__Note/required"), "(missing)");
    EXPECT_EQ(At(document_, "/components/schemas/Kind"),
              R"({"type":"string","enum":["Create","Update"],"x-enum-descriptions":["Create = 0: made","Update = 1"]})");
    // Spaces become _, :: becomes __, and -, . and _ are kept.
    EXPECT_EQ(ComponentName("a b::c-d.e_f"), "a_b__c-d.e_f");
}

TEST_F(OpenApiTest, FunctionsServedByMethodAndPathBecomeOperations) {
    // {+rest} is an OpenAPI parameter like any other; the second GET of the
    // same path, a function called by name only and one on every method are
    // no operations.
    EXPECT_EQ(At(document_, "/paths/~1files~1{rest}/get/operationId"), R"("ReadFile")");
    EXPECT_EQ(At(document_, "/paths/~1files~1{rest}/post/operationId"), R"("WriteFile")");
    EXPECT_EQ(At(document_, "/paths/~1ping"), "(missing)");
    EXPECT_EQ(At(document_, "/paths/~1any"), "(missing)");
    EXPECT_EQ(At(document_, "/paths/~1files~1{rest}/get/summary"), R"("Reads a file")");
    EXPECT_EQ(At(document_, "/paths/~1files~1{rest}/get/description"), R"("GET /files/a/b reads a/b.")");
    // No description, no summary: the operationId is not repeated as one.
    EXPECT_EQ(At(document_, "/paths/~1files~1{rest}/post/summary"), "(missing)");
    // Under the plug-in's name alone, whatever tags the records carry.
    EXPECT_EQ(At(document_, "/paths/~1files~1{rest}/get/tags"), R"(["vbp-be-files"])");
    EXPECT_EQ(At(document_, "/paths/~1files~1{rest}/post/tags"), R"(["vbp-be-files"])");
    EXPECT_EQ(At(document_, "/tags"),
              R"([{"name":"vbp-be-files","description":"The functions of the plug-in vbp-be-files"},)"
              R"({"name":"plugin-host","description":"The development host's own endpoints"}])");

    // Where each argument goes: the template's parameter in the path
    // (location any), query and header as given, the body a request body.
    EXPECT_EQ(At(document_, "/paths/~1files~1{rest}/get/parameters"),
              R"([{"name":"rest","in":"path","required":true,"schema":{"type":"string"},"example":"example-rest"},)"
              R"({"name":"limit","in":"query","required":false,"schema":{"type":"integer","format":"int32","minimum":-128,"maximum":127},"example":1,"description":"at most"},)"
              R"({"name":"X-Trace","in":"header","required":true,"schema":{"type":"string"},"example":"example-X-Trace"}])");
    // GET's arguments stop before note, so it has no request body.
    EXPECT_EQ(At(document_, "/paths/~1files~1{rest}/get/requestBody"), "(missing)");
    // Not required, in line with note's last value being 1.
    EXPECT_EQ(At(document_, "/paths/~1files~1{rest}/post/requestBody/required"), "false");
    // The body schema also appears under the msgpack content type.
    EXPECT_EQ(At(document_, "/paths/~1files~1{rest}/post/requestBody/content/application~1x-msgpack/schema"),
              R"({"$ref":"#/components/schemas/Api__Note"})");

    // Results, and the failures every function may meet.
    EXPECT_EQ(At(document_, "/paths/~1files~1{rest}/get/responses/200/content/application~1json"),
              R"({"schema":{"type":"string","contentEncoding":"base64"},"example":"aGVsbG8="})");
    EXPECT_EQ(At(document_, "/paths/~1files~1{rest}/post/responses/204/description"), R"("Done; no content")");
    // The listed error statuses and default all refer to the Message schema.
    for (const char* status : {"400", "403", "404", "414", "500", "default"}) {
        const std::string pointer = std::string("/paths/~1files~1{rest}/get/responses/") + status +
                                    "/content/application~1json/schema";
        EXPECT_EQ(At(document_, pointer.c_str()), R"({"$ref":"#/components/schemas/Message"})") << status;
    }
    EXPECT_EQ(At(document_, "/paths/~1files~1{rest}/get/responses/413"), "(missing)");  // takes no body
    // Only an operation with a body argument lists 413.
    EXPECT_EQ(At(document_, "/paths/~1files~1{rest}/post/responses/413/description"),
              R"("The body is larger than the host takes")");
}

TEST_F(OpenApiTest, TheBodysExampleHasAValueOfEveryFieldsKind) {
    // In JSON only; names that say time get a time, an enum its first
    // enumerator, a struct its fields (here the struct holds itself: the
    // example stops following it a few levels down).
    const std::string example = "/paths/~1files~1{rest}/post/requestBody/content/application~1json/example/";
    // The example follows the self-holding struct down three levels and gives {} at the fourth;
    // the map's example has one key, "example", holding a value of the map's element type.
    const std::pair<const char*, const char*> cases[] = {
        {"none", "{}"},           {"bool", "true"},        {"int8", "1"},          {"uint64", "1"},
        {"double", "1.5"},        {"string", R"("example-string")"},                {"object", "{}"},
        {"blob", R"("aGVsbG8=")"}, {"vector", "[1]"},       {"enum", R"("Create")"}, {"callback", "{}"},
        {"struct/struct/struct/struct", "{}"},
        {"map/example/string", R"("example-string")"},
    };
    for (const auto& [field, value] : cases) EXPECT_EQ(At(document_, (example + field).c_str()), value) << field;
    // No example is given outside the JSON content type.
    EXPECT_EQ(At(document_, "/paths/~1files~1{rest}/post/requestBody/content/application~1x-yaml/example"), "(missing)");
}

TEST_F(OpenApiTest, OnlyTheTypesOperationsAndEventsUseAreListed) {
    // Kind is used only through a field of Api::Note; Unused by nothing.
    std::vector<std::string> schemas;
    // Names are collected in document order, so the comparison below checks the order as well as
    // the set.
    for (const auto& schema : document_["components"]["schemas"].GetObject()) schemas.emplace_back(schema.name.GetString());
    // Message and Resync come with the host, for error bodies and resync events, even though no
    // record describes them.
    EXPECT_EQ(schemas, (std::vector<std::string>{"Api__Note", "Kind", "Message", "Resync"}));
}

TEST_F(OpenApiTest, TheEventStreamListsEveryEventsPayload) {
    // Each event becomes one anyOf entry with its name as a const and its payload type as data,
    // followed by the host's resync entry.
    EXPECT_EQ(At(document_, "/paths/~1events/get/responses/200/content/text~1event-stream/schema/items/anyOf"),
              R"([{"type":"object","properties":{"id":{"type":"string"},"event":{"const":"OnNote"},)"
              R"("data":{"$ref":"#/components/schemas/Api__Note"}},"required":["id","event","data"],"description":"a note changed"},)"
              R"({"type":"object","properties":{"id":{"type":"string"},"event":{"const":"resync"},)"
              R"("data":{"$ref":"#/components/schemas/Resync"}},"required":["id","event","data"],)"
              R"("description":"The client missed events: read the state again"}])");
    EXPECT_EQ(At(document_, "/openapi"), R"("3.1.0")");
    EXPECT_EQ(At(document_, "/info/title"), R"("vbp-be-files")");
}

// Without a descriptor the document still parses and lists the host's own paths, in this order.
TEST(OpenApiWithoutDescriptorTest, HasTheHostsOwnEndpointsOnly) {
    rapidjson::Document document;
    ASSERT_FALSE(document.Parse(OpenApiJson(nullptr, "x", "18.0.0").c_str()).HasParseError());
    std::vector<std::string> paths;
    for (const auto& path : document["paths"].GetObject()) paths.emplace_back(path.name.GetString());
    EXPECT_EQ(paths, (std::vector<std::string>{"/events", "/help", "/host/stats", "/host/fixed", "/host/events/{name}"}));
}

}  // namespace
}  // namespace Korvo::Host::Dev
