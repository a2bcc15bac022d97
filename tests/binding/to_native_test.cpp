// Value to native conversion: every message with an input that produces it,
// and the rules of each destination kind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sdk/binding/converter.h"
#include "sdk/binding/record_builder.h"
#include "sdk/binding/registry.h"
#include "sdk/binding/to_native.h"
#include "tests/support/binding_matchers.h"

namespace Korvo {
namespace {

using Testing::FailedWithMessage;
using Testing::Succeeded;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Crimson shares the value 1 with Red, so the number 1 has two names; the enum-to-string checks
// rely on which of the two is chosen.
enum class Color : int32_t { Red = 1, Green = 2, Crimson = 1 };
// An int64 underlying type with a negative enumerator, so enum conversion must keep signed values
// at eight bytes.
enum class Wide : int64_t { Small = 5, Negative = -3 };
// A one-byte underlying type; Big is 200, which fits uint8 but not int8, so a conversion must
// treat the byte as unsigned.
enum class Tiny : uint8_t { One = 1, Big = 200 };

// Registered with only id required, so x and label may be absent; their defaults show which fields
// a conversion wrote.
struct Point {
    int32_t x = 0;
    std::string label;
    int32_t id = 0;
};

// Never registered in the fixture, so converting a structure into it gives the
// unregistered-structure message.
struct Unregistered {
    int32_t value = 0;
};

// A record with BindingProperty fields, as a request's body fills it.
struct Note {
    std::string state;
    // As a BindingProperty, this field can receive the tree of a body that is given up instead of
    // a copy.
    BindingProperty data;
    int64_t timestamp = 0;
    // A second BindingProperty field: when both data and meta hold large members, the tests expect
    // the body to be copied rather than taken.
    BindingProperty meta;
};

// Nests a Note, so a given-up Envelope shows that records inside records copy rather than take.
struct Envelope {
    Note note;
    std::string id;
};

// Two fields of one member.
struct Twice {
    // Both fields are registered under the one name "data", so a single input member feeds two
    // fields in order.
    BindingProperty first;
    BindingProperty second;
};

// Builds a Structure-kind property from name/value pairs; plain ints, texts, bools and doubles
// convert implicitly into the member values.
BindingProperty Structure(std::initializer_list<std::pair<const char*, BindingProperty>> members) {
    BindingProperty value;
    value.SetStructure();
    for (const auto& [name, member] : members) value.Member(name) = member;
    return value;
}

// Builds a Collection-kind property, appending the elements in the order given.
BindingProperty Collection(std::initializer_list<BindingProperty> elements) {
    BindingProperty value;
    value.SetCollection();
    for (const auto& element : elements) value.Append() = element;
    return value;
}

// Builds an Enum-kind property carrying a number and a type hash; the enum checks show the hash is
// not compared when converting into an enum.
BindingProperty EnumValue(int32_t number, uint32_t hash) {
    BindingProperty value;
    value.SetEnum(number, hash);
    return value;
}

// Each test gets its own fixture, so the registry is filled again in the constructor for every
// case.
class ToNativeTest : public ::testing::Test {
protected:
    ToNativeTest() {
        RegisterEnum<Color>(registry_, "Color")
            .Enumerator("Red", Color::Red)
            .Enumerator("Green", Color::Green)
            .Enumerator("Crimson", Color::Crimson);
        RegisterEnum<Wide>(registry_, "Wide").Enumerator("Small", Wide::Small).Enumerator("Negative", Wide::Negative);
        RegisterEnum<Tiny>(registry_, "Tiny").Enumerator("One", Tiny::One).Enumerator("Big", Tiny::Big);
        RegisterRecord<Point>(registry_, "Point")
            .Field("x", &Point::x)
            .Field("label", &Point::label)
            .Field("id", &Point::id, BindingFieldFlag::kRequired);
        // data before timestamp: a field read after the one that takes.
        RegisterRecord<Note>(registry_, "Note")
            .Field("state", &Note::state)
            .Field("data", &Note::data)
            .Field("timestamp", &Note::timestamp, BindingFieldFlag::kRequired)
            .Field("meta", &Note::meta);
        RegisterRecord<Envelope>(registry_, "Envelope").Field("note", &Envelope::note).Field("id", &Envelope::id);
        // Two fields share the name "data"; registration accepts this, and
        // GivenUpBodyReadByTwoFieldsCopiesBeforeItTakes depends on it.
        RegisterRecord<Twice>(registry_, "Twice").Field("data", &Twice::first).Field("data", &Twice::second);
    }

    // Converts input into a T named "field" and returns the result; the
    // converted value is left in *out when given.
    template <typename T>
    BindingResult Convert(const BindingProperty& input, T* out = nullptr) {
        // Starts out as success; ToNative records the first failure in it.
        BindingResult result;
        // Value-initialized, so a failed conversion is compared against zero or empty defaults
        // rather than garbage.
        T value{};
        // Every failure message names the destination 'field', which is why the expected texts all
        // contain it.
        ToNative(result, value, input, "field", &registry_);
        // The value is handed back even after a failure, so callers can see what a failed
        // conversion left behind.
        if (out != nullptr) *out = std::move(value);
        return result;
    }

