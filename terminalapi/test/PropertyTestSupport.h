// Helpers shared by the property tests: builders of values, a one-line text
// of a value that shows its type and whole payload, and the text of what a
// call threw.
#ifndef VANTREL_RUK_TERMINALAPI_TEST_PROPERTYTESTSUPPORT_H
#define VANTREL_RUK_TERMINALAPI_TEST_PROPERTYTESTSUPPORT_H

#include <terminalapi/Property.h>
#include <terminalapi/PropertyValue.h>

#include <pimt_datetimewithoffset.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {

PropertyValue IntValue(std::int32_t value);
PropertyValue DoubleValue(double value);
PropertyValue TextValue(const std::string& text);
PropertyValue DatetimeValue(const VantrelLP::pimt::DatetimeWithOffset& value);
PropertyValue IntsValue(const std::vector<std::int32_t>& values);
PropertyValue DoublesValue(const std::vector<double>& values);
PropertyValue VariantsValue(const std::vector<PropertyValue>& values);
PropertyValue PropertiesValue(const std::vector<Property>& properties);

// 2024-03-05 13:45:07.123456 at offset -330 minutes.
VantrelLP::pimt::DatetimeWithOffset SampleDatetime();

// The value on one line, for example
//   VariantArray [String "a", PropertyArray {x: Int 1, y: Empty}]
// Doubles are written with 17 significant digits, so equal texts mean equal
// payloads.
std::string Describe(const PropertyValue& value);
std::string Describe(const std::vector<Property>& properties);

// "nothing", "domain_error <what()>", or "<other> <what()>" for what call
// threw.
std::string ThrownBy(const std::function<void()>& call);

}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
