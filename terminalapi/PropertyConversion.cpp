// Conversion of property values to and from the remote-controller schema.
#include <terminalapi/PropertyConversion.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace vantrel {
namespace ruk {
namespace terminalapi {

namespace qev = VantrelLP::qevremotecontroller;
namespace schema = VantrelLP::schemacommon;

namespace {

// Converts property values in both directions by switching on the source: ToVariant on GetType,
// FromVariant on the schema's selectionId. Numbers, text, date-times and number arrays are copied
// directly; variant and property arrays call back into the same functions for each element, so
// nesting is followed by recursion. A round trip from the schema keeps the kind of value, except
// that a choice without a selection returns as text.
void VariantArrayToVariant(schema::Array<qev::VariantType>& out,
                           const std::vector<PropertyValue>& values) {
    out.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        ToVariant(out[i], values[i]);
    }
}

// Builds the elements in a fresh vector, so the caller's value is replaced only once the whole
// array has been converted.
std::vector<PropertyValue> VariantArrayFromVariant(const schema::Array<qev::VariantType>& in) {
    std::vector<PropertyValue> values(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        FromVariant(values[i], in[i]);
    }
    return values;
}

}  // namespace

void ToVariant(qev::VariantType& out, const PropertyValue& value) {
    // Each converted case returns by itself, because control that leaves the switch reaches the
    // throw below. A new type needs its own case here, and one in FromVariant to be read back.
    switch (value.GetType()) {
    case PropertyValue::Empty:
        throw std::domain_error("Invalid data type.");
    case PropertyValue::Int:
        out.selectTheInt() = value.GetInt();
        return;
    case PropertyValue::Double:
        out.selectTheDouble() = value.GetDouble();
        return;
    case PropertyValue::String:
        out.selectTheString(value.GetString());
        return;
    case PropertyValue::Datetime:
        // The assignment takes the date and time through checkedValue.
        out.selectTheDateTime() = value.GetDatetime();
        return;
    case PropertyValue::IntArray: {
        const std::vector<std::int32_t>& source = value.GetIntArray();
        schema::Array<int>& values = out.selectTheIntArray().values();
        values.clear();
        values.assign(source.begin(), source.end());
        return;
    }
    case PropertyValue::DoubleArray: {
        const std::vector<double>& source = value.GetDoubleArray();
        schema::Array<double>& values = out.selectTheDoubleArray().values();
        values.clear();
        values.assign(source.begin(), source.end());
        return;
    }
    case PropertyValue::VariantArray:
        VariantArrayToVariant(out.selectTheVariantArray().values(), value.GetVariantArray());
        return;
    case PropertyValue::PropertyArray:
        // Picks the list overload, which calls back here for each property: a list holding a list
        // holding the Int 7 enters this function three times.
        ToVariant(out.selectThePropertyArray().values(), value.GetPropertyArray());
        return;
    }
    // Only a value whose memory was overwritten has another code.
    throw std::domain_error("Invalid property type.");
}

void ToVariant(SchemaPropertyList& out, const std::vector<Property>& properties) {
    // For the properties a = 1, b = Empty, c = 2 the list gets length 3, a is converted, b
    // receives its name and then throws, and c stays as resize left it.
    out.resize(properties.size());
    for (size_t i = 0; i < properties.size(); ++i) {
        out[i].name().assign(properties[i].name.data(), properties[i].name.size());
        ToVariant(out[i].value(), properties[i].value);
    }
}

void FromVariant(PropertyValue& value, const qev::VariantType& in) {
    switch (in.selectionId()) {
    case qev::VariantType::SELECTION_ID_THE_STRING:
        // Built from pointer and size, so text with a null character inside keeps its full length.
        value.SetValue(std::string(in.theString().data(), in.theString().size()));
        return;
    case qev::VariantType::SELECTION_ID_THE_INT:
        value.SetValue(static_cast<std::int32_t>(in.theInt()));
        return;
    case qev::VariantType::SELECTION_ID_THE_DOUBLE:
        value.SetValue(in.theDouble());
        return;
    case qev::VariantType::SELECTION_ID_THE_DATE_TIME:
        value.SetValue(in.theDateTime());
        return;
    case qev::VariantType::SELECTION_ID_THE_INT_ARRAY: {
        const schema::Array<int>& source = in.theIntArray().values();
        value.SetValue(std::vector<std::int32_t>(source.begin(), source.end()));
        return;
    }
    case qev::VariantType::SELECTION_ID_THE_DOUBLE_ARRAY: {
        const schema::Array<double>& source = in.theDoubleArray().values();
        value.SetValue(std::vector<double>(source.begin(), source.end()));
        return;
    }
    case qev::VariantType::SELECTION_ID_THE_VARIANT_ARRAY:
        value.SetValue(VariantArrayFromVariant(in.theVariantArray().values()));
        return;
    case qev::VariantType::SELECTION_ID_THE_PROPERTY_ARRAY: {
        // Filled as a local first: the nested list is complete before SetValue moves it in and
        // frees what value held.
        std::vector<Property> properties;
        FromVariant(properties, in.thePropertyArray().values());
        value.SetValue(std::move(properties));
        return;
    }
    default:
        // No selection: the text setter without a text, which stores an
        // empty String (an Empty value would have no schema form to send
        // back).
        value.SetValue(static_cast<const char*>(nullptr));
        return;
    }
}

void FromVariant(std::vector<Property>& out, const SchemaPropertyList& in) {
    // Elements already in out are reused, and their old names and values are overwritten. With 5
    // elements in out and 2 in the input, the first 2 are refilled and the other 3 are gone; an
    // empty input empties out.
    out.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        out[i].name.assign(in[i].name().data(), in[i].name().size());
        FromVariant(out[i].value, in[i].value());
    }
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
