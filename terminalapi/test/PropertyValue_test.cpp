// Property values: typed access, every setter, replacement, deep copies and
// the refusal of values with an unknown type code.
#include <terminalapi/PropertyValue.h>

#include <terminalapi/Property.h>

#include <PropertyTestSupport.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace {

using namespace test;

// Checks property values by running tables of operations over sample values and comparing texts.
// OneOfEach gives a starting value for each type code and Nested gives a deep one; Describe turns
// results into strings and ThrownBy does so for exceptions. Ownership is checked through
// addresses: moves must keep the argument's buffer, copies must share none. The last test forces
// codes outside the known range into a value and expects refusals that leave the code as it was.
const char kInvalidDataType[] = "domain_error Invalid data type.";
// Expected from copies, assignments, Reset and setters that meet an unknown code. A getter reports
// the other text even then, as its row in UnknownTypeCodeIsRefused shows.
const char kInvalidPropertyType[] = "domain_error Invalid property type.";

// Long enough that no string keeps it in its own buffer.
const std::string kLongText = "a text far too long for any short-string buffer";

// One value of every type code, 0 to 8, in code order.
std::vector<PropertyValue> OneOfEach() {
    // The position of each value must equal its type code, because CodesAreTheWireNumbers compares
    // the two. A braced list hands out const elements, so filling the vector also runs the copy
    // constructor for each of them.
    return {PropertyValue(),
            IntValue(-7),
            DoubleValue(2.5),
            TextValue(kLongText),
            DatetimeValue(SampleDatetime()),
            IntsValue({1, -2, 3}),
            DoublesValue({0.25, -1e300}),
            VariantsValue({IntValue(1), TextValue("x")}),
            PropertiesValue({{"name", TextValue("value")}})};
}

TEST(PropertyValueTest, NewValueIsEmpty) {
    PropertyValue value;
    EXPECT_EQ(PropertyValue::Empty, value.GetType());
    EXPECT_EQ("Empty", Describe(value));
}

TEST(PropertyValueTest, CodesAreTheWireNumbers) {
    const std::vector<PropertyValue> values = OneOfEach();
    for (size_t code = 0; code < values.size(); ++code) {
        // Index 3 holds the text, for example, so String has to be code 3. Reordering the
        // enumerators breaks this even if the rest still compiles and works.
        EXPECT_EQ(static_cast<std::int32_t>(code), values[code].GetType());
    }
    // OverwriteCode depends on this width and sign too: it copies a std::int32_t, -1 included,
    // over the code.
    static_assert(sizeof(PropertyValue::Type) == 4, "the code is 32 bits");
    static_assert(std::is_signed<std::underlying_type<PropertyValue::Type>::type>::value,
                  "the code is signed");
}

TEST(PropertyValueTest, GettersRefuseEveryOtherType) {
    struct Getter {
        PropertyValue::Type type;
        std::function<void(const PropertyValue&)> get;
    };
    // One row for each type that has a payload. Empty has no getter, so the empty value must be
    // refused by all eight rows.
    const Getter getters[] = {
        {PropertyValue::Int, [](const PropertyValue& v) { v.GetInt(); }},
        {PropertyValue::Double, [](const PropertyValue& v) { v.GetDouble(); }},
        {PropertyValue::String, [](const PropertyValue& v) { v.GetString(); }},
        {PropertyValue::Datetime, [](const PropertyValue& v) { v.GetDatetime(); }},
        {PropertyValue::IntArray, [](const PropertyValue& v) { v.GetIntArray(); }},
        {PropertyValue::DoubleArray, [](const PropertyValue& v) { v.GetDoubleArray(); }},
        {PropertyValue::VariantArray, [](const PropertyValue& v) { v.GetVariantArray(); }},
        {PropertyValue::PropertyArray, [](const PropertyValue& v) { v.GetPropertyArray(); }},
    };
    int refused = 0;
    for (const PropertyValue& value : OneOfEach()) {
        for (const Getter& getter : getters) {
            SCOPED_TRACE(Describe(value) + " getter of code " + std::to_string(getter.type));
            const bool matches = value.GetType() == getter.type;
            // Both arms become const char*, but ThrownBy returns a std::string, so the comparison
            // is by content and not by address.
            EXPECT_EQ(matches ? "nothing" : kInvalidDataType,
                      ThrownBy([&] { getter.get(value); }));
            refused += matches ? 0 : 1;
        }
    }
    // Nine values times eight getters make 72 calls, of which 8 match. Empty is refused 8 times
    // and the other eight values 7 times each, 8 + 56 = 64. The count fails if a sample value is
    // missing or two share a type, which the loop alone would not notice.
    EXPECT_EQ(9 * 8 - 8, refused);
}

