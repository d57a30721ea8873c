// Helpers shared by the property tests.
#include <PropertyTestSupport.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {

namespace pimt = VantrelLP::pimt;

// Builds property values for the tests and turns values and thrown exceptions back into text. The
// builders fill a default-constructed value through SetValue, where the C++ type of the argument
// picks the overload and so the stored type. Describe goes the other way: it switches on the type
// code and recurses through variant and property arrays, so a test compares one string instead of
// walking a payload. ThrownBy does the same for the outcome of a call.
PropertyValue IntValue(std::int32_t value) {
    PropertyValue result;
    result.SetValue(value);
    return result;
}

PropertyValue DoubleValue(double value) {
    PropertyValue result;
    result.SetValue(value);
    return result;
}

PropertyValue TextValue(const std::string& text) {
    PropertyValue result;
    result.SetValue(text);
    return result;
}

PropertyValue DatetimeValue(const pimt::DatetimeWithOffset& value) {
    PropertyValue result;
    result.SetValue(value);
    return result;
}

PropertyValue IntsValue(const std::vector<std::int32_t>& values) {
    PropertyValue result;
    result.SetValue(values);
    return result;
}

PropertyValue DoublesValue(const std::vector<double>& values) {
    PropertyValue result;
    result.SetValue(values);
    return result;
}

PropertyValue VariantsValue(const std::vector<PropertyValue>& values) {
    PropertyValue result;
    result.SetValue(values);
    return result;
}

PropertyValue PropertiesValue(const std::vector<Property>& properties) {
    PropertyValue result;
    result.SetValue(properties);
    return result;
}

// The offset is -(5 * 60 + 30) minutes, which the tests expect printed as -0530; 123 ms and 456 us
// print together as .123456.
pimt::DatetimeWithOffset SampleDatetime() {
    pimt::Datetime local;
    local.assignIfValid(2024, 3, 5, 13, 45, 7, 123, 456);
    return pimt::DatetimeWithOffset(local, -330);
}

namespace {

std::string Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

template <class T, class Write>
std::string List(const std::vector<T>& values, Write write) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        // The separator precedes each element but the first, so an empty vector gives an empty
        // text and the caller's brackets read "[]".
        text += (i == 0 ? "" : ", ") + write(values[i]);
    }
    return text;
}

}  // namespace

std::string Describe(const PropertyValue& value) {
    switch (value.GetType()) {
    case PropertyValue::Empty:
        return "Empty";
    case PropertyValue::Int:
        return "Int " + std::to_string(value.GetInt());
    case PropertyValue::Double:
        return "Double " + Number(value.GetDouble());
    case PropertyValue::String:
        return "String \"" + value.GetString() + "\"";
    case PropertyValue::Datetime: {
        std::ostringstream text;
        text << "Datetime " << value.GetDatetime();
        return text.str();
    }
    case PropertyValue::IntArray:
        return "IntArray [" +
               List(value.GetIntArray(), [](std::int32_t v) { return std::to_string(v); }) + "]";
    case PropertyValue::DoubleArray:
        return "DoubleArray [" + List(value.GetDoubleArray(), Number) + "]";
    case PropertyValue::VariantArray:
        return "VariantArray [" +
               List(value.GetVariantArray(), [](const PropertyValue& v) { return Describe(v); }) +
               "]";
    case PropertyValue::PropertyArray:
        return "PropertyArray " + Describe(value.GetPropertyArray());
    }
    // Reached only by a code outside the cases above: 9 gives "code 9", and no getter is called.
    return "code " + std::to_string(static_cast<int>(value.GetType()));
}

std::string Describe(const std::vector<Property>& properties) {
    return "{" +
           List(properties,
                [](const Property& p) { return p.name + ": " + Describe(p.value); }) +
           "}";
}

// domain_error derives from std::exception, so its handler has to come first. Anything not derived
// from std::exception passes through to the caller.
std::string ThrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::domain_error& error) {
        return std::string("domain_error ") + error.what();
    } catch (const std::exception& error) {
        return std::string("other ") + error.what();
    }
    return "nothing";
}

}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