    template <typename T>
    T ConvertOk(const BindingProperty& input) {
        // The expectation is non-fatal: a failed conversion still returns its value, so the
        // caller's own check also reports.
        T value{};
        BindingResult result = Convert<T>(input, &value);
        EXPECT_THAT(result, Succeeded());
        return value;
    }

    // The hash of Color's static type, used to build Enum inputs that claim to be Colors.
    uint32_t ColorHash() const { return StaticType::HashCode<Color>().hash; }

    BindingRegistry registry_;
};

// ------------------------------------------------------------ messages

TEST_F(ToNativeTest, EveryMessageWithTheInputThatProducesIt) {
    // Each result is computed while the array is built, so all conversions run before any is
    // checked; what labels the failing row.
    struct Case {
        const char* what;
        BindingResult result;
        const char* message;
    };
    const Case cases[] = {
        {"empty scalar", Convert<int32_t>(BindingProperty()), "A value for 'field' is required."},
        {"bool into int32", Convert<int32_t>(BindingProperty(true)),
         "Couldn't assign value to 'field' of type int32 because the input is of an invalid type bool."},
        {"collection into double", Convert<double>(Collection({})),
         "Couldn't assign value to 'field' of type double because the input is of an invalid type "
         "collection."},
        {"text above int8", Convert<int8_t>(BindingProperty("128")), "Value 128 for 'field' of type int8 is out of range"},
        {"signed below uint32", Convert<uint32_t>(BindingProperty(-1)),
         "Value -1 for 'field' of type uint32 is out of range"},
        {"float above int32", Convert<int32_t>(BindingProperty(1e300)),
         "Value 1e+300 for 'field' of type int32 is out of range"},
        {"trailing characters", Convert<int8_t>(BindingProperty("12abc")),
         "Value 12abc for 'field' of type int8 is in an incorrect format"},
        {"bool spelling", Convert<bool>(BindingProperty("TRUE")),
         "Value TRUE for 'field' of type bool is in an incorrect format. Options are \"true\", \"false\", "
         "\"1\", \"0\"."},
        {"number into bool", Convert<bool>(BindingProperty(1)),
         "Couldn't assign value to 'field' of type bool because the input is of an invalid type signed."},
        {"number into string", Convert<std::string>(BindingProperty(5)),
         "Couldn't assign value to 'field' because the input is not a string."},
        {"nameless enum into string", Convert<std::string>(EnumValue(9, ColorHash())),
         "9 is not a valid enumeration value for 'field'."},
        {"number that names no enumerator", Convert<Color>(BindingProperty(7)),
         "7 is not a valid Color enumeration value for 'field'."},
        {"float into enum", Convert<Color>(BindingProperty(1.0)),
         "Couldn't assign value to 'field' of enum type because the input is of an invalid type float."},
        {"text outside base64", Convert<BindingProperty::Blob>(BindingProperty("ab$c")),
         "Couldn't assign string value to 'field' of type blob because the input has invalid base64 "
         "characters."},
        {"number into blob", Convert<BindingProperty::Blob>(BindingProperty(1)),
         "Couldn't assign value to 'field' of type blob because the input is not a blob."},
        {"structure into vector", Convert<std::vector<int32_t>>(Structure({})),
         "Couldn't assign value to 'field' of type vector because the input not a collection."},
        {"collection into map", Convert<std::unordered_map<std::string, int32_t>>(Collection({})),
         "Couldn't assign value to 'field' of type map because the input not a structure."},
        {"unregistered struct", Convert<Unregistered>(Structure({})),
         "Couldn't assign value to 'field' because the input is an unregistered structure or not a "
         "structure at all."},
        {"number into struct", Convert<Point>(BindingProperty(3)),
         "Couldn't assign value to 'field' of type Point because the input not a structure."},
        {"required field missing", Convert<Point>(Structure({{"x", 1}})),
         "Couldn't assign value to 'field' of type Point because the input structure doesn't have required "
         "field 'id'."},
    };
    for (const Case& c : cases) {
        // The streamed label appears only when a row fails, naming the input that gave the wrong
        // message.
        EXPECT_THAT(c.result, FailedWithMessage(c.message)) << c.what;
    }
}

// --------------------------------------------------------------- integers

TEST_F(ToNativeTest, TextsParseWithBaseDetectionAsAWhole) {
    // A 0x prefix reads as hexadecimal and a leading 0 as octal: "0x7f" gives 127 and "010" gives
    // 8, and leading spaces are skipped.
    EXPECT_EQ(ConvertOk<int8_t>(BindingProperty("0x7f")), 127);
    EXPECT_EQ(ConvertOk<int32_t>(BindingProperty("010")), 8);
    EXPECT_EQ(ConvertOk<int32_t>(BindingProperty("  -42")), -42);
    // An empty text is accepted as 0, while a text of only spaces fails on the next line.
    EXPECT_EQ(ConvertOk<int8_t>(BindingProperty("")), 0);
    EXPECT_THAT(Convert<int32_t>(BindingProperty("  ")),
                FailedWithMessage("Value    for 'field' of type int32 is in an incorrect format"));
    // A prefix with no digits after it is a format error, not zero.
    EXPECT_THAT(Convert<int32_t>(BindingProperty("0x")),
                FailedWithMessage("Value 0x for 'field' of type int32 is in an incorrect format"));
    // A NUL inside the text ends the number before the text's end.
    EXPECT_THAT(Convert<int32_t>(BindingProperty("12\0" "3", 4)), FailedWithMessage(::testing::HasSubstr("incorrect format")));
    // Twenty digits exceed int64, so this is reported as out of range rather than as a format
    // error.
    EXPECT_THAT(Convert<int64_t>(BindingProperty("99999999999999999999")),
                FailedWithMessage("Value 99999999999999999999 for 'field' of type int64 is out of range"));
}

TEST_F(ToNativeTest, UnsignedDestinationsRejectEveryNegativeInput) {
    // "-0" is rejected although its value is zero: any minus sign in the text fails an unsigned
    // destination.
    EXPECT_THAT(Convert<uint32_t>(BindingProperty("-0")),
                FailedWithMessage("Value -0 for 'field' of type uint32 is out of range"));
    // strtoull would wrap these to the largest value.
    EXPECT_THAT(Convert<uint64_t>(BindingProperty("-1")),
                FailedWithMessage("Value -1 for 'field' of type uint64 is out of range"));
    // Whitespace before the minus sign does not hide it; the message repeats the text as given,
    // tab included.
    EXPECT_THAT(Convert<uint64_t>(BindingProperty(" \t-1")),
                FailedWithMessage("Value  \t-1 for 'field' of type uint64 is out of range"));
    // -0.5 would truncate to 0, yet it fails: the range check sees the float before truncation.
    EXPECT_THAT(Convert<uint8_t>(BindingProperty(-0.5)),
                FailedWithMessage("Value -0.5 for 'field' of type uint8 is out of range"));
    // Negative zero is accepted, so the check compares the value below zero rather than reading
    // the sign bit.
    EXPECT_EQ(ConvertOk<uint8_t>(BindingProperty(-0.0)), 0);
}

TEST_F(ToNativeTest, FloatsAreRangeCheckedThenTruncatedTowardZero) {
    // 3.9 gives 3 and -3.9 gives -3: the fraction is dropped toward zero, not rounded.
    EXPECT_EQ(ConvertOk<uint32_t>(BindingProperty(3.9)), 3u);
    EXPECT_EQ(ConvertOk<int32_t>(BindingProperty(-3.9)), -3);
    // 127.0 fits int8 exactly, while 127.5 on the next line fails, because the fraction counts in
    // the range check.
    EXPECT_EQ(ConvertOk<int8_t>(BindingProperty(127.0)), 127);
    EXPECT_THAT(Convert<int8_t>(BindingProperty(127.5)),
                FailedWithMessage("Value 127.5 for 'field' of type int8 is out of range"));
    // NaN compares with no bound, and the expected result is out of range rather than some
    // integer.
    EXPECT_THAT(Convert<int32_t>(BindingProperty(std::nan(""))), FailedWithMessage(::testing::HasSubstr("out of range")));
    // 2^63 is where int64's maximum rounds to as a double; no int64 holds it.
    EXPECT_THAT(Convert<int64_t>(BindingProperty(9223372036854775808.0)),
                FailedWithMessage(::testing::HasSubstr("out of range")));
    // -2^63 is exact as a double and equals INT64_MIN, so the lower bound is inclusive.
    EXPECT_EQ(ConvertOk<int64_t>(BindingProperty(-9223372036854775808.0)), INT64_MIN);
    // 2^64 is the double just past uint64's maximum; no uint64 holds it.
    EXPECT_THAT(Convert<uint64_t>(BindingProperty(18446744073709551616.0)),
                FailedWithMessage(::testing::HasSubstr("out of range")));
}

TEST_F(ToNativeTest, NumbersOfEveryKindAreRangeChecked) {
    // An unsigned input of INT64_MAX fits int64, and one more fails on the next line, showing the
    // message with the unsigned digits.
    EXPECT_EQ(ConvertOk<int64_t>(BindingProperty(uint64_t{INT64_MAX})), INT64_MAX);
    EXPECT_THAT(Convert<int64_t>(BindingProperty(uint64_t{INT64_MAX} + 1)),
                FailedWithMessage("Value 9223372036854775808 for 'field' of type int64 is out of range"));
    // 65535 is uint16's maximum and fits; 65536 as an unsigned input fails.
    EXPECT_EQ(ConvertOk<uint16_t>(BindingProperty(65535)), 65535);
    EXPECT_THAT(Convert<uint16_t>(BindingProperty(65536u)),
                FailedWithMessage("Value 65536 for 'field' of type uint16 is out of range"));
    // An Enum input converts by its number as a signed value: -5 fits int16 but not uint8.
    EXPECT_EQ(ConvertOk<int16_t>(EnumValue(-5, ColorHash())), -5);
    EXPECT_THAT(Convert<uint8_t>(EnumValue(-5, ColorHash())),
                FailedWithMessage("Value -5 for 'field' of type uint8 is out of range"));
}

// ------------------------------------------------------------------ floats

TEST_F(ToNativeTest, FloatDestinationsFollowTheNumberRules) {
    EXPECT_FLOAT_EQ(ConvertOk<float>(BindingProperty(1.5)), 1.5f);
    EXPECT_DOUBLE_EQ(ConvertOk<double>(BindingProperty("2.25")), 2.25);
    // 2^60 from an unsigned input is exact as a double, so the result compares equal.
    EXPECT_DOUBLE_EQ(ConvertOk<double>(BindingProperty(uint64_t{1} << 60)), 1152921504606846976.0);
    // Unlike integer destinations, a double destination keeps NaN.
    EXPECT_TRUE(std::isnan(ConvertOk<double>(BindingProperty(std::nan("")))));
    // 1e39 is above float's largest finite value of about 3.4e38, so both the double input and its
    // text fail.
    EXPECT_THAT(Convert<float>(BindingProperty(1e39)),
                FailedWithMessage("Value 1e+39 for 'field' of type float is out of range"));
    EXPECT_THAT(Convert<float>(BindingProperty("1e39")),
                FailedWithMessage("Value 1e39 for 'field' of type float is out of range"));
    // "1e999" overflows even a double while being parsed, which is reported as out of range.
    EXPECT_THAT(Convert<double>(BindingProperty("1e999")),
                FailedWithMessage("Value 1e999 for 'field' of type double is out of range"));
    EXPECT_THAT(Convert<double>(BindingProperty("1.5x")),
                FailedWithMessage("Value 1.5x for 'field' of type double is in an incorrect format"));
    // Bool inputs are refused by number destinations, as by int32 in the message table.
    EXPECT_THAT(Convert<double>(BindingProperty(false)),
                FailedWithMessage(
                    "Couldn't assign value to 'field' of type double because the input is of an invalid type bool."));
}

// ------------------------------------------------------- bool and strings

TEST_F(ToNativeTest, BoolAcceptsExactlyFourSpellings) {
    EXPECT_TRUE(ConvertOk<bool>(BindingProperty("1")));
    EXPECT_TRUE(ConvertOk<bool>(BindingProperty("true")));
    EXPECT_FALSE(ConvertOk<bool>(BindingProperty("0")));
    EXPECT_FALSE(ConvertOk<bool>(BindingProperty("false")));
    EXPECT_TRUE(ConvertOk<bool>(BindingProperty(true)));
    // Leading whitespace, accepted for integers, makes a bool text fail and list the four
    // spellings.
    EXPECT_THAT(Convert<bool>(BindingProperty(" true")), FailedWithMessage(::testing::HasSubstr("Options are")));
    EXPECT_THAT(Convert<bool>(BindingProperty()), FailedWithMessage("A value for 'field' is required."));
}

TEST_F(ToNativeTest, StringTakesTextsAndEnumeratorNames) {
    EXPECT_EQ(ConvertOk<std::string>(BindingProperty("abc")), "abc");
    // Red and Crimson share the value 1: the first name in byte order wins.
    EXPECT_EQ(ConvertOk<std::string>(EnumValue(1, ColorHash())), "Crimson");
    EXPECT_EQ(ConvertOk<std::string>(EnumValue(2, ColorHash())), "Green");

    BindingResult withoutRegistry;
    std::string out = "stale";
    // With a null registry the Enum's names cannot be looked up, so the number alone fails.
    ToNative(withoutRegistry, out, EnumValue(2, ColorHash()), "field", nullptr);
    EXPECT_THAT(withoutRegistry, FailedWithMessage("2 is not a valid enumeration value for 'field'."));
    // The failure clears the destination; "stale" does not survive.
    EXPECT_EQ(out, "");
}

// ------------------------------------------------------------------- enums

TEST_F(ToNativeTest, EnumAcceptsNamesNumbersAndNumberTexts) {
    EXPECT_EQ(ConvertOk<Color>(BindingProperty("Green")), Color::Green);
    // A text of digits is tried as a number when it names no enumerator: "2" gives Green.
    EXPECT_EQ(ConvertOk<Color>(BindingProperty("2")), Color::Green);
    EXPECT_EQ(ConvertOk<Color>(BindingProperty(2)), Color::Green);
    EXPECT_EQ(ConvertOk<Color>(BindingProperty(2u)), Color::Green);
    // The enum type of an Enum input is not compared, only its number.
    EXPECT_EQ(ConvertOk<Color>(EnumValue(2, 12345)), Color::Green);

    // Names are matched exactly; lowercase "green" fails.
    EXPECT_THAT(Convert<Color>(BindingProperty("green")),
                FailedWithMessage("green is not a valid Color enumeration value for 'field'."));
    EXPECT_THAT(Convert<Color>(BindingProperty("7")),
                FailedWithMessage("7 is not a valid Color enumeration value for 'field'."));
    // A text that is neither a name nor a whole number is reported with the enum message, not as a
    // format error.
    EXPECT_THAT(Convert<Color>(BindingProperty("2x")),
                FailedWithMessage("2x is not a valid Color enumeration value for 'field'."));
    // 2^32 + 2 must not wrap onto Green.
    EXPECT_THAT(Convert<Color>(BindingProperty(uint64_t{0x100000002})),
                FailedWithMessage("4294967298 is not a valid Color enumeration value for 'field'."));
    // Even with Color's own hash, an Enum number must name an enumerator.
    EXPECT_THAT(Convert<Color>(EnumValue(9, ColorHash())),
                FailedWithMessage("9 is not a valid Color enumeration value for 'field'."));
    // An Empty input into an enum is missing, as for scalars.
    EXPECT_THAT(Convert<Color>(BindingProperty()), FailedWithMessage("A value for 'field' is required."));
}

TEST_F(ToNativeTest, EnumIsStoredInItsOwnSize) {
    // The name lookup yields the int64 value -3 intact.
    EXPECT_EQ(ConvertOk<Wide>(BindingProperty("Negative")), Wide::Negative);
    // 200 read as an int8 would be -56; the result is Big, so the byte is treated as unsigned.
    EXPECT_EQ(ConvertOk<Tiny>(BindingProperty(200)), Tiny::Big);

    // Seven guard bytes follow the one-byte enum, each set to 0xAB.
    struct Guarded {
        Tiny value;
        uint8_t after[7];
    } guarded{};
    std::fill(std::begin(guarded.after), std::end(guarded.after), 0xAB);
    BindingResult result;
    // ToNativeEnum is given the destination's size and the type found by its registered name.
    ToNativeEnum(result, &guarded.value, sizeof(Tiny), BindingProperty(1), "field",
                 registry_.FindTypeByName("Tiny"));
    EXPECT_THAT(result, Succeeded());
    EXPECT_EQ(guarded.value, Tiny::One);
    // The guard bytes keep 0xAB, so only sizeof(Tiny) bytes were written.
    EXPECT_THAT(guarded.after, ::testing::Each(0xAB));
}

// -------------------------------------------------------------------- blob

TEST_F(ToNativeTest, BlobDecodesBase64) {
    const auto decode = [&](const char* text) {
        // Converts the text into a blob, then into a std::string so the bytes compare against
        // readable expectations.
        const auto bytes = ConvertOk<BindingProperty::Blob>(BindingProperty(text));
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(decode("aGVsbG8="), "hello");
    EXPECT_EQ(decode("aGVsbG8"), "hello");     // a final group of three gives two bytes
    EXPECT_EQ(decode("aGVsbA=="), "hell");
    EXPECT_EQ(decode("aGVsbA"), "hell");       // a final group of two gives one byte
    EXPECT_EQ(decode("aGk=aGk="), "hi");       // decoding stops at the first '='
    // The '+' and '/' characters are part of the accepted alphabet.
    EXPECT_EQ(decode("+/+/"), "\xfb\xff\xbf");
    // An empty text decodes to an empty blob, not a failure.
    EXPECT_EQ(decode(""), "");

    const BindingProperty::Blob bytes{1, 2, 3};
    // A blob input is taken byte for byte without decoding.
    EXPECT_EQ(ConvertOk<BindingProperty::Blob>(BindingProperty(bytes)), bytes);
}

// -------------------------------------------------------------- containers

TEST_F(ToNativeTest, VectorKeepsDefaultsForEmptyElements) {
    // An Empty element becomes the element's default, 0, instead of failing as an Empty int32
    // alone does.
    EXPECT_THAT(ConvertOk<std::vector<int32_t>>(Collection({1, BindingProperty(), 3})), ElementsAre(1, 0, 3));
    // An Empty element becomes false, though a bool on its own refuses Empty; "1" still parses as
    // true.
    EXPECT_THAT(ConvertOk<std::vector<bool>>(Collection({true, BindingProperty(), "1"})),
                ElementsAre(true, false, true));
    EXPECT_THAT(ConvertOk<std::vector<std::string>>(Collection({})), ::testing::IsEmpty());
    // Elements are converted under the vector's own name.
    EXPECT_THAT(Convert<std::vector<int8_t>>(Collection({1, 300, "x"})),
                FailedWithMessage("Value 300 for 'field' of type int8 is out of range"));
    // Only a vector of bool calls an Empty input missing.
    EXPECT_THAT(Convert<std::vector<bool>>(BindingProperty()), FailedWithMessage("A value for 'field' is required."));
    // An Empty input into a vector of int32 fails as not a collection, unlike a vector of bool.
    EXPECT_THAT(Convert<std::vector<int32_t>>(BindingProperty()),
                FailedWithMessage("Couldn't assign value to 'field' of type vector because the input not a collection."));
}

TEST_F(ToNativeTest, VectorOfStructsSkipsEmptyElements) {
    // The middle element is Empty and the last lacks x, yet neither fails the required check on
    // id.
    const auto points = ConvertOk<std::vector<Point>>(
        Collection({Structure({{"x", 1}, {"id", 2}}), BindingProperty(), Structure({{"id", 3}})}));
    // ASSERT stops the test on a wrong size, before the indexing below can read out of bounds.
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].x, 1);
    // The Empty element gives a default Point, so its required id stays 0.
    EXPECT_EQ(points[1].id, 0);
    EXPECT_EQ(points[2].id, 3);
}

TEST_F(ToNativeTest, MapTakesEveryMemberThatIsNotEmpty) {
    // The Empty member "c" adds no key; "b" listed first is still stored.
    EXPECT_THAT((ConvertOk<std::unordered_map<std::string, int32_t>>(Structure({{"b", 2}, {"a", 1}, {"c", BindingProperty()}}))),
                UnorderedElementsAre(Pair("a", 1), Pair("b", 2)));
    // Map values go through the enum rules, so the name "Red" gives Color::Red.
    EXPECT_THAT((ConvertOk<std::map<std::string, Color>>(Structure({{"k", "Red"}}))),
                ElementsAre(Pair("k", Color::Red)));
    // Members go in name order, so "a" fails first.
    EXPECT_THAT((Convert<std::map<std::string, int8_t>>(Structure({{"b", 999}, {"a", 500}}))),
                FailedWithMessage("Value 500 for 'field' of type int8 is out of range"));
}

TEST_F(ToNativeTest, OptionalStaysAbsentForEmpty) {
    // Empty leaves the optional disengaged; any other value engages it and converts.
    EXPECT_EQ(ConvertOk<std::optional<int32_t>>(BindingProperty()), std::nullopt);
    EXPECT_EQ(ConvertOk<std::optional<int32_t>>(BindingProperty(4)), 4);
}

TEST_F(ToNativeTest, ObjectIsADeepCopyOfAnyKind) {
    // A structure holding a mixed collection, to check that the whole tree is copied.
    const BindingProperty input = Structure({{"a", Collection({1, "x"})}});
    EXPECT_EQ(ConvertOk<BindingProperty>(input), input);
    BindingProperty out = 5;
    BindingResult result;
    // An Empty input is not missing for a BindingProperty: it succeeds and replaces the 5.
    ToNative(result, out, BindingProperty(), "field", &registry_);
    EXPECT_THAT(result, Succeeded());
    EXPECT_TRUE(out.Is(BindingPropertyKind::Empty));
}

// ----------------------------------------------------------------- structs

TEST_F(ToNativeTest, StructFillsFieldsAndKeepsMissingOptionalOnes) {
    // x and label are set beforehand so the test can see that missing optional fields are left
    // untouched.
    Point point;
    point.x = 77;
    point.label = "kept";
    BindingResult result;
    // The unknown member is ignored rather than failing the conversion.
    ToNative(result, point, Structure({{"id", 5}, {"unknown", "ignored"}}), "point", &registry_);
    EXPECT_THAT(result, Succeeded());
    EXPECT_EQ(point.id, 5);
    EXPECT_EQ(point.x, 77);
    EXPECT_EQ(point.label, "kept");
}

TEST_F(ToNativeTest, StructRequiredFieldThatIsEmptyIsMissing) {
    // A required member that is present but Empty counts as missing.
    EXPECT_THAT(Convert<Point>(Structure({{"id", BindingProperty()}})),
                FailedWithMessage(::testing::HasSubstr("doesn't have required field 'id'")));
}

TEST_F(ToNativeTest, StructStopsAtTheFirstFailingField) {
    Point point;
    BindingResult result;
    // x fails first; label holds a number, which a string refuses, but it is never reached.
    ToNative(result, point, Structure({{"x", "bad"}, {"label", 5}, {"id", 9}}), "point", &registry_);
    // The message names the field 'x', not the record's own name 'point'.
    EXPECT_THAT(result, FailedWithMessage("Value bad for 'x' of type int32 is in an incorrect format"));
    EXPECT_EQ(point.id, 0);  // not reached
}

TEST_F(ToNativeTest, StructEmptyOutsideAStructWalkIsMissing) {
    // At the top level, an Empty input into a record gives the required-value message, not the
    // not-a-structure one.
    EXPECT_THAT(Convert<Point>(BindingProperty()), FailedWithMessage("A value for 'field' is required."));
}

// ------------------------------------------ from an input given up

// {"state":"s","timestamp":5,"data":{"list":[1,"two",...]}} and more members.
BindingProperty NoteBody(std::initializer_list<std::pair<const char*, BindingProperty>> more = {}) {
    // A list of mixed elements with a nested structure, so data is a tree large enough to be
    // taken.
    BindingProperty list = Collection({1, "two", 3.5, Structure({{"deep", "x"}})});
    BindingProperty body = Structure({{"state", "s"}, {"timestamp", 5}, {"data", Structure({{"list", list}})}});
    // Extra members are added after the base ones and replace any of the same name.
    for (const auto& [name, member] : more) body.Member(name) = member;
    return body;
}

// Converts body, given up, into a T named "field"; the converted value is
// left in *out.
template <typename T>
BindingResult ConvertFrom(BindingProperty& body, T& out, const BindingRegistry& registry) {
    BindingResult result;
    // The body is passed by non-const reference, so the conversion may take its tree.
    ToNativeFrom(result, out, body, "field", &registry);
    return result;
}

TEST_F(ToNativeTest, GivenUpBodyLendsItsArenaToTheLargeMember) {
    BindingProperty body = NoteBody({{"meta", "short"}});
    // Copied before conversion, since the body is emptied afterward.
    const BindingProperty data = body.Get("data");
    PropertyArena* const arena = body.Arena();
    Note note;
    EXPECT_THAT(ConvertFrom(body, note, registry_), Succeeded());
    EXPECT_EQ(note.data, data);
    // Sharing the body's arena shows the data field received the tree itself rather than a copy.
    EXPECT_EQ(note.data.Arena(), arena);
    EXPECT_EQ(note.state, "s");
    EXPECT_EQ(note.timestamp, 5);
    EXPECT_THAT(note.meta, Testing::IsString("short"));
    // The short meta text lives elsewhere: it was copied.
    EXPECT_NE(note.meta.Arena(), arena);
    // After a take, the body is left Empty.
    EXPECT_TRUE(body.Is(BindingPropertyKind::Empty));
}

// Where the member's tree cannot be taken the record is the copy's, and the
// body stays as it was.
TEST_F(ToNativeTest, GivenUpBodyIsCopiedFromWhereTheTreeCannotBeTaken) {
    struct Case {
        const char* name;
        BindingProperty body;
    };
    Case cases[] = {
        {"large text beside data",
         NoteBody({{"padding", BindingProperty(std::string(BindingProperty::kTakeMemberOtherText + 1, 'p'))}})},
        {"blob beside data", NoteBody({{"padding", std::vector<uint8_t>{1, 2}}})},
        {"two large members", NoteBody({{"meta", Collection({7})}})},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept to check that the body is unchanged when it is copied from.
        const BindingProperty before = c.body;
        PropertyArena* const arena = c.body.Arena();
        Note note;
        EXPECT_THAT(ConvertFrom(c.body, note, registry_), Succeeded());
        EXPECT_EQ(note.data, before.Get("data"));
        // A different arena from the body's shows data was copied.
        EXPECT_NE(note.data.Arena(), arena);
        // An absent meta leaves the field Empty, as Get gives it.
        EXPECT_EQ(note.meta, before.Get("meta"));
        // Copying leaves the whole body as it was.
        EXPECT_EQ(c.body, before);
    }
}

// Records inside others and inside containers copy; only the given-up
// argument's own fields take.
TEST_F(ToNativeTest, GivenUpBodyOfNestedRecordsIsCopied) {
    BindingProperty envelope = Structure({{"id", "e"}, {"note", NoteBody()}});
    const BindingProperty envelopeBefore = envelope;
    Envelope nested;
    // The Envelope's note is a nested record, so its data is copied and the envelope kept.
    EXPECT_THAT(ConvertFrom(envelope, nested, registry_), Succeeded());
    EXPECT_EQ(nested.note.data, envelopeBefore.Get("note").Get("data"));
    EXPECT_EQ(envelope, envelopeBefore);

    BindingProperty list = Collection({NoteBody()});
    const BindingProperty listBefore = list;
    std::vector<Note> notes;
    // A vector of records copies each element, and the list is left unchanged.
    EXPECT_THAT(ConvertFrom(list, notes, registry_), Succeeded());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].data, listBefore.At(0).Get("data"));
    EXPECT_EQ(list, listBefore);
}

