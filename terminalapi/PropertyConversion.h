// Conversion of property values to and from the remote-controller schema.
//
// Requests carry properties as qevremotecontroller::Property lists whose
// values are the VariantType choice; answers bring them back the same way.
// ToVariant fills the schema form of a value, FromVariant reads one back;
// the list forms convert element by element, in order, name and value.
#ifndef VANTREL_RUK_TERMINALAPI_PROPERTYCONVERSION_H
#define VANTREL_RUK_TERMINALAPI_PROPERTYCONVERSION_H

#include <terminalapi/Property.h>
#include <terminalapi/PropertyValue.h>

#include <qevremotecontroller_messages.h>

#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// The schema's property list, as the requests and answers hold it.
typedef VantrelLP::schemacommon::Array<VantrelLP::qevremotecontroller::Property> SchemaPropertyList;

// Makes out the schema form of value, its text and arrays in out's
// allocator. Throws std::domain_error "Invalid data type." for an Empty
// value, also one at any depth of an array, at the moment it is met: what
// was converted before it stays in out, nothing after it is converted; the
// caller discards the whole request.
void ToVariant(VantrelLP::qevremotecontroller::VariantType& out, const PropertyValue& value);

// Makes out as long as properties and converts each element in order: the
// name copied, the value by ToVariant. Fails as ToVariant does.
void ToVariant(SchemaPropertyList& out, const std::vector<Property>& properties);

// Makes value the client form of in. A choice without a selection (an answer
// may carry one) gives a String with an empty text.
void FromVariant(PropertyValue& value, const VantrelLP::qevremotecontroller::VariantType& in);

// Resizes out to the length of in (dropping surplus elements, appending new
// ones) and fills each element in order: the name copied, the value by
// FromVariant.
void FromVariant(std::vector<Property>& out, const SchemaPropertyList& in);

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
