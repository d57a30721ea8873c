// The messages of the host benchmarks.
#include "BenchSupport.h"

#include <schemacommon_bercodec.h>

#include <pimsb_memoutstreambuf.h>
#include <wynber_berencoder.h>

#include <cstdio>
#include <stdexcept>

namespace kestrine_bench {

namespace rc = VantrelLP::qevremotecontroller;

namespace {

void FillProperties(VantrelLP::schemacommon::Array<rc::Property>& properties, int count) {
    for (int i = 0; i < count; ++i) {
        // Index 7 becomes prop0007. The largest int has ten digits, giving 14 characters and the
        // terminator, so 16 never cuts a name.
        char name[16];
        std::snprintf(name, sizeof name, "prop%04d", i);
        properties.emplace_back();
        // Taken anew on each pass, since appending the next element may move the earlier ones.
        rc::Property& property = properties.back();
        property.name() = name;
        if (i % 2 == 0) {
            property.value().selectTheInt() = i;
        } else {
            property.value().selectTheString("value");
        }
    }
}

template <class T>
std::string Encode(const T& value) {
    VantrelLP::pimsb::MemOutStreamBuf octets;
    VantrelLP::wynber::BerEncoder encoder;
    if (encoder.encode(&octets, value) != 0) throw std::runtime_error("encode failed");
    // The length is passed because BER octets may hold zeros; the copy outlives the local stream
    // buffer.
    return std::string(octets.data(), octets.length());
}

}  // namespace

rc::Operation MakeRunFunction(int count) {
    rc::Operation operation;
    operation.appId() = "{A7E19B04C2D8F635}";
    operation.sessionId() = "{5B1D7C2E-9A40-4E6F-8C3B-2D7E1F0A9B64}";
    operation.correlationId() = 7;
    rc::RunFunctionInPanel& run = operation.request().selectRunFunctionInPanel();
    run.mnemonic() = "FN";
    run.tails() = "IBM US Equity";
    run.panel() = 1;
    FillProperties(run.applicationProperties(), count);
    operation.schemaVersion().makeValue(2);
    return operation;
}

rc::PropertyArray MakePropertyArray(int count) {
    rc::PropertyArray array;
    FillProperties(array.values(), count);
    return array;
}

std::string EncodeOperation(const rc::Operation& value) { return Encode(value); }
std::string EncodePropertyArray(const rc::PropertyArray& value) { return Encode(value); }

namespace {

// A primitive CONTEXT member: tag 0x80 + id, a short length, the octets.
std::string Member(int id, const std::string& octets) {
    // One short-form length octet reaches 127; a larger size would set its top bit and read as the
    // long form. The 38-character session id as member 1 starts 81 26.
    return std::string(1, static_cast<char>(0x80 + id)) +
           std::string(1, static_cast<char>(octets.size())) + octets;
}

// A constructed CONTEXT member of indefinite length around content.
std::string Constructed(int id, const std::string& content) {
    // The zeros are the end-of-contents mark that closes the indefinite length, so content must
    // hold whole elements only.
    return std::string(1, static_cast<char>(0xA0 + id)) + std::string(1, '\x80') + content +
           std::string(2, '\0');
}

}  // namespace

std::string PropertyEventOctets(int count) {
    // The array encodes as 30 80 A0 80 <elements> 00 00 00 00.
    const std::string array = Encode(MakePropertyArray(count));
    // Strips the four opening octets and the four closing zeros, leaving bare elements to put
    // under another tag; an array of no elements leaves an empty string.
    const std::string elements = array.substr(4, array.size() - 8);
    const std::string componentProperty =
        Constructed(5, Member(0, "cookie") + Constructed(1, elements));
    // Built from the inside out: A3 80 A0 80 A5 80, the cookie, A1 80, the elements, then four
    // pairs of zeros, one for each open level.
    const std::string response = Constructed(3, Constructed(0, componentProperty));
    // Repeats the identity values of MakeRunFunction, so change both together; correlation id 7 is
    // the single content octet 07.
    const std::string members = Member(0, "{A7E19B04C2D8F635}") +
                                Member(1, "{5B1D7C2E-9A40-4E6F-8C3B-2D7E1F0A9B64}") +
                                Member(2, std::string(1, '\x07')) + response;
    return std::string("\x30\x80", 2) + members + std::string(2, '\0');
}

}  // namespace kestrine_bench