// Both fields get the member: the first a copy, the last the tree itself.
TEST_F(ToNativeTest, GivenUpBodyReadByTwoFieldsCopiesBeforeItTakes) {
    BindingProperty body = NoteBody();
    const BindingProperty data = body.Get("data");
    PropertyArena* const arena = body.Arena();
    Twice twice;
    EXPECT_THAT(ConvertFrom(body, twice, registry_), Succeeded());
    EXPECT_EQ(twice.first, data);
    EXPECT_EQ(twice.second, data);
    // The first field's different arena shows it got a copy; the second shares the body's and got
    // the tree.
    EXPECT_NE(twice.first.Arena(), arena);
    EXPECT_EQ(twice.second.Arena(), arena);
}

// The same failures as from a body that is only read, and nothing taken
// from a body whose conversion failed.
TEST_F(ToNativeTest, GivenUpBodyFailsAsARead) {
    const BindingProperty bodies[] = {
        NoteBody({{"timestamp", "late"}}),
        NoteBody({{"timestamp", BindingProperty()}}),
        Structure({{"data", Collection({1})}}),
        Collection({1}),
        BindingProperty(),
    };
    for (const BindingProperty& read : bodies) {
        BindingProperty givenUp = read;
        Note fromRead;
        Note fromGivenUp;
        // The read path gives the message the given-up path must match.
        const BindingResult expected = Convert<Note>(read, &fromRead);
        EXPECT_TRUE(expected.Failed());
        EXPECT_THAT(ConvertFrom(givenUp, fromGivenUp, registry_), FailedWithMessage(std::string(expected.ErrorMessage())));
        // A failed conversion leaves the given-up body as it was.
        EXPECT_EQ(givenUp, read);
    }
}