TEST(PropertyValueTest, EverySetterStoresItsTypeAndPayload) {
    struct Row {
        const char* name;
        std::function<void(PropertyValue&)> set;
        const char* described;
    };
    // Copy rows pass a named const object, which cannot bind to an rvalue reference, so they reach
    // the copying overload; move rows pass temporaries. A null text must give an empty String, not
    // an Empty value. The smallest int is written as -2147483647 - 1 because 2147483648 does not
    // fit a 32-bit int before the minus sign applies.
    const Row rows[] = {
        {"int", [](PropertyValue& v) { v.SetValue(std::int32_t(-2147483647 - 1)); },
         "Int -2147483648"},
        {"double", [](PropertyValue& v) { v.SetValue(0.1); }, "Double 0.10000000000000001"},
        {"text", [](PropertyValue& v) { v.SetValue("abc"); }, "String \"abc\""},
        {"null text", [](PropertyValue& v) { v.SetValue(static_cast<const char*>(nullptr)); },
         "String \"\""},
        {"string copy",
         [](PropertyValue& v) {
             const std::string text = "copied";
             v.SetValue(text);
         },
         "String \"copied\""},
        {"string move", [](PropertyValue& v) { v.SetValue(std::string("moved")); },
         "String \"moved\""},
        {"datetime", [](PropertyValue& v) { v.SetValue(SampleDatetime()); },
         "Datetime 05MAR2024_13:45:07.123456-0530"},
        {"ints copy",
         [](PropertyValue& v) {
             const std::vector<std::int32_t> values = {3, 2, 1};
             v.SetValue(values);
         },
         "IntArray [3, 2, 1]"},
        {"ints move", [](PropertyValue& v) { v.SetValue(std::vector<std::int32_t>{}); },
         "IntArray []"},
        {"doubles copy",
         [](PropertyValue& v) {
             const std::vector<double> values = {1.5};
             v.SetValue(values);
         },
         "DoubleArray [1.5]"},
        {"doubles move", [](PropertyValue& v) { v.SetValue(std::vector<double>{-0.5, 2}); },
         "DoubleArray [-0.5, 2]"},
        {"variants copy",
         [](PropertyValue& v) {
             const std::vector<PropertyValue> values = {PropertyValue(), IntValue(4)};
             v.SetValue(values);
         },
         "VariantArray [Empty, Int 4]"},
        {"variants move",
         [](PropertyValue& v) { v.SetValue(std::vector<PropertyValue>{TextValue("t")}); },
         "VariantArray [String \"t\"]"},
        {"properties copy",
         [](PropertyValue& v) {
             const std::vector<Property> properties = {{"a", IntValue(1)}, {"", PropertyValue()}};
             v.SetValue(properties);
         },
         "PropertyArray {a: Int 1, : Empty}"},
        {"properties move",
         [](PropertyValue& v) { v.SetValue(std::vector<Property>{{"b", DoubleValue(2)}}); },
         "PropertyArray {b: Double 2}"},
    };
    // From every type to every type: the old payload goes (the leak checker
    // sees any that stays), the new one is the only one.
    for (const Row& row : rows) {
        // Fifteen rows times nine starting values give 135 replacements, among them each type over
        // itself.
        const std::vector<PropertyValue> starts = OneOfEach();
        for (const PropertyValue& start : starts) {
            SCOPED_TRACE(std::string(row.name) + " over " + Describe(start));
            PropertyValue value(start);
            row.set(value);
            EXPECT_EQ(row.described, Describe(value));
        }
    }
}

// The buffer address is noted before the move, when the argument still owns it. Finding the same
// address behind the getter proves that the storage was handed over and not copied. One value
// serves for all five parts, so each later setter also replaces a payload of another type.
TEST(PropertyValueTest, MoveSettersTakeTheArgumentsStorage) {
    PropertyValue value;
    // A short string may live inside the std::string object itself, and its address would then
    // change even in a correct move.
    std::string text = kLongText;
    const char* textData = text.data();
    value.SetValue(std::move(text));
    EXPECT_EQ(textData, value.GetString().data());

    std::vector<std::int32_t> ints = {1, 2};
    const std::int32_t* intsData = ints.data();
    value.SetValue(std::move(ints));
    EXPECT_EQ(intsData, value.GetIntArray().data());

    std::vector<double> doubles = {1, 2};
    const double* doublesData = doubles.data();
    value.SetValue(std::move(doubles));
    EXPECT_EQ(doublesData, value.GetDoubleArray().data());

    // Two elements guarantee a real allocation. With an empty vector data() may be null on both
    // sides, and the comparison would prove nothing.
    std::vector<PropertyValue> variants(2);
    const PropertyValue* variantsData = variants.data();
    value.SetValue(std::move(variants));
    EXPECT_EQ(variantsData, value.GetVariantArray().data());

    std::vector<Property> properties(2);
    const Property* propertiesData = properties.data();
    value.SetValue(std::move(properties));
    EXPECT_EQ(propertiesData, value.GetPropertyArray().data());
}

