// The typed value of a property: ownership, deep copies and typed access.
#include <terminalapi/PropertyValue.h>

#include <terminalapi/Property.h>

#include <stdexcept>
#include <utility>

namespace vantrel {
namespace ruk {
namespace terminalapi {

namespace pimt = VantrelLP::pimt;

// Keeps a type code beside a payload that is either a number or a pointer to one heap object the
// value owns. The code decides which payload member is read, copied or deleted, so both change
// together, in Replace. Setters and assignment check the current code, build the new payload and
// only then replace the old one, so a failure while building leaves the value unchanged. Getters
// check the code first; those for heap objects return references that end with the next change or
// the destruction of the value.
PropertyValue::PropertyValue() noexcept : type_(Empty), payload_() {}

PropertyValue::PropertyValue(const PropertyValue& other)
    : type_(other.type_), payload_(CopyPayload(other.type_, other.payload_)) {}

PropertyValue& PropertyValue::operator=(const PropertyValue& other) {
    if (this != &other) {
        CheckType(type_);
        // The copy is made before the old payload is freed, so other may lie inside this value's
        // own array: with v holding the Ints 5 and 6, v = v.GetVariantArray()[0] copies the 5,
        // frees the array and leaves v as Int 5.
        Replace(other.type_, CopyPayload(other.type_, other.payload_));
    }
    return *this;
}

PropertyValue::~PropertyValue() { FreePayload(type_, payload_); }

void PropertyValue::Reset() {
    CheckType(type_);
    Replace(Empty, Payload());
}

void PropertyValue::SetValue(std::int32_t value) {
    CheckType(type_);
    Payload payload;
    payload.intValue = value;
    Replace(Int, payload);
}

void PropertyValue::SetValue(double value) {
    CheckType(type_);
    Payload payload;
    payload.doubleValue = value;
    Replace(Double, payload);
}

void PropertyValue::SetValue(const char* text) {
    // The check comes before the allocation: a throw between the two would leak the new object,
    // which has no owner until Replace stores it.
    CheckType(type_);
    // Null gives an empty String; other text is read up to its first null character, unlike the
    // std::string overloads, which keep the full length.
    Replace(String, Hold(text != nullptr ? new std::string(text) : new std::string()));
}

void PropertyValue::SetValue(const std::string& text) {
    CheckType(type_);
    // The copy exists before the old text is deleted, so text may be the reference this value's
    // own GetString returned.
    Replace(String, Hold(new std::string(text)));
}

void PropertyValue::SetValue(std::string&& text) {
    CheckType(type_);
    // The heap object is allocated before the text is moved, so a failed allocation leaves the
    // caller's string intact.
    Replace(String, Hold(new std::string(std::move(text))));
}

void PropertyValue::SetValue(const pimt::DatetimeWithOffset& value) {
    CheckType(type_);
    Replace(Datetime, Hold(new pimt::DatetimeWithOffset(value)));
}

void PropertyValue::SetValue(const std::vector<std::int32_t>& values) {
    CheckType(type_);
    Replace(IntArray, Hold(new std::vector<std::int32_t>(values)));
}

void PropertyValue::SetValue(std::vector<std::int32_t>&& values) {
    CheckType(type_);
    Replace(IntArray, Hold(new std::vector<std::int32_t>(std::move(values))));
}

void PropertyValue::SetValue(const std::vector<double>& values) {
    CheckType(type_);
    Replace(DoubleArray, Hold(new std::vector<double>(values)));
}

void PropertyValue::SetValue(std::vector<double>&& values) {
    CheckType(type_);
    Replace(DoubleArray, Hold(new std::vector<double>(std::move(values))));
}

void PropertyValue::SetValue(const std::vector<PropertyValue>& values) {
    CheckType(type_);
    // Copies each element through its copy constructor, and so nested arrays to their full depth.
    Replace(VariantArray, Hold(new std::vector<PropertyValue>(values)));
}

void PropertyValue::SetValue(std::vector<PropertyValue>&& values) {
    CheckType(type_);
    Replace(VariantArray, Hold(new std::vector<PropertyValue>(std::move(values))));
}

void PropertyValue::SetValue(const std::vector<Property>& properties) {
    CheckType(type_);
    Replace(PropertyArray, Hold(new std::vector<Property>(properties)));
}

void PropertyValue::SetValue(std::vector<Property>&& properties) {
    CheckType(type_);
    Replace(PropertyArray, Hold(new std::vector<Property>(std::move(properties))));
}

PropertyValue::Type PropertyValue::GetType() const noexcept { return type_; }

std::int32_t PropertyValue::GetInt() const {
    Require(Int);
    return payload_.intValue;
}

double PropertyValue::GetDouble() const {
    // Nothing is converted between number types: a value set as Int 3 throws here instead of
    // giving 3.0.
    Require(Double);
    return payload_.doubleValue;
}

const std::string& PropertyValue::GetString() const {
    Require(String);
    return *payload_.text;
}

const pimt::DatetimeWithOffset& PropertyValue::GetDatetime() const {
    Require(Datetime);
    return *payload_.datetime;
}

const std::vector<std::int32_t>& PropertyValue::GetIntArray() const {
    Require(IntArray);
    return *payload_.ints;
}

const std::vector<double>& PropertyValue::GetDoubleArray() const {
    Require(DoubleArray);
    return *payload_.doubles;
}

const std::vector<PropertyValue>& PropertyValue::GetVariantArray() const {
    Require(VariantArray);
    return *payload_.variants;
}

const std::vector<Property>& PropertyValue::GetPropertyArray() const {
    Require(PropertyArray);
    return *payload_.properties;
}

void PropertyValue::CheckType(Type type) {
    // The range test relies on Empty being the lowest code and PropertyArray the highest; a type
    // added outside that range would be refused.
    if (type < Empty || type > PropertyArray) {
        throw std::domain_error("Invalid property type.");
    }
}

// Numbers are copied as they stand; the other types get a new object, so that two values never
// delete the same one. The caller owns the result until it is stored in a value.
PropertyValue::Payload PropertyValue::CopyPayload(Type type, const Payload& payload) {
    switch (type) {
    case Empty:
        return Payload();
    case Int:
    case Double:
        return payload;
    case String:
        return Hold(new std::string(*payload.text));
    case Datetime:
        return Hold(new pimt::DatetimeWithOffset(*payload.datetime));
    case IntArray:
        return Hold(new std::vector<std::int32_t>(*payload.ints));
    case DoubleArray:
        return Hold(new std::vector<double>(*payload.doubles));
    case VariantArray:
        return Hold(new std::vector<PropertyValue>(*payload.variants));
    case PropertyArray:
        return Hold(new std::vector<Property>(*payload.properties));
    }
    throw std::domain_error("Invalid property type.");
}

// Leaves the type and the pointer as they were, so the caller must overwrite them or end the
// value's life; a second call would delete the object again.
void PropertyValue::FreePayload(Type type, Payload& payload) noexcept {
    switch (type) {
    case String:
        delete payload.text;
        break;
    case Datetime:
        delete payload.datetime;
        break;
    case IntArray:
        delete payload.ints;
        break;
    case DoubleArray:
        delete payload.doubles;
        break;
    case VariantArray:
        // Each element's destructor frees its own payload in turn, which releases nested arrays.
        delete payload.variants;
        break;
    case PropertyArray:
        delete payload.properties;
        break;
    // These own nothing on the heap. An unknown code also ends here: no member can be chosen for
    // it, and this function must not throw.
    case Empty:
    case Int:
    case Double:
    default:
        break;
    }
}

void PropertyValue::Require(Type expected) const {
    // Only an exact match passes, so a getter never follows a pointer that belongs to another
    // type; Empty fails every getter.
    if (type_ != expected) {
        throw std::domain_error("Invalid data type.");
    }
}

// Takes ownership of payload. Everything that can fail has happened before the call, so the old
// object is freed only when its successor is ready.
void PropertyValue::Replace(Type type, Payload payload) noexcept {
    FreePayload(type_, payload_);
    type_ = type;
    payload_ = payload;
}

// The pointer's type picks the overload and with it the member that is set. It must agree with the
// type code passed to Replace beside it, since reading and deleting go by that code alone.
PropertyValue::Payload PropertyValue::Hold(std::string* object) noexcept {
    Payload payload;
    payload.text = object;
    return payload;
}

PropertyValue::Payload PropertyValue::Hold(pimt::DatetimeWithOffset* object) noexcept {
    Payload payload;
    payload.datetime = object;
    return payload;
}

PropertyValue::Payload PropertyValue::Hold(std::vector<std::int32_t>* object) noexcept {
    Payload payload;
    payload.ints = object;
    return payload;
}

PropertyValue::Payload PropertyValue::Hold(std::vector<double>* object) noexcept {
    Payload payload;
    payload.doubles = object;
    return payload;
}

PropertyValue::Payload PropertyValue::Hold(std::vector<PropertyValue>* object) noexcept {
    Payload payload;
    payload.variants = object;
    return payload;
}

PropertyValue::Payload PropertyValue::Hold(std::vector<Property>* object) noexcept {
    Payload payload;
    payload.properties = object;
    return payload;
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