TEST_F(ToNativeTest, GivenUpRootMovesIntoAPropertyWhole) {
    BindingProperty body = NoteBody();
    const BindingProperty expected = body;
    PropertyArena* const arena = body.Arena();
    BindingProperty out = "old";
    EXPECT_THAT(ConvertFrom(body, out, registry_), Succeeded());
    EXPECT_EQ(out, expected);
    // The root moves whole: out now owns the body's arena, and the body is Empty.
    EXPECT_EQ(out.Arena(), arena);
    EXPECT_TRUE(body.Is(BindingPropertyKind::Empty));

    // A member is no root: it is copied.
    BindingProperty& member = body.Member("m") = expected;
    EXPECT_THAT(ConvertFrom(member, out, registry_), Succeeded());
    EXPECT_EQ(out, expected);
    // The member still holds its value after the conversion.
    EXPECT_EQ(body.Get("m"), expected);
}

// ---------------------------------------------------- first failure wins

TEST_F(ToNativeTest, AFailedResultIsKeptAndDestinationsAreCleared) {
    // Starts from a failure so each call below meets a result that already failed.
    BindingResult result = BindingResult::Failure("first");
    int64_t number = 9;
    // A valid input, yet the destination is set to 0 and nothing converts after a failure.
    ToNativeSigned(result, number, BindingProperty(5), "n", "int64", INT64_MIN, INT64_MAX);
    EXPECT_EQ(number, 0);
    std::string text = "stale";
    ToNativeString(result, text, BindingProperty("x"), "s", nullptr);
    EXPECT_EQ(text, "");
    bool flag = true;
    ToNativeBool(result, flag, BindingProperty(true), "b");
    EXPECT_FALSE(flag);
    // The first message is kept; later calls add none.
    EXPECT_THAT(result, FailedWithMessage("first"));
}