TEST(PropertyValueTest, ResetMakesAnyValueEmpty) {
    for (PropertyValue& value : OneOfEach()) {
        value.Reset();
        EXPECT_EQ(PropertyValue::Empty, value.GetType());
        // The second call meets a value that is already empty and must leave it so.
        value.Reset();
        EXPECT_EQ(PropertyValue::Empty, value.GetType());
    }
}

// A value with something on the heap at every level.
PropertyValue Nested() {
    // Other tests depend on this shape: element 0 is a String, 1 a PropertyArray whose first
    // property is a VariantArray, and 2 a DoubleArray. A change here also alters the indices in
    // the own-payload test, the expected text of the copy test and its count of 14 addresses.
    return VariantsValue(
        {TextValue(kLongText),
         PropertiesValue({{"inner", VariantsValue({IntsValue({1, 2}), TextValue(kLongText)})},
                          {"when", DatetimeValue(SampleDatetime())}}),
         DoublesValue({0.5})});
}

// The addresses of every heap object of value, outermost first.
void CollectAddresses(const PropertyValue& value, std::vector<const void*>& out) {
    // Walks depth first, so two values of equal shape give lists of equal length. Empty, Int and
    // Double add nothing and end in the default branch.
    switch (value.GetType()) {
    case PropertyValue::String:
        out.push_back(&value.GetString());
        out.push_back(value.GetString().data());
        break;
    case PropertyValue::Datetime:
        out.push_back(&value.GetDatetime());
        break;
    case PropertyValue::IntArray:
        out.push_back(&value.GetIntArray());
        out.push_back(value.GetIntArray().data());
        break;
    case PropertyValue::DoubleArray:
        out.push_back(&value.GetDoubleArray());
        out.push_back(value.GetDoubleArray().data());
        break;
    case PropertyValue::VariantArray:
        out.push_back(&value.GetVariantArray());
        for (const PropertyValue& element : value.GetVariantArray()) {
            CollectAddresses(element, out);
        }
        break;
    case PropertyValue::PropertyArray:
        out.push_back(&value.GetPropertyArray());
        for (const Property& element : value.GetPropertyArray()) {
            // A short name such as "inner" may be stored inside the string object. Its address
            // then lies within the element, which still shows whether two arrays share their
            // elements.
            out.push_back(element.name.data());
            CollectAddresses(element.value, out);
        }
        break;
    default:
        break;
    }
}

