// Conversion of property values to the remote-controller schema and back:
// every type, nesting, the schema's allocator, Empty values at any depth,
// date-times with offsets, unselected choices and the list forms.
#include <terminalapi/PropertyConversion.h>

#include <PropertyTestSupport.h>

#include <schemacommon_testallocator.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace {

using namespace test;
namespace qev = VantrelLP::qevremotecontroller;
namespace schema = VantrelLP::schemacommon;
namespace pimt = VantrelLP::pimt;
namespace qorma = VantrelLP::qorma;

// Converts property values to schema values with ToVariant and back with FromVariant, and compares
// the two sides as text. Printed shows a schema value through the schema's own printer, while
// SchemaDescribe writes it in the form Describe gives a property value, so both sides can be held
// against each other. The tests give their schema values the fixture's counting allocator, and the
// fixture checks after each test that its blocks came back and that the default allocator was not
// used. Targets often hold old content before a conversion, so that leftovers show in the text.
const char kInvalidDataType[] = "domain_error Invalid data type.";

// Every default allocation of this executable goes here, so a test can see
// that converted values never reach the default.
schema::CountingAllocator gDefault;
// Runs before main, and after gDefault is constructed because that is defined above it. The
// exchange succeeds only while no other allocator has been requested; otherwise this is false and
// SetUp fails every test of the fixture.
const bool gDefaultInstalled = [] {
    qorma::Allocator* none = nullptr;
    return qorma::gRequestedDefaultAllocator.compare_exchange_strong(none, &gDefault);
}();

// The schema value on one line, as the schema's printer writes it.
std::string Printed(const qev::VariantType& value) {
    std::ostringstream text;
    value.print(text, 0, -1);
    return text.str();
}