TEST_F(ToNativeTest, ScalarRoutinesServeOtherReaders) {
    // The YAML reader converts plain scalars with these routines.
    BindingResult result;
    int64_t signedValue = 0;
    // A sign before the hex prefix works: "-0x10" gives -16, and the type name passed in is used
    // in messages.
    ToNativeSigned(result, signedValue, BindingProperty("-0x10"), "yaml", "int64_t", INT64_MIN, INT64_MAX);
    EXPECT_EQ(signedValue, -16);
    uint64_t unsignedValue = 0;
    // The full uint64 range is reachable from text.
    ToNativeUnsigned(result, unsignedValue, BindingProperty("18446744073709551615"), "yaml", "uint64_t",
                     UINT64_MAX);
    EXPECT_EQ(unsignedValue, UINT64_MAX);
    double doubleValue = 0;
    ToNativeDouble(result, doubleValue, BindingProperty("1e3"), "yaml", "double",
                   -std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
    EXPECT_EQ(doubleValue, 1000.0);
    EXPECT_THAT(result, Succeeded());
    // A float text into an integer is a format error, while a float input would be truncated.
    ToNativeSigned(result, signedValue, BindingProperty("1.5"), "yaml", "int64_t", INT64_MIN, INT64_MAX);
    EXPECT_THAT(result, FailedWithMessage("Value 1.5 for 'yaml' of type int64_t is in an incorrect format"));
}

}  // namespace
}  // namespace Korvo