TEST(PropertyValueTest, CopiesShareNoHeapObjectWithTheSource) {
    const std::string expected =
        "VariantArray [String \"" + kLongText + "\", PropertyArray {inner: VariantArray " +
        "[IntArray [1, 2], String \"" + kLongText +
        "\"], when: Datetime 05MAR2024_13:45:07.123456-0530}, DoubleArray [0.5]]";
    // Each copy function returns an object made with new, and the loop below owns and deletes it.
    // Separate heap objects let the source be destroyed while the copy lives on.
    struct Row {
        const char* name;
        std::function<PropertyValue*(const PropertyValue&)> copy;
    };
    const Row rows[] = {
        {"copy construction", [](const PropertyValue& s) { return new PropertyValue(s); }},
        {"assignment over a value",
         [](const PropertyValue& s) {
             // The target starts with a full payload of its own, so the assignment has to replace
             // one deep value with another.
             auto* copy = new PropertyValue(Nested());
             *copy = s;
             return copy;
         }},
        {"copy setter",
         [](const PropertyValue& s) {
             auto* copy = new PropertyValue();
             // Nested is a VariantArray, so copying just its vector must give the same description
             // as copying the whole value.
             copy->SetValue(s.GetVariantArray());
             return copy;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* source = new PropertyValue(Nested());
        PropertyValue* copy = row.copy(*source);
        std::vector<const void*> sourceAddresses, copyAddresses;
        CollectAddresses(*source, sourceAddresses);
        CollectAddresses(*copy, copyAddresses);
        // The outer vector gives 1 address, the long text 2, the property array 1, "inner" 1, its
        // variant array 1, the ints 2, the inner text 2, "when" 1, the datetime 1 and the doubles
        // 2: 14 in all. The exact count catches a walk that skips a branch.
        ASSERT_EQ(14u, sourceAddresses.size());
        ASSERT_EQ(sourceAddresses.size(), copyAddresses.size());
        // Compares all 14 * 14 pairs, so a shared object is found even where it sits at different
        // positions in the two lists.
        for (const void* address : copyAddresses) {
            for (const void* other : sourceAddresses) {
                EXPECT_NE(other, address);
            }
        }
        delete source;  // the copy must not reach into it
        EXPECT_EQ(expected, Describe(*copy));
        delete copy;
    }
}

TEST(PropertyValueTest, SelfAssignmentChangesNothing) {
    for (PropertyValue& value : OneOfEach()) {
        const std::string before = Describe(value);
        PropertyValue& same = value;
        // Both sides are one object. An assignment that freed the old payload before copying would
        // read freed memory here for the types with heap storage.
        value = same;
        EXPECT_EQ(before, Describe(value));
    }
}

TEST(PropertyValueTest, ArgumentsFromTheValuesOwnPayloadSurviveTheReplacement) {
    // Each argument below is a reference or pointer into the payload that the call replaces, so
    // the new payload has to be complete before the old one is freed. The steps depend on their
    // order, since each one reads the shape left by the one before: PropertyArray, then its
    // "inner" VariantArray, then the String in that.
    PropertyValue value = Nested();
    value = value.GetVariantArray()[1];  // the PropertyArray element
    EXPECT_EQ("PropertyArray {inner: VariantArray [IntArray [1, 2], String \"" + kLongText +
                  "\"], when: Datetime 05MAR2024_13:45:07.123456-0530}",
              Describe(value));

    value.SetValue(value.GetPropertyArray()[0].value.GetVariantArray());
    EXPECT_EQ("VariantArray [IntArray [1, 2], String \"" + kLongText + "\"]", Describe(value));

    value.SetValue(value.GetVariantArray()[1].GetString());
    EXPECT_EQ("String \"" + kLongText + "\"", Describe(value));

    // The same hazard through the const char* overload: the pointer is valid only as long as the
    // old string lives.
    value.SetValue(value.GetString().c_str());
    EXPECT_EQ("String \"" + kLongText + "\"", Describe(value));

    // The value is a String by now, so it is rebuilt to have a DoubleArray at index 2 again.
    value = Nested();
    value.SetValue(value.GetVariantArray()[2].GetDoubleArray());
    EXPECT_EQ("DoubleArray [0.5]", Describe(value));

    value = PropertiesValue({{"when", DatetimeValue(SampleDatetime())}});
    value.SetValue(value.GetPropertyArray()[0].value.GetDatetime());
    EXPECT_EQ("Datetime 05MAR2024_13:45:07.123456-0530", Describe(value));
}

// Gives value the type code 'code' without touching its payload: only a
// value whose memory was overwritten can have a code outside 0..8.
void OverwriteCode(PropertyValue& value, std::int32_t code) {
    // In a standard-layout class the object and its first data member share one address, so the
    // copy lands on that member. That this member is the code is confirmed by the GetType check
    // after each overwrite.
    static_assert(std::is_standard_layout<PropertyValue>::value,
                  "the code is the first member");
    std::memcpy(static_cast<void*>(&value), &code, sizeof code);
}

TEST(PropertyValueTest, UnknownTypeCodeIsRefused) {
    struct Row {
        const char* name;
        std::function<void(PropertyValue&)> use;
        const char* thrown;
    };
    // The getter row expects another text than the rest: it sees only a type that is not its own,
    // as with any mismatch. In the "assignment from it" row the target is a healthy Int, so the
    // refusal comes from the source's code.
    const Row rows[] = {
        {"copy construction", [](PropertyValue& v) { PropertyValue copy(v); }, kInvalidPropertyType},
        {"assignment from it",
         [](PropertyValue& v) {
             PropertyValue target = IntValue(1);
             target = v;
         },
         kInvalidPropertyType},
        {"assignment to it", [](PropertyValue& v) { v = IntValue(1); }, kInvalidPropertyType},
        {"reset", [](PropertyValue& v) { v.Reset(); }, kInvalidPropertyType},
        {"int setter", [](PropertyValue& v) { v.SetValue(1); }, kInvalidPropertyType},
        {"text setter", [](PropertyValue& v) { v.SetValue(kLongText); }, kInvalidPropertyType},
        {"getter", [](PropertyValue& v) { v.GetInt(); }, kInvalidDataType},
    };
    // 9 is the first code past the last known one, -1 lies below zero and tests the sign, and 1000
    // is far outside.
    for (std::int32_t code : {9, -1, 1000}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " of code " + std::to_string(code));
            // An Int keeps nothing on the heap, so the value can be destroyed under a false code
            // without a leak.
            PropertyValue value = IntValue(5);
            OverwriteCode(value, code);
            EXPECT_EQ(code, value.GetType());
            EXPECT_EQ(row.thrown, ThrownBy([&] { row.use(value); }));
            // A refused operation must leave the code unchanged; a setter that stored its new type
            // before checking the old one would fail here.
            EXPECT_EQ(code, value.GetType());
            // Destroyed with the unknown code: nothing is freed.
        }
    }
}

}  // namespace
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