std::string Number(double value) {
    char text[40];
    // Seventeen significant digits tell any two different finite doubles apart: 0.5 stays 0.5, but
    // 0.1 becomes 0.10000000000000001. The longest such text is 24 characters, well within the
    // buffer.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Declared ahead because the two overloads call each other: a property array in a value goes to
// the list form, which comes back here for the value of each property.
std::string SchemaDescribe(const schema::Array<qev::Property>& properties);

// The schema value in the form Describe gives a PropertyValue; "none" for a
// choice without a selection.
std::string SchemaDescribe(const qev::VariantType& value) {
    // Collects the elements in the array cases. No element is written as an empty text, so an
    // empty collection means the first element, which gets no comma before it.
    std::string text;
    switch (value.selectionId()) {
    case qev::VariantType::SELECTION_ID_THE_STRING:
        return "String \"" + std::string(value.theString().data(), value.theString().size()) +
               "\"";
    case qev::VariantType::SELECTION_ID_THE_INT:
        return "Int " + std::to_string(value.theInt());
    case qev::VariantType::SELECTION_ID_THE_DOUBLE:
        return "Double " + Number(value.theDouble());
    case qev::VariantType::SELECTION_ID_THE_DATE_TIME: {
        std::ostringstream stream;
        stream << "Datetime " << value.theDateTime();
        return stream.str();
    }
    case qev::VariantType::SELECTION_ID_THE_INT_ARRAY:
        for (int element : value.theIntArray().values()) {
            text += (text.empty() ? "" : ", ") + std::to_string(element);
        }
        return "IntArray [" + text + "]";
    case qev::VariantType::SELECTION_ID_THE_DOUBLE_ARRAY:
        for (double element : value.theDoubleArray().values()) {
            text += (text.empty() ? "" : ", ") + Number(element);
        }
        return "DoubleArray [" + text + "]";
    case qev::VariantType::SELECTION_ID_THE_VARIANT_ARRAY:
        for (const qev::VariantType& element : value.theVariantArray().values()) {
            text += (text.empty() ? "" : ", ") + SchemaDescribe(element);
        }
        return "VariantArray [" + text + "]";
    case qev::VariantType::SELECTION_ID_THE_PROPERTY_ARRAY:
        return "PropertyArray " + SchemaDescribe(value.thePropertyArray().values());
    }
    // Reached when none of the selections above matched. The refusal tests rely on it to show
    // which elements a broken-off conversion never filled.
    return "none";
}

std::string SchemaDescribe(const schema::Array<qev::Property>& properties) {
    std::string text;
    for (const qev::Property& property : properties) {
        text += (text.empty() ? "" : ", ") +
                std::string(property.name().data(), property.name().size()) + ": " +
                SchemaDescribe(property.value());
    }
    return "{" + text + "}";
}

class PropertyConversionTest : public ::testing::Test {
protected:
    // Fresh for each test, since the framework makes a new fixture object every time, so its
    // counts concern one test alone.
    schema::CountingAllocator allocator_;
    std::uint64_t defaultAllocations_ = 0;

    void SetUp() override {
        ASSERT_TRUE(gDefaultInstalled);
        // Requesting an allocator and having it in use are separate things, so both are asserted;
        // without this the check of the default in TearDown would prove nothing.
        ASSERT_EQ(&gDefault, qorma::processDefaultAllocator());
        defaultAllocations_ = gDefault.allocations();
    }

    void TearDown() override {
        // The locals of the test body are gone by now, so a block still in use was lost by a
        // conversion or by a schema value.
        EXPECT_EQ(0u, allocator_.blocksInUse());
        EXPECT_EQ(0u, allocator_.foreignFrees());
        EXPECT_EQ(defaultAllocations_, gDefault.allocations()) << "the default was used";
    }

    // A schema value that is already filled, to be overwritten.
    void Prefill(qev::VariantType& value) {
        schema::Array<qev::VariantType>& values = value.selectTheVariantArray().values();
        // Leaves three elements of different kinds: a long text, one without a selection, and a
        // property array with two unset properties. A conversion over this has to release content
        // at more than one depth.
        values.resize(3);
        values[0].selectTheString("an old text that is long enough to allocate");
        values[2].selectThePropertyArray().values().resize(2);
    }
};

// A value with something on the heap at every level.
PropertyValue Nested() {
    // Serves both as a source and as the old content of targets. It puts lists inside properties
    // inside a list, and includes an empty property list and an empty variant list, which must
    // come back as empty lists and not vanish.
    return VariantsValue(
        {TextValue("first"),
         PropertiesValue({{"inner", VariantsValue({IntsValue({1, 2}), DoublesValue({0.5})})},
                          {"when", DatetimeValue(SampleDatetime())},
                          {"empty list", PropertiesValue({})}}),
         VariantsValue({})});
}

TEST_F(PropertyConversionTest, EveryTypeGoesToItsSelectionAndBack) {
    struct Row {
        PropertyValue value;
        // A literal number and not the schema's constant, so a changed selection id fails the test
        // even if the conversion still agrees with the schema.
        int selection;
        const char* printed;
    };
    const Row rows[] = {
        {IntValue(-5), 1, "[ theInt = -5 ]"},
        {IntValue(2147483647), 1, "[ theInt = 2147483647 ]"},
        {DoubleValue(-0.25), 2, "[ theDouble = -0.25 ]"},
        {TextValue("some text"), 0, "[ theString = \"some text\" ]"},
        {TextValue(""), 0, "[ theString = \"\" ]"},
        {DatetimeValue(SampleDatetime()), 3,
         "[ theDateTime = 05MAR2024_13:45:07.123456-0530 ]"},
        {IntsValue({3, -1, 0}), 4, "[ theIntArray = [ values = [ 3 -1 0 ] ] ]"},
        {IntsValue({}), 4, "[ theIntArray = [ values = [ ] ] ]"},
        {DoublesValue({1.5, 2}), 5, "[ theDoubleArray = [ values = [ 1.5 2 ] ] ]"},
        {VariantsValue({TextValue("a"), IntValue(1)}), 6,
         "[ theVariantArray = [ values = [ [ theString = \"a\" ] [ theInt = 1 ] ] ] ]"},
        {PropertiesValue({{"x", IntValue(1)}, {"y", TextValue("z")}}), 7,
         "[ thePropertyArray = [ values = [ [ name = \"x\" value = [ theInt = 1 ] ] "
         "[ name = \"y\" value = [ theString = \"z\" ] ] ] ] ]"},
        {Nested(), 6,
         "[ theVariantArray = [ values = [ [ theString = \"first\" ] [ thePropertyArray = "
         "[ values = [ [ name = \"inner\" value = [ theVariantArray = [ values = [ "
         "[ theIntArray = [ values = [ 1 2 ] ] ] [ theDoubleArray = [ values = [ 0.5 ] ] ] "
         "] ] ] ] [ name = \"when\" value = [ theDateTime = 05MAR2024_13:45:07.123456-0530 "
         "] ] [ name = \"empty list\" value = [ thePropertyArray = [ values = [ ] ] ] ] ] ] ] "
         "[ theVariantArray = [ values = [ ] ] ] ] ] ]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Describe(row.value));
        qev::VariantType variant(&allocator_);
        // The target starts as a variant array, so for a row such as -5 the conversion must change
        // the selection, and for the array rows it must replace the elements already there.
        Prefill(variant);
        ToVariant(variant, row.value);
        EXPECT_EQ(row.selection, variant.selectionId());
        EXPECT_EQ(row.printed, Printed(variant));

        // Starts with other content for the same reason: anything that survives FromVariant would
        // show in the description.
        PropertyValue back = Nested();
        FromVariant(back, variant);
        EXPECT_EQ(Describe(row.value), Describe(back));
    }
}

TEST_F(PropertyConversionTest, PropertyListsGoToTheSchemaAndBackInOrder) {
    const std::vector<Property> properties = {
        {"first", PropertiesValue({{"a", IntValue(1)}, {"b", TextValue("two")}})},
        {"second", Nested()},
        {"", DoubleValue(3)}};
    schema::Array<qev::Property> list(&allocator_);
    ToVariant(list, properties);
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(Describe(properties), SchemaDescribe(list));
    // Checks the allocator of both the property and the value in it, because a value built with
    // the default allocator would still describe correctly.
    for (const qev::Property& property : list) {
        EXPECT_EQ(&allocator_, property.allocator());
        EXPECT_EQ(&allocator_, property.value().allocator());
    }

    std::vector<Property> back;
    FromVariant(back, list);
    EXPECT_EQ(Describe(properties), Describe(back));
}

TEST_F(PropertyConversionTest, EmptyValueIsRefusedWhereItIsMet) {
    struct Row {
        const char* name;
        PropertyValue value;
        const char* converted;  // what the schema value holds after the refusal
    };
    // A refusal undoes nothing, so the third column shows how far the conversion came. At the top
    // level the old 5 stays, as nothing was selected yet. In an array the length is set first: of
    // three elements the first is converted, the second is refused and the third stays unset. A
    // property gets its name before its value, hence "b: none" followed by a property with no
    // name. In the deep row the refusal inside the first element also keeps "after" from being
    // converted.
    const Row rows[] = {
        {"top level", PropertyValue(), "Int 5"},
        {"variant element", VariantsValue({IntValue(1), PropertyValue(), TextValue("x")}),
         "VariantArray [Int 1, none, none]"},
        {"property value",
         PropertiesValue({{"a", IntValue(1)}, {"b", PropertyValue()}, {"c", IntValue(3)}}),
         "PropertyArray {a: Int 1, b: none, : none}"},
        {"deep",
         VariantsValue({PropertiesValue({{"p", VariantsValue({IntsValue({1}), PropertyValue()})}}),
                        TextValue("after")}),
         "VariantArray [PropertyArray {p: VariantArray [IntArray [1], none]}, none]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qev::VariantType variant(&allocator_);
        variant.selectTheInt() = 5;
        EXPECT_EQ(kInvalidDataType, ThrownBy([&] { ToVariant(variant, row.value); }));
        EXPECT_EQ(row.converted, SchemaDescribe(variant));
    }

    const std::vector<Property> properties = {
        {"a", IntValue(1)}, {"b", VariantsValue({PropertyValue()})}, {"c", IntValue(3)}};
    schema::Array<qev::Property> list(&allocator_);
    // The list form leaves the same kind of trace: "a" is complete, "b" has its array with the
    // refused element unset, and the third property has neither name nor value.
    EXPECT_EQ(kInvalidDataType, ThrownBy([&] { ToVariant(list, properties); }));
    EXPECT_EQ("{a: Int 1, b: VariantArray [none], : none}", SchemaDescribe(list));
}

TEST_F(PropertyConversionTest, DatetimesKeepTheirOffset) {
    const pimt::Datetime defaultDatetime;  // 0001-01-01T24:00
    pimt::Datetime julian;
    // The result is asserted because a refused date would leave the default value, and the row
    // would then only repeat the default one.
    ASSERT_EQ(0, julian.assignIfValid(1752, 9, 2, 23, 59, 59, 999, 999));
    pimt::Datetime gregorian;
    ASSERT_EQ(0, gregorian.assignIfValid(1752, 9, 14));
    // Offsets are in minutes, so 1439 is 23 hours 59 minutes, one minute short of a day, and is
    // tried on both sides of zero. The last row has the local time of the first with offset 0, so
    // a conversion that dropped or applied the offset would differ in one of them.
    const pimt::DatetimeWithOffset values[] = {
        SampleDatetime(),
        pimt::DatetimeWithOffset(defaultDatetime, 0),
        pimt::DatetimeWithOffset(julian, 1439),
        pimt::DatetimeWithOffset(gregorian, -1439),
        pimt::DatetimeWithOffset(SampleDatetime().localDatetime(), 0),
    };
    for (const pimt::DatetimeWithOffset& value : values) {
        std::ostringstream text;
        text << value;
        SCOPED_TRACE(text.str());
        qev::VariantType variant(&allocator_);
        ToVariant(variant, DatetimeValue(value));
        ASSERT_EQ(qev::VariantType::SELECTION_ID_THE_DATE_TIME, variant.selectionId());
        EXPECT_EQ(value, variant.theDateTime());
        EXPECT_EQ(value.offset(), variant.theDateTime().offset());

        PropertyValue back;
        FromVariant(back, variant);
        ASSERT_EQ(PropertyValue::Datetime, back.GetType());
        EXPECT_EQ(value, back.GetDatetime());
        EXPECT_EQ(value.offset(), back.GetDatetime().offset());
        EXPECT_EQ(value.localDatetime().checkedValue(),
                  back.GetDatetime().localDatetime().checkedValue());
    }
}

// The two directions are not mirror images: an Empty value is refused on the way to the schema,
// but a choice without a selection is accepted on the way back and becomes a text of length 0.
TEST_F(PropertyConversionTest, ChoiceWithoutSelectionBecomesAnEmptyText) {
    qev::VariantType unselected(&allocator_);
    PropertyValue value = Nested();
    FromVariant(value, unselected);
    EXPECT_EQ("String \"\"", Describe(value));

    qev::VariantType inArray(&allocator_);
    // Both new elements start without a selection and only the second gets one, so the first shows
    // that the rule also holds inside an array.
    inArray.selectTheVariantArray().values().resize(2);
    inArray.theVariantArray().values()[1].selectTheInt() = 4;
    FromVariant(value, inArray);
    EXPECT_EQ("VariantArray [String \"\", Int 4]", Describe(value));

    schema::Array<qev::Property> list(&allocator_);
    list.resize(1);
    list[0].name() = "unset";
    std::vector<Property> properties;
    FromVariant(properties, list);
    EXPECT_EQ("{unset: String \"\"}", Describe(properties));
}

TEST_F(PropertyConversionTest, ListFormsMakeTheTargetAsLongAsTheSource) {
    // Each length is paired with each, 16 pairs in all, so the target has to grow, shrink, stay
    // the same and start or end empty. With 3 before and 1 after, two old properties must go.
    const size_t lengths[] = {0, 1, 2, 3};
    for (size_t before : lengths) {
        for (size_t after : lengths) {
            SCOPED_TRACE(std::to_string(before) + " -> " + std::to_string(after));
            std::vector<Property> source, target;
            // Built by hand and not with Describe, so it checks both conversions independently.
            // For two properties it reads "{new0: Int 0, new1: Int 1}".
            std::string expected = "{";
            for (size_t i = 0; i < after; ++i) {
                source.push_back({"new" + std::to_string(i), IntValue(static_cast<int>(i))});
                expected += (i == 0 ? "new" : ", new") + std::to_string(i) + ": Int " +
                            std::to_string(i);
            }
            expected += "}";
            for (size_t i = 0; i < before; ++i) {
                target.push_back({"old" + std::to_string(i), Nested()});
            }

            schema::Array<qev::Property> list(&allocator_);
            // Fills the list with the old properties first, so that the next call converts into a
            // list already in use.
            ToVariant(list, target);
            ToVariant(list, source);
            EXPECT_EQ(expected, SchemaDescribe(list));

            // The vector still holds the old properties here, since the calls above only read it,
            // so this direction is also tested against a used target.
            FromVariant(target, list);
            EXPECT_EQ(expected, Describe(target));
        }
    }
}

}  // namespace
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
