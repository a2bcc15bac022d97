/*
 * Tests BindingProperty, a value tree whose kinds run from empty through scalars, text, blobs and
 * enums to collections and structures. A root gets a PropertyArena once it stores something that
 * needs one, and every descendant reports that same arena. The tests read the arena's counters
 * (InternedCount, InternedReferences, CellsInUse, BlobCount) to show that each setter, copy, move
 * or TakeMember gives back what it replaced. Structures are checked for bytewise member order at
 * every size, collections for growth and independence, and AllocationBudget is used to make growth
 * run out of memory partway.
 */
#include "sdk/values/property.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "sdk/values/property_arena.h"
#include "tests/support/allocation_budget.h"
#include "tests/support/binding_matchers.h"

namespace Korvo {
namespace {

using Testing::HasMember;
using Testing::IsBlob;
using Testing::IsBool;
using Testing::IsCollection;
using Testing::IsEmptyValue;
using Testing::IsEnum;
using Testing::IsFloat;
using Testing::IsSigned;
using Testing::IsString;
using Testing::IsStructure;
using Testing::IsUnsigned;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::SizeIs;

// Names of members in iteration order.
std::vector<std::string> MemberNames(const BindingProperty& value) {
    std::vector<std::string> names;
    // emplace_back builds each std::string from name, so the returned list does not depend on the
    // property staying alive.
    for (auto [name, member] : value.Members()) names.emplace_back(name);
    return names;
}

TEST(Fnv1aTest, KnownVectors) {
    // The static_assert means Fnv1a can run at compile time, and for empty input it returns the
    // offset basis unchanged.
    static_assert(Fnv1a("") == kFnvOffsetBasis);
    EXPECT_EQ(Fnv1a("a"), 0xE40C292Cu);
    EXPECT_EQ(Fnv1a("foobar"), 0xBF9CF968u);
    // The length 2 keeps the NUL byte in the input. The expected value traces FNV-1a by hand: the
    // first byte is xored into the basis and the result multiplied by the prime, then the second
    // byte is xored in and the result multiplied again.
    EXPECT_EQ(Fnv1a(std::string_view("\xff\x00", 2)), (((kFnvOffsetBasis ^ 0xFFu) * kFnvPrime) ^ 0u) * kFnvPrime);
}

TEST(BindingPropertyKindTest, TextNames) {
    // The two cast values are outside the listed kinds, and for them BindingPropertyKindName
    // returns an empty string rather than failing.
    const std::pair<BindingPropertyKind, const char*> cases[] = {
        {BindingPropertyKind::Empty, "empty"},           {BindingPropertyKind::Bool, "bool"},
        {BindingPropertyKind::Signed, "signed"},         {BindingPropertyKind::Unsigned, "unsigned"},
        {BindingPropertyKind::Float, "float"},           {BindingPropertyKind::String, "string"},
        {BindingPropertyKind::Blob, "blob"},             {BindingPropertyKind::Enum, "enum"},
        {BindingPropertyKind::Collection, "collection"}, {BindingPropertyKind::Structure, "structure"},
        {static_cast<BindingPropertyKind>(10), ""},      {static_cast<BindingPropertyKind>(255), ""},
    };
    for (auto [kind, name] : cases) EXPECT_STREQ(BindingPropertyKindName(kind), name) << int(kind);
}

TEST(BindingPropertyTest, NewPropertyIsAnEmptyRootWithoutArena) {
    BindingProperty value;
    EXPECT_THAT(value, IsEmptyValue());
    EXPECT_TRUE(value.IsRoot());
    EXPECT_EQ(value.Arena(), nullptr);
    EXPECT_EQ(value.Size(), 0u);
    EXPECT_TRUE(value.IsEmpty());
}

// Integers of any width are widened to 64 bits and land in Signed or Unsigned by their signedness,
// and a char is taken as signed, so 'A' gives Signed 65. A float becomes Float, a pointer with a
// length keeps only that prefix, a string_view keeps its embedded NUL, and a null char pointer
// gives empty text.
TEST(BindingPropertyTest, ConstructorsChooseKindsAndExtendIntegers) {
    EXPECT_THAT(BindingProperty(true), IsBool(true));
    EXPECT_THAT(BindingProperty(int32_t{-1}), IsSigned(-1));
    EXPECT_THAT(BindingProperty(uint32_t{0xFFFFFFFFu}), IsUnsigned(0xFFFFFFFFull));
    EXPECT_THAT(BindingProperty(std::numeric_limits<int64_t>::min()), IsSigned(std::numeric_limits<int64_t>::min()));
    EXPECT_THAT(BindingProperty(std::numeric_limits<uint64_t>::max()), IsUnsigned(std::numeric_limits<uint64_t>::max()));
    EXPECT_THAT(BindingProperty(uint8_t{255}), IsUnsigned(255));
    EXPECT_THAT(BindingProperty(int8_t{-1}), IsSigned(-1));
    EXPECT_THAT(BindingProperty(uint16_t{65535}), IsUnsigned(65535));
    EXPECT_THAT(BindingProperty('A'), IsSigned(65));
    EXPECT_THAT(BindingProperty(-2.5), IsFloat(-2.5));
    EXPECT_THAT(BindingProperty(0.5f), IsFloat(0.5));
    EXPECT_THAT(BindingProperty("text"), IsString("text"));
    EXPECT_THAT(BindingProperty("text", 2), IsString("te"));
    EXPECT_THAT(BindingProperty(std::string_view("a\0b", 3)), IsString(std::string("a\0b", 3)));
    EXPECT_THAT(BindingProperty(static_cast<const char*>(nullptr)), IsString(""));
    EXPECT_THAT(BindingProperty(std::vector<uint8_t>{1, 2}), IsBlob(ElementsAre(1, 2)));
}

TEST(BindingPropertyTest, BytesAreCopiedOrMovedIn) {
    std::vector<uint8_t> bytes{1, 2, 3};
    // Constructing from an lvalue copies, so bytes keeps its three elements; the std::move below
    // empties it instead.
    BindingProperty copied(bytes);
    EXPECT_THAT(bytes, SizeIs(3));
    BindingProperty moved(std::move(bytes));
    EXPECT_THAT(bytes, IsEmpty());
    EXPECT_THAT(moved, IsBlob(ElementsAre(1, 2, 3)));
    EXPECT_EQ(copied, moved);
}

TEST(BindingPropertyTest, ReadersNeverConvertBetweenKinds) {
    BindingProperty unsignedFive(5u);
    // Each reader returns its fallback argument whenever the stored kind differs. An unsigned 5
    // read as signed gives 7 and read as float gives 1.5, and only AsUnsigned returns the stored
    // 5.
    EXPECT_EQ(unsignedFive.AsSigned(7), 7);
    EXPECT_EQ(unsignedFive.AsFloat(1.5), 1.5);
    EXPECT_EQ(unsignedFive.AsUnsigned(7), 5u);
    BindingProperty signedFive(5);
    EXPECT_EQ(signedFive.AsUnsigned(9), 9u);
    EXPECT_EQ(signedFive.AsBool(true), true);
    BindingProperty text("5");
    EXPECT_EQ(text.AsSigned(3), 3);
    EXPECT_EQ(BindingProperty(1.0).AsString("dflt"), "dflt");
    EXPECT_TRUE(BindingProperty("x").AsBlob().empty());
    EXPECT_EQ(BindingProperty(1).AsEnum({4, 5}), (BindingEnumValue{4, 5}));
}

TEST(BindingPropertyTest, StringTextIsTerminated) {
    BindingProperty value(std::string_view("abcdef", 3));
    std::string_view text = value.AsString();
    EXPECT_EQ(text, "abc");
    // The view covers only abc, yet the byte after it is NUL, so the stored text is copied with
    // its own terminator and its data can be passed on as a C string.
    EXPECT_EQ(text.data()[text.size()], '\0');
}

TEST(BindingPropertyTest, SizeAndIsEmptyByKind) {
    BindingProperty collection;
    collection.Append();
    BindingProperty structure;
    structure.Member("a");
    BindingProperty enumZero;
    enumZero.SetEnum(0, 77);
    BindingProperty enumOne;
    enumOne.SetEnum(1, 77);
    // Case holds a reference, so each value is a named local declared before the array;
    // temporaries would dangle.
    struct Case {
        const char* name;
        const BindingProperty& value;
        size_t size;
        bool empty;
    };
    const BindingProperty nan(std::numeric_limits<double>::quiet_NaN());
    const BindingProperty negativeZero(-0.0);
    const BindingProperty falseValue(false);
    const BindingProperty trueValue(true);
    const BindingProperty zero(0);
    const BindingProperty unsignedZero(0u);
    const BindingProperty emptyText("");
    const BindingProperty text("abc");
    const BindingProperty emptyBlob(std::vector<uint8_t>{});
    // Size is 1 for a scalar, the byte count for text and blobs, and the element or member count
    // for containers. IsEmpty holds for false, zeros, -0.0, empty text or blob and an enum whose
    // first field is 0, but not for NaN, which compares unequal to zero.
    const Case cases[] = {
        {"bool false", falseValue, 1, true},     {"bool true", trueValue, 1, false},
        {"signed 0", zero, 1, true},             {"unsigned 0", unsignedZero, 1, true},
        {"float NaN", nan, 1, false},            {"float -0.0", negativeZero, 1, true},
        {"string empty", emptyText, 0, true},    {"string abc", text, 3, false},
        {"blob empty", emptyBlob, 0, true},      {"enum 0", enumZero, 1, true},
        {"enum 1", enumOne, 1, false},           {"collection of 1", collection, 1, false},
        {"structure of 1", structure, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.Size(), c.size) << c.name;
        EXPECT_EQ(c.value.IsEmpty(), c.empty) << c.name;
    }
}

TEST(BindingPropertyTest, SettersReleaseTheOldPayload) {
    BindingProperty value("first");
    PropertyArena* arena = value.Arena();
    ASSERT_NE(arena, nullptr);
    // Assigning 3 releases the interned text first, which is why InternedCount drops to 0 while
    // the kind changes.
    value = 3;
    EXPECT_THAT(value, IsSigned(3));
    EXPECT_EQ(arena->InternedCount(), 0u);
    value.SetEnum(2, 0x1234);
    EXPECT_THAT(value, IsEnum(2, 0x1234));
    value.SetBlob(std::vector<uint8_t>{4});
    EXPECT_THAT(value, IsBlob(ElementsAre(4)));
    value.SetStructure();
    EXPECT_THAT(value, IsStructure(IsEmpty()));
    value.SetCollection();
    EXPECT_THAT(value, IsCollection(IsEmpty()));
    value.Clear();
    EXPECT_THAT(value, IsEmptyValue());
    // Clear returns every cell the setters used, so the arena ends with none in use.
    EXPECT_EQ(arena->CellsInUse(), 0u);
    EXPECT_EQ(value.Arena(), arena);  // a root keeps its arena until destroyed
}

TEST(BindingPropertyTest, SetterMayTakeItsOwnText) {
    BindingProperty value("abc");
    // The argument is a view into the value's own text. The result bc shows the new text is taken
    // before the old one is released, and the same holds for the blob subspan below.
    value.SetString(value.AsString().substr(1));
    EXPECT_THAT(value, IsString("bc"));
    value.SetBlob(std::vector<uint8_t>{1, 2, 3});
    value.SetBlob(value.AsBlob().subspan(2));
    EXPECT_THAT(value, IsBlob(ElementsAre(3)));
    // The value is now a blob, so no interned text remains in its arena.
    EXPECT_EQ(value.Arena()->InternedCount(), 0u);
}

// ------------------------------------------------------------ structures

TEST(BindingPropertyTest, MembersIterateInBytewiseUnsignedOrder) {
    BindingProperty value;
    for (const char* name : {"b", "a", "B", "\xC3\xA9", "ab", "", "~"}) value.Member(name) = name;
    // Names compare as unsigned bytes. The empty name comes first, B (0x42) before a (0x61), a
    // before ab as its prefix, and ~ (0x7E) before a name starting with byte 0xC3, which would
    // sort first if bytes were compared as signed chars.
    EXPECT_THAT(MemberNames(value), ElementsAre("", "B", "a", "ab", "b", "~", "\xC3\xA9"));
    EXPECT_THAT(value, HasMember("ab", IsString("ab")));
}

// Large structures keep their members in more than one run internally; every
// insertion order must still give one ordered, duplicate-free structure, with
// members found, copied, compared and released whichever run holds them, and
// references to members kept valid while the structure grows.
TEST(BindingPropertyTest, LargeStructuresInAnyInsertionOrder) {
    constexpr int kCount = 3000;
    auto name = [](int i) {
        std::string text = std::to_string(i);
        // Pads each key to six digits, for example 42 to 000042, so the string order of the names
        // matches their numeric order.
        return std::string(6 - text.size(), '0') + text;
    };
    struct Order {
        const char* label;
        std::vector<int> keys;
    };
    std::vector<Order> orders{{"ascending", {}}, {"descending", {}}, {"interleaved", {}}, {"scattered", {}}};
    for (int i = 0; i < kCount; ++i) {
        orders[0].keys.push_back(i);
        orders[1].keys.push_back(kCount - 1 - i);
        // Alternates between the two ends: i = 0, 1, 2, 3 give keys 0, 2999, 1, 2998.
        orders[2].keys.push_back(i % 2 == 0 ? i / 2 : kCount - 1 - i / 2);
        // 1103 shares no factor with 3000, so i times 1103 modulo 3000 visits every key exactly
        // once; for example i = 3 gives 3309 % 3000 = 309.
        orders[3].keys.push_back(static_cast<int>((static_cast<int64_t>(i) * 1103) % kCount));  // 1103 is prime
    }
    for (const Order& order : orders) {
        SCOPED_TRACE(order.label);
        BindingProperty value;
        // The first member is stored before the loop, and the reference to it must still point at
        // kept after 2999 more insertions.
        BindingProperty& first = value.Member(name(order.keys[0]));
        first = "kept";
        for (int key : order.keys) {
            BindingProperty& member = value.Member(name(key));
            // The first key comes round again in the loop; it is skipped so its text is not
            // overwritten.
            if (&member != &first) member = key;
            // Asked again, a member is found, not added.
            ASSERT_EQ(&value.Member(name(key)), &member);
        }
        EXPECT_THAT(first, IsString("kept"));
        ASSERT_EQ(value.Size(), static_cast<size_t>(kCount));
        int expected = 0;
        // Iteration must yield 000000 to 002999 in order, whatever order the members were inserted
        // in. The first key holds text, so its value is not checked.
        for (auto [memberName, member] : value.Members()) {
            ASSERT_EQ(memberName, name(expected));
            if (expected != order.keys[0]) {
                ASSERT_THAT(member, IsSigned(expected));
            }
            ++expected;
        }
        for (int i = 0; i < kCount; i += 7) EXPECT_TRUE(value.Contains(name(i))) << i;
        EXPECT_FALSE(value.Contains("missing"));
        const BindingProperty copy = value;
        EXPECT_EQ(copy, value);
        // The copy lives in its own arena but must hold the same number of interned entries.
        EXPECT_EQ(copy.Arena()->InternedCount(), value.Arena()->InternedCount());
        value.Clear();
        // Clear returns every cell and every interned name, whichever internal run held them.
        EXPECT_EQ(value.Arena()->CellsInUse(), 0u);
        EXPECT_EQ(value.Arena()->InternedCount(), 0u);
    }
}

TEST(BindingPropertyTest, MemberReturnsTheExistingMember) {
    BindingProperty value;
    value.Member("x") = 1;
    value.Member("x") = 2;
    EXPECT_THAT(value, IsStructure(ElementsAre(Pair("x", IsSigned(2)))));
}

TEST(BindingPropertyTest, GetOfMissingMemberReturnsNullAndChangesNothing) {
    BindingProperty collection;
    collection.Append() = 1;
    BindingProperty empty;
    BindingProperty structure;
    structure.Member("y") = true;
    for (BindingProperty* value : {&collection, &empty, &structure}) {
        const BindingProperty before = *value;
        // std::as_const selects the const Get. Whether the value is not a structure or the member
        // is missing, it returns the shared Null by address and adds nothing, unlike Member.
        const BindingProperty& found = std::as_const(*value).Get("x");
        EXPECT_EQ(&found, &BindingProperty::Null());
        EXPECT_THAT(found, IsEmptyValue());
        EXPECT_FALSE(value->Contains("x"));
        EXPECT_EQ(*value, before);
    }
}

TEST(BindingPropertyTest, GetDoesNotNeedATerminatedName) {
    BindingProperty value;
    value.Member("key") = 1;
    const char buffer[] = {'k', 'e', 'y', 's'};
    // The name is matched by its length, so the first three bytes of keys find key and all four
    // bytes find nothing.
    EXPECT_THAT(value.Get(std::string_view(buffer, 3)), IsSigned(1));
    EXPECT_THAT(value.Get(std::string_view(buffer, 4)), IsEmptyValue());
}

TEST(BindingPropertyTest, MemberOnSignedBecomesStructure) {
    BindingProperty value(42);
    // Member on a value of another kind replaces that value with a structure holding only the new
    // member.
    value.Member("x");
    EXPECT_THAT(value, IsStructure(ElementsAre(Pair("x", IsEmptyValue()))));
}

TEST(BindingPropertyTest, MemberOnCollectionReleasesTheElements) {
    BindingProperty value;
    value.Append() = "gone";
    value.Member("x") = 1;
    EXPECT_THAT(value, IsStructure(ElementsAre(Pair("x", IsSigned(1)))));
    // The collection's text has no references left, so the elements were released when the value
    // became a structure.
    EXPECT_EQ(value.Arena()->InternedReferences("gone"), 0u);
}

// ----------------------------------------------------------- collections

TEST(BindingPropertyTest, ElementThreeOnEmptyGivesFourEmptyElements) {
    BindingProperty value;
    // Element(n) extends the collection to n + 1 elements, filling the gaps with empty values, and
    // returns the same element that At(n) returns.
    BindingProperty& fourth = value.Element(3);
    EXPECT_THAT(value, IsCollection(ElementsAre(IsEmptyValue(), IsEmptyValue(), IsEmptyValue(), IsEmptyValue())));
    EXPECT_EQ(&fourth, &value.At(3));
    EXPECT_FALSE(fourth.IsRoot());
    EXPECT_EQ(fourth.Arena(), value.Arena());
}

TEST(BindingPropertyTest, ElementKeepsExistingElements) {
    BindingProperty value;
    value.Append() = 1;
    // Element(2) grows [1] to three elements with an empty value at index 1, and Element(0) then
    // overwrites the existing 1 without adding anything.
    value.Element(2) = 3;
    value.Element(0) = 0;
    EXPECT_THAT(value, IsCollection(ElementsAre(IsSigned(0), IsEmptyValue(), IsSigned(3))));
}

TEST(BindingPropertyTest, AtOutsideTheCollectionReturnsNull) {
    BindingProperty value;
    value.Append() = 1;
    EXPECT_THAT(value.At(0), IsSigned(1));
    // At never grows the collection: an index past the end, or any index on a value that is not a
    // collection, gives the shared Null.
    EXPECT_EQ(&value.At(1), &BindingProperty::Null());
    EXPECT_EQ(&BindingProperty(5).At(0), &BindingProperty::Null());
}

TEST(BindingPropertyTest, ElementOnStringReleasesTheText) {
    BindingProperty value("text");
    value.Element(0) = 1;
    EXPECT_THAT(value, IsCollection(ElementsAre(IsSigned(1))));
    // Turning the text into a collection released its interned entry.
    EXPECT_EQ(value.Arena()->InternedCount(), 0u);
}

TEST(BindingPropertyTest, CollectionKeepsInsertionOrderAcrossGrowth) {
    BindingProperty value;
    value.Reserve(100);  // not a Collection: ignored
    EXPECT_THAT(value, IsEmptyValue());
    value.SetCollection();
    // Reserve(2) is far below the 1000 appends; growth past the reserve keeps each element in
    // place and in insertion order.
    value.Reserve(2);
    for (int i = 0; i < 1000; ++i) {
        BindingProperty& element = value.Append();
        element.Member("i") = i;
    }
    ASSERT_EQ(value.Size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_THAT(value.At(i).Get("i"), IsSigned(i)) << i;
}

// Empty collections cost no cell until something goes in, and each one
// then grows on its own, whichever way it was made empty (set, copied,
// emptied) and whichever call adds to it.
TEST(BindingPropertyTest, EmptyCollectionsTakeNoCellAndGrowApart) {
    BindingProperty root;
    root.SetStructure();
    root.Member("a");
    root.Member("b");
    // Cells in use after the two empty members, taken as the baseline for the checks below.
    const size_t cells = root.Arena()->CellsInUse();
    root.Member("a").SetCollection();
    root.Member("b").SetCollection();
    EXPECT_EQ(root.Arena()->CellsInUse(), cells);

    BindingProperty copy = root;
    EXPECT_EQ(copy, root);
    copy.Member("a").Append() = 1;
    // Element(1) on the copy's empty b gives [empty, 2], while the Reserve on root's b adds no
    // elements.
    copy.Member("b").Element(1) = 2;
    root.Member("b").Reserve(4);
    EXPECT_THAT(root.Get("a"), IsCollection(IsEmpty()));
    EXPECT_THAT(root.Get("b"), IsCollection(IsEmpty()));
    EXPECT_THAT(copy.Get("a"), IsCollection(ElementsAre(IsSigned(1))));
    EXPECT_THAT(copy.Get("b"), IsCollection(ElementsAre(IsEmptyValue(), IsSigned(2))));

    root.Member("b").Append() = 3;
    EXPECT_THAT(root.Get("b"), IsCollection(ElementsAre(IsSigned(3))));
    EXPECT_THAT(root.Get("a"), IsCollection(IsEmpty()));
    root.Member("a").Clear();
    root.Member("b").Clear();
    // Clearing both collections returns the cells their growth took, bringing the count back to
    // the baseline.
    EXPECT_EQ(root.Arena()->CellsInUse(), cells);
}

// Running out of memory while a collection or a structure grows (from a
// cell into a heap block, or within one) throws and leaves everything it
// held in place, and the container grows again once memory is back.
TEST(BindingPropertyTest, GrowingWithoutMemoryKeepsTheContainer) {
    constexpr int kCount = 300;
    std::vector<std::string> names;
    for (int i = 0; i < kCount; ++i) names.push_back("member-" + std::to_string(i));
    bool allFitted = false;
    // The budget rises by one each round until every member fits within the limit, and the
    // assertion stops the loop at 100 rounds.
    for (int budget = 0; !allFitted; ++budget) {
        ASSERT_LT(budget, 100) << "growing never finished";
        BindingProperty list;
        list.SetCollection();
        BindingProperty object;
        object.SetStructure();
        int appended = 0;
        int inserted = 0;
        {
            Testing::AllocationBudget limit(budget);
            try {
                // appended and inserted count only stores that finished, so after a throw they say
                // exactly how many entries must still be found.
                for (; appended < kCount; ++appended) list.Append() = appended;
                for (; inserted < kCount; ++inserted) object.Member(names[inserted]) = inserted;
            } catch (const std::bad_alloc&) {
            }
        }
        // The collection is filled before the structure, so once every structure member fits, the
        // collection has fitted as well.
        allFitted = inserted == kCount;
        ASSERT_EQ(list.Size(), static_cast<size_t>(appended)) << budget;
        for (int i = 0; i < appended; ++i) ASSERT_THAT(list.At(i), IsSigned(i)) << budget;
        ASSERT_EQ(object.Size(), static_cast<size_t>(inserted)) << budget;
        for (int i = 0; i < inserted; ++i) ASSERT_THAT(object.Get(names[i]), IsSigned(i)) << budget;
        // Once the limit's scope has ended, both containers must grow again, including any that
        // failed partway.
        list.Append() = -1;
        object.Member("after") = -1;
        EXPECT_THAT(list.At(appended), IsSigned(-1));
        EXPECT_THAT(object.Get("after"), IsSigned(-1));
    }
}

TEST(BindingPropertyTest, HugeReserveIsIgnored) {
    BindingProperty value;
    value.SetCollection();
    // A reserve of SIZE_MAX is ignored rather than allocated or thrown on, and appending still
    // works afterwards.
    value.Reserve(std::numeric_limits<size_t>::max());
    value.Append() = 1;
    EXPECT_THAT(value, IsCollection(ElementsAre(IsSigned(1))));
}

// ------------------------------------------------------------- interning

TEST(BindingPropertyTest, EmptyTextIsNeverInterned) {
    // Empty text is not interned, so a root holding it has no arena at all.
    BindingProperty root("");
    EXPECT_EQ(root.Arena(), nullptr);
    EXPECT_THAT(root, IsString(""));
    EXPECT_TRUE(root.IsEmpty());

    BindingProperty tree;
    tree.Member("a") = "";
    PropertyArena* arena = tree.Arena();
    EXPECT_EQ(arena->InternedCount(), 1u);  // the member name only
    // Neither the empty member name nor the empty value adds an entry, so the count stays at 1.
    tree.Member("") = "";
    EXPECT_EQ(arena->InternedCount(), 1u);
    EXPECT_EQ(arena->InternedReferences(""), 0u);
}

TEST(BindingPropertyTest, SameTextInOneTreeIsStoredOnceAndCounted) {
    BindingProperty tree;
    tree.Member("x") = "shared";
    tree.Member("y") = "shared";
    PropertyArena* arena = tree.Arena();
    EXPECT_EQ(arena->InternedReferences("shared"), 2u);
    EXPECT_EQ(arena->InternedCount(), 3u);  // x, y, shared
    // Both members' text points to the same bytes, so shared is stored once and counted twice.
    EXPECT_EQ(tree.Get("x").AsString().data(), tree.Get("y").AsString().data());
    tree.Member("x") = 1;
    EXPECT_EQ(arena->InternedReferences("shared"), 1u);
    tree.Member("y").Clear();
    EXPECT_EQ(arena->InternedReferences("shared"), 0u);
    // After x becomes 1 and y is cleared, shared has no references and its entry goes, leaving
    // only the names x and y.
    EXPECT_EQ(arena->InternedCount(), 2u);
    tree.Clear();
    EXPECT_EQ(arena->InternedCount(), 0u);
    EXPECT_EQ(arena->CellsInUse(), 0u);
}

TEST(BindingPropertyTest, MemberNamesShareEntriesWithStrings) {
    BindingProperty tree;
    tree.Member("name") = "name";
    // The member name and its text use one entry, so name has two references.
    EXPECT_EQ(tree.Arena()->InternedReferences("name"), 2u);
    BindingProperty copy = tree;
    EXPECT_EQ(copy.Arena()->InternedReferences("name"), 2u);
    // The outer text is replaced by a structure, which releases one reference. The inner member's
    // name and its text add two, so the count goes from 2 to 3.
    tree.Member("name").Member("name") = "name";  // within one tree: counted again
    EXPECT_EQ(tree.Arena()->InternedReferences("name"), 3u);
}

// ------------------------------------------------------------------ copy

TEST(BindingPropertyTest, CopyIsDeepAndIndependent) {
    BindingProperty original;
    original.Member("list").Append() = "a";
    original.Member("list").Append().SetEnum(3, 99);
    original.Member("bytes") = std::vector<uint8_t>{1, 2};
    original.Member("n") = 2.5;
    BindingProperty copy = original;
    EXPECT_EQ(copy, original);
    // The copy has its own arena, so changing the original's list element and clearing its bytes
    // leave the copy as it was.
    EXPECT_NE(copy.Arena(), original.Arena());
    original.Member("list").Element(0) = "changed";
    original.Member("bytes").Clear();
    EXPECT_THAT(copy, IsStructure(ElementsAre(Pair("bytes", IsBlob(ElementsAre(1, 2))),
                                              Pair("list", IsCollection(ElementsAre(IsString("a"), IsEnum(3, 99)))),
                                              Pair("n", IsFloat(2.5)))));
}

TEST(BindingPropertyTest, CopyAssignReplacesWithinTheTargetsArena) {
    BindingProperty source;
    source.Member("k") = "v";
    BindingProperty tree;
    tree.Member("old") = "gone";
    BindingProperty& slot = tree.Member("slot");
    // Assigning into a member copies into the tree's arena, so slot reports the tree's arena and v
    // gains one reference there.
    slot = source;
    EXPECT_EQ(slot.Arena(), tree.Arena());
    EXPECT_THAT(slot, HasMember("k", IsString("v")));
    EXPECT_EQ(tree.Arena()->InternedReferences("v"), 1u);
    tree = source;
    EXPECT_EQ(tree, source);
    // Assigning a root to a root replaces its whole content, so the text of old is released.
    EXPECT_EQ(tree.Arena()->InternedReferences("gone"), 0u);
}

TEST(BindingPropertyTest, CopyAssignFromADescendantOrIntoOne) {
    BindingProperty tree;
    tree.Member("a").Member("b") = "deep";
    // The source lives inside the target; the result is a's contents.
    tree = tree.Get("a");
    EXPECT_THAT(tree, IsStructure(ElementsAre(Pair("b", IsString("deep")))));

    // Member adds self as an empty member before the copy is taken, so the copy includes self as
    // empty.
    tree.Member("self") = tree;
    EXPECT_THAT(tree.Get("self"), IsStructure(ElementsAre(Pair("b", IsString("deep")), Pair("self", IsEmptyValue()))));
    // Self-assignment leaves the two members b and self in place.
    tree = tree;
    EXPECT_EQ(tree.Size(), 2u);
}

// ------------------------------------------------------------------ move

TEST(BindingPropertyTest, MovingOneRootIntoAnotherSwapsArenas) {
    BindingProperty source("from source");
    BindingProperty target("from target");
    PropertyArena* sourceArena = source.Arena();
    PropertyArena* targetArena = target.Arena();
    // A move between roots swaps arenas: target takes the source's arena, and source gets the
    // target's old arena, emptied, which is why InternedCount reads 0 there.
    target = std::move(source);
    EXPECT_THAT(target, IsString("from source"));
    EXPECT_EQ(target.Arena(), sourceArena);
    EXPECT_THAT(source, IsEmptyValue());
    EXPECT_EQ(source.Arena(), targetArena);
    EXPECT_EQ(targetArena->InternedCount(), 0u);
}

TEST(BindingPropertyTest, MoveConstructionTakesTheArena) {
    BindingProperty source;
    BindingProperty& child = source.Member("child");
    child = 5;
    PropertyArena* arena = source.Arena();
    BindingProperty target(std::move(source));
    EXPECT_EQ(target.Arena(), arena);
    // Move construction keeps every child at its address, and the source is left empty with no
    // arena.
    EXPECT_EQ(&target.Get("child"), &child);  // children stay where they are
    EXPECT_THAT(source, IsEmptyValue());
    EXPECT_EQ(source.Arena(), nullptr);
}

TEST(BindingPropertyTest, MovingARootIntoAMemberCopiesAndEmptiesTheRoot) {
    BindingProperty root;
    root.Member("k") = "v";
    PropertyArena* rootArena = root.Arena();
    BindingProperty tree;
    tree.Member("other") = 1;
    // A member cannot take an arena, so moving a root into one copies into the tree's arena and
    // then empties the root. The root keeps its arena, now with no cells in use.
    tree.Member("m") = std::move(root);
    EXPECT_THAT(tree.Get("m"), IsStructure(ElementsAre(Pair("k", IsString("v")))));
    EXPECT_EQ(tree.Get("m").Arena(), tree.Arena());
    EXPECT_THAT(root, IsEmptyValue());
    EXPECT_EQ(root.Arena(), rootArena);
    EXPECT_EQ(rootArena->CellsInUse(), 0u);
}

TEST(BindingPropertyTest, MovingAMemberOutCopiesAndEmptiesTheMember) {
    BindingProperty tree;
    tree.Member("m").Append() = "x";
    // Taken is a new root with an arena of its own; the member it came from stays as an empty
    // value, and x is released from the tree's arena.
    BindingProperty taken(std::move(tree.Member("m")));
    EXPECT_THAT(taken, IsCollection(ElementsAre(IsString("x"))));
    EXPECT_TRUE(taken.IsRoot());
    EXPECT_NE(taken.Arena(), tree.Arena());
    EXPECT_THAT(tree, IsStructure(ElementsAre(Pair("m", IsEmptyValue()))));
    EXPECT_EQ(tree.Arena()->InternedReferences("x"), 0u);
}

TEST(BindingPropertyTest, MovingADescendantIntoItsAncestor) {
    BindingProperty tree;
    tree.Member("a").Member("b").Member("c") = 1;
    tree.Member("z") = "dropped";
    // Moving a descendant into its ancestor keeps only b's contents, and every other member, such
    // as z, is released.
    tree = std::move(tree.Member("a").Member("b"));
    EXPECT_THAT(tree, IsStructure(ElementsAre(Pair("c", IsSigned(1)))));
    EXPECT_EQ(tree.Arena()->InternedReferences("dropped"), 0u);
}

// The source holds the target, so clearing it would destroy the copy: the
// source keeps its contents.
TEST(BindingPropertyTest, MovingAPropertyIntoItsOwnDescendantCopies) {
    BindingProperty tree;
    tree.Member("a").Member("x") = 1;
    BindingProperty& a = tree.Member("a");
    BindingProperty& target = a.Member("inner");
    // inner already exists, empty, when a is copied, so the copy holds inner as an empty member
    // beside x, and a itself keeps x.
    target = std::move(a);
    EXPECT_THAT(tree.Get("a").Get("x"), IsSigned(1));
    EXPECT_THAT(tree.Get("a").Get("inner"), IsStructure(ElementsAre(Pair("inner", IsEmptyValue()), Pair("x", IsSigned(1)))));

    BindingProperty root;
    root.Member("k") = 2;
    BindingProperty& inside = root.Member("in");
    inside = std::move(root);
    EXPECT_THAT(root.Get("in").Get("k"), IsSigned(2));
}

TEST(BindingPropertyTest, SelfMoveKeepsTheValue) {
    BindingProperty value("same");
    BindingProperty& alias = value;
    value = std::move(alias);
    EXPECT_THAT(value, IsString("same"));
}

// ---------------------------------------------------------- taking a member

// A body as a request brings it: a large member beside small ones, texts
// shared between them, and a blob inside the large one.
BindingProperty BodyWithData() {
    BindingProperty body;
    body.Member("state") = "shared";
    // updatedBy is exactly kTakeMemberOtherText bytes, the longest other text TakeMember still
    // accepts. shared appears in state and in 40 lists inside data.
    body.Member("updatedBy") = std::string(BindingProperty::kTakeMemberOtherText, 'u');
    body.Member("count") = 3;
    body.Member("kind").SetEnum(2, 0x1234);
    BindingProperty& data = body.Member("data");
    for (int i = 0; i < 40; ++i) data.Member("k" + std::to_string(i)).Append() = "shared";
    data.Member("bytes") = std::vector<uint8_t>{1, 2, 3};
    data.Member("long") = std::string(500, 'x');
    return body;
}

TEST(BindingPropertyTakeMemberTest, TakesTheTreeWithTheArenaAndReleasesTheRest) {
    BindingProperty body = BodyWithData();
    const BindingProperty expected = body.Get("data");
    PropertyArena* const arena = body.Arena();
    BindingProperty target = "old value in an arena of its own";
    // TakeMember hands over the body's whole arena instead of copying: target ends as a root on
    // that arena, and body ends as an empty root with no arena.
    ASSERT_TRUE(target.TakeMember(body, "data"));
    EXPECT_EQ(target, expected);
    EXPECT_TRUE(target.IsRoot());
    EXPECT_EQ(target.Arena(), arena);
    EXPECT_EQ(target.Get("k0").Arena(), arena);
    EXPECT_THAT(body, IsEmptyValue());
    EXPECT_TRUE(body.IsRoot());
    EXPECT_EQ(body.Arena(), nullptr);
    // What the other members held has gone back: their names, their texts
    // (one still used inside the tree), their cells and root's header.
    EXPECT_EQ(arena->InternedReferences("state"), 0u);
    EXPECT_EQ(arena->InternedReferences("data"), 0u);
    // state's reference to shared is gone, while the 40 inside data remain, and the one blob left
    // is data's bytes.
    EXPECT_EQ(arena->InternedReferences("shared"), 40u);
    EXPECT_EQ(arena->BlobCount(), 1u);
    target.Clear();
    EXPECT_EQ(arena->CellsInUse(), 0u);
    EXPECT_EQ(arena->InternedCount(), 0u);
    EXPECT_EQ(arena->BlobCount(), 0u);
}

// A leaf taken leaves an arena whose only content is that leaf; destroying
// it checks (in a debug build) that nothing else was left in the arena.
TEST(BindingPropertyTakeMemberTest, TakesALeafWithAPayloadOfItsOwn) {
    // One leaf of each kind that carries a payload: long text, short text, a blob and an enum.
    const BindingProperty leaves[] = {BindingProperty(std::string(1000, 't')), BindingProperty("short"),
                                      BindingProperty(std::vector<uint8_t>{9, 8}), [] {
                                          BindingProperty value;
                                          value.SetEnum(7, 1);
                                          return value;
                                      }()};
    for (const BindingProperty& leaf : leaves) {
        SCOPED_TRACE(BindingPropertyKindName(leaf.Kind()));
        BindingProperty body;
        body.Member("a") = "x";
        body.Member("data") = leaf;
        BindingProperty target;
        ASSERT_TRUE(target.TakeMember(body, "data"));
        EXPECT_EQ(target, leaf);
        // The other member's text x no longer has a reference in the arena that target now holds.
        EXPECT_EQ(target.Arena()->InternedReferences("x"), 0u);
    }
}

// BodyWithData with others members beside data in all.
BindingProperty BodyWithOthers(size_t others) {
    BindingProperty body = BodyWithData();
    // BodyWithData has five members, so counting starts at Size() - 1 = 4 and members n4 and up
    // are added until there are others members beside data. With others = kTakeMemberOthers,
    // Size() becomes kTakeMemberOthers + 1.
    for (size_t i = body.Size() - 1; i < others; ++i) body.Member("n" + std::to_string(i)) = 1;
    return body;
}

// What keeps a member from being taken; each leaves both sides as they were.
TEST(BindingPropertyTakeMemberTest, RefusesAndChangesNothing) {
    const auto withOther = [](BindingProperty other) {
        BindingProperty body = BodyWithData();
        // withOther adds one member named other beside BodyWithData's members.
        body.Member("other") = other;
        return body;
    };
    BindingProperty structure;
    structure.Member("x") = 1;
    BindingProperty emptyCollection;
    emptyCollection.SetCollection();
    BindingProperty collectionRoot;
    collectionRoot.Append() = BodyWithData();
    struct Case {
        const char* name;
        BindingProperty body;
        const char* member = "data";
    };
    // member defaults to data. The refused cases cover an other member that is a structure, an
    // empty collection, text one byte over the limit or a blob, one member too many, a missing
    // name, a scalar target member and a root that is a collection.
    Case cases[] = {
        {"another structure", withOther(structure)},
        {"an empty collection", withOther(emptyCollection)},
        {"a long text", withOther(BindingProperty(std::string(BindingProperty::kTakeMemberOtherText + 1, 'p')))},
        {"a blob", withOther(std::vector<uint8_t>{1})},
        {"too many others", BodyWithOthers(BindingProperty::kTakeMemberOthers + 1)},
        {"no such member", BodyWithData(), "missing"},
        {"a scalar member", BodyWithData(), "count"},
        {"a collection root", collectionRoot},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BindingProperty before = c.body;
        PropertyArena* const arena = c.body.Arena();
        BindingProperty target = "kept";
        EXPECT_FALSE(target.TakeMember(c.body, c.member));
        // After a refusal, body equals its copy and keeps its arena, and target still holds kept.
        EXPECT_EQ(c.body, before);
        EXPECT_EQ(c.body.Arena(), arena);
        EXPECT_THAT(target, IsString("kept"));
    }
}

// The most that is still taken: kTakeMemberOthers others, texts of
// kTakeMemberOtherText bytes (BodyWithData's updatedBy).
TEST(BindingPropertyTakeMemberTest, TakesBesideTheMostOthersAllowed) {
    BindingProperty body = BodyWithOthers(BindingProperty::kTakeMemberOthers);
    // Exactly kTakeMemberOthers members sit beside data, the most that is still taken.
    ASSERT_EQ(body.Size(), BindingProperty::kTakeMemberOthers + 1);
    const BindingProperty expected = body.Get("data");
    BindingProperty target;
    EXPECT_TRUE(target.TakeMember(body, "data"));
    EXPECT_EQ(target, expected);
}

TEST(BindingPropertyTakeMemberTest, OnlyARootTakesOnlyFromARoot) {
    BindingProperty outer;
    outer.Member("inner") = BodyWithData();
    outer.Member("slot");
    const BindingProperty before = outer;
    BindingProperty target;
    // A child's arena is its root's.
    EXPECT_FALSE(target.TakeMember(outer.Member("inner"), "data"));
    // A child cannot own an arena.
    BindingProperty body = BodyWithData();
    EXPECT_FALSE(outer.Member("slot").TakeMember(body, "data"));
    // A property cannot take a member of itself; all three refusals leave outer, body and target
    // unchanged.
    EXPECT_FALSE(body.TakeMember(body, "data"));
    EXPECT_EQ(outer, before);
    EXPECT_EQ(body, BodyWithData());
    EXPECT_THAT(target, IsEmptyValue());
}

// ------------------------------------------------------------- equality

TEST(BindingPropertyTest, EqualityComparesKindsPayloadsAndMembers) {
    // 5 and 5u differ in kind. NaN payloads compare as doubles, so they are unequal. Text from a
    // pointer equals text from a view, member insertion order does not matter, and the enum's
    // second field counts.
    EXPECT_NE(BindingProperty(5), BindingProperty(5u));
    EXPECT_NE(BindingProperty(std::nan("")), BindingProperty(std::nan("")));
    EXPECT_EQ(BindingProperty("x"), BindingProperty(std::string_view("x")));
    BindingProperty left;
    left.Member("a") = 1;
    left.Member("b") = 2;
    BindingProperty right;
    right.Member("b") = 2;
    right.Member("a") = 1;
    EXPECT_EQ(left, right);
    right.Member("a") = 3;
    EXPECT_NE(left, right);
    BindingProperty e1, e2;
    e1.SetEnum(1, 2);
    e2.SetEnum(1, 3);
    EXPECT_NE(e1, e2);
}

TEST(BindingPropertyTest, SharedNullIsAnEmptyRoot) {
    const BindingProperty& null = BindingProperty::Null();
    EXPECT_THAT(null, IsEmptyValue());
    // Get and At on the shared Null return Null itself.
    EXPECT_EQ(&null.Get("x"), &null);
    EXPECT_EQ(&null.At(0), &null);
}

TEST(BindingPropertyTest, PrinterShowsTheTreeToABoundedDepth) {
    BindingProperty value;
    value.Member("a").Append() = 1u;
    value.Member("a").Append() = "x";
    value.Member("b");
    value.Member("c").SetEnum(2, 0x10);
    // Unsigned values print with a u suffix, an empty value prints as empty, and an enum prints as
    // enum(first, hex second); members print in name order.
    EXPECT_EQ(::testing::PrintToString(value), R"({"a": [1u, "x"], "b": empty, "c": enum(2, 0x10)})");

    BindingProperty deep;
    BindingProperty* level = &deep;
    for (int i = 0; i < 20; ++i) level = &level->Append();
    // Twenty nested collections print as nine open brackets, then ..., then nine closing brackets,
    // so deeper levels are elided.
    EXPECT_EQ(::testing::PrintToString(deep), "[[[[[[[[[...]]]]]]]]]");
}

}  // namespace
}  // namespace Korvo
