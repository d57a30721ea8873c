// The typed value of a component or application property.
//
// A PropertyValue holds one of nine kinds of payload and owns it: numbers in
// place, everything else in a heap object of its own. Copies are deep, down
// through value and property arrays, and share nothing with their source.
#ifndef VANTREL_RUK_TERMINALAPI_PROPERTYVALUE_H
#define VANTREL_RUK_TERMINALAPI_PROPERTYVALUE_H

#include <pimt_datetimewithoffset.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {

struct Property;

class PropertyValue {
public:
    // The type code; the payload each code holds.
    enum Type : std::int32_t {
        Empty = 0,          // none
        Int = 1,            // 32-bit signed integer
        Double = 2,         // 64-bit floating point
        String = 3,         // std::string
        Datetime = 4,       // pimt::DatetimeWithOffset
        IntArray = 5,       // std::vector<std::int32_t>
        DoubleArray = 6,    // std::vector<double>
        VariantArray = 7,   // std::vector<PropertyValue>
        PropertyArray = 8,  // std::vector<Property>
    };

    // Makes an Empty value.
    PropertyValue() noexcept;

    // Copies other deeply. Throws std::domain_error "Invalid property type."
    // when other's code is outside 0..8.
    PropertyValue(const PropertyValue& other);

    // Makes this value a deep copy of other; self-assignment changes
    // nothing. Throws std::domain_error "Invalid property type." when either
    // code is outside 0..8; on any failure the value stays as it was.
    PropertyValue& operator=(const PropertyValue& other);

    // Frees the payload; a value whose code is outside 0..8 frees nothing.
    ~PropertyValue();

    // Frees the payload and makes the value Empty. Throws std::domain_error
    // "Invalid property type." (changing nothing) when the code is outside
    // 0..8.
    void Reset();

    // Each form replaces the payload with its argument and sets the matching
    // code. Copy forms copy, move forms take the argument's storage. The new
    // payload is built before the old one is freed, so the argument may be
    // part of this value's own payload, and a failure leaves the value as it
    // was. Like Reset, they throw std::domain_error "Invalid property type."
    // for a value whose code is outside 0..8.
    void SetValue(std::int32_t value);
    void SetValue(double value);
    // A null-terminated text, stored as a new std::string; null stores an
    // empty text.
    void SetValue(const char* text);
    void SetValue(const std::string& text);
    void SetValue(std::string&& text);
    // Copying a pimt::Datetime stores its word in the current form (through
    // Datetime::checkedValue): a legacy-form date-time is reviewed and
    // converted here, once.
    void SetValue(const VantrelLP::pimt::DatetimeWithOffset& value);
    void SetValue(const std::vector<std::int32_t>& values);
    void SetValue(std::vector<std::int32_t>&& values);
    void SetValue(const std::vector<double>& values);
    void SetValue(std::vector<double>&& values);
    void SetValue(const std::vector<PropertyValue>& values);
    void SetValue(std::vector<PropertyValue>&& values);
    void SetValue(const std::vector<Property>& properties);
    void SetValue(std::vector<Property>&& properties);

    // The type code.
    Type GetType() const noexcept;

    // The payload: the number, or a reference to the owned object (valid
    // until the value is changed or destroyed). Each throws
    // std::domain_error "Invalid data type." when the code is another.
    std::int32_t GetInt() const;
    double GetDouble() const;
    const std::string& GetString() const;
    const VantrelLP::pimt::DatetimeWithOffset& GetDatetime() const;
    const std::vector<std::int32_t>& GetIntArray() const;
    const std::vector<double>& GetDoubleArray() const;
    const std::vector<PropertyValue>& GetVariantArray() const;
    const std::vector<Property>& GetPropertyArray() const;

private:
    // The member that is live is the one of type_.
    union Payload {
        std::int32_t intValue;
        double doubleValue;
        std::string* text;
        VantrelLP::pimt::DatetimeWithOffset* datetime;
        std::vector<std::int32_t>* ints;
        std::vector<double>* doubles;
        std::vector<PropertyValue>* variants;
        std::vector<Property>* properties;
    };

    // Throws "Invalid property type." for a code outside 0..8.
    static void CheckType(Type type);
    // Returns a deep copy of payload of code type.
    static Payload CopyPayload(Type type, const Payload& payload);
    // Frees payload of code type; frees nothing for a code outside 0..8.
    static void FreePayload(Type type, Payload& payload) noexcept;

    // Throws "Invalid data type." unless the code is expected.
    void Require(Type expected) const;
    // Frees the old payload and stores the new one, already built.
    void Replace(Type type, Payload payload) noexcept;

    // A payload holding object.
    static Payload Hold(std::string* object) noexcept;
    static Payload Hold(VantrelLP::pimt::DatetimeWithOffset* object) noexcept;
    static Payload Hold(std::vector<std::int32_t>* object) noexcept;
    static Payload Hold(std::vector<double>* object) noexcept;
    static Payload Hold(std::vector<PropertyValue>* object) noexcept;
    static Payload Hold(std::vector<Property>* object) noexcept;

    Type type_;
    Payload payload_;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
