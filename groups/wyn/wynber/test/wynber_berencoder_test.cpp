// wynber_berencoder_test.cpp                                         -*-C++-*-
#include <wynber_berencoder.h>

#include <wynber_berdecoder.h>
#include <wynber_testbytes.h>
#include <wynber_testschema.h>

#include <pimsb_fixedmeminstreambuf.h>
#include <pimsb_memoutstreambuf.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>

namespace VantrelLP {
namespace wynber {
namespace {

using testbytes::fromHex;
using testbytes::textOf;
using testbytes::toHex;
using testschema::TestMessage;

// Encodes 'message' with 'encoder' and returns the octets, or "FAILED".
std::string encoded(BerEncoder &encoder, const TestMessage &message)
{
    pimsb::MemOutStreamBuf out;
    if (encoder.encode(&out, message) != 0) {
        return "FAILED";
    }
    return toHex(std::string(out.data(), out.length()));
}

TestMessage sampleMessage()
{
    TestMessage message;
    message.name = "app";
    message.count = 1;
    message.ratio = 1.0;
    pimt::Datetime when;
    // The 456 microseconds go beyond the encoder's default precision of three fraction digits, so
    // the tests can see them being cut.
    when.assignIfValid(2024, 3, 5, 14, 7, 9, 123, 456);
    message.when = pimt::DatetimeWithOffset(when, 60);
    message.payload = {'A', 'B'};
    message.numbers = {1, -1};
    message.inner.text = "t";
    message.pick.selectById(0);
    message.pick.theInt = 5;
    message.tags = {"S1"};
    return message;
}

// Constructed members have the indefinite length 80 and close with 00 00. 83 1D announces the 29
// characters of the date-time text, whose +01:00 is the offset of 60 minutes. FF is -1 in one
// octet, and A1 80 00 00 is the empty 'values' array inside 'inner'.
const std::string k_SAMPLE_HEX =
    "30 80 "
    "80 03 61 70 70 "
    "81 01 01 "
    "82 03 80 00 01 "
    "83 1D " + toHex("2024-03-05T14:07:09.123+01:00") + " "
    "84 02 41 42 "
    "A5 80 02 01 01 02 01 FF 00 00 "
    "A6 80 80 01 74 A1 80 00 00 00 00 "
    "A7 80 A0 80 80 01 05 00 00 00 00 "
    "A8 80 0C 02 53 31 00 00 "
    "00 00";

TEST(BerEncoder, WritesTheGoldenOctetsThatDecodeBack)
{
    BerEncoder encoder;
    const TestMessage message = sampleMessage();
    // Converting the constant to octets and back gives both sides the same spacing.
    EXPECT_EQ(toHex(fromHex(k_SAMPLE_HEX)), encoded(encoder, message));
    EXPECT_EQ(nullptr, encoder.options());
    EXPECT_EQ(nullptr, encoder.streamBuffer());
    EXPECT_EQ(0, encoder.depth());
    EXPECT_EQ(0, encoder.severity());

    const std::string octets = fromHex(k_SAMPLE_HEX);
    pimsb::FixedMemInStreamBuf in(octets.data(), octets.size());
    BerDecoder decoder;
    TestMessage back;
    ASSERT_EQ(0, decoder.decode(&in, &back));
    TestMessage expected = message;
    pimt::Datetime cut;
    cut.assignIfValid(2024, 3, 5, 14, 7, 9, 123, 0);  // three fraction digits travel
    expected.when = pimt::DatetimeWithOffset(cut, 60);
    EXPECT_TRUE(back == expected);
}

TEST(BerEncoder, OptionsShapeArraysDateTimesAndChoices)
{
    TestMessage message;  // empty arrays, unselected choice, default date-time
    BerEncoder defaults;
    // The real 0.0 is written with no content octets (82 00), while the integer 0 takes one (81 01
    // 00). The unselected choice becomes an empty A0 inside A7.
    EXPECT_EQ("30 80 80 00 81 01 00 82 00 83 1D " + toHex("0001-01-01T24:00:00.000+00:00") +
                  " 84 00 A5 80 00 00 A6 80 80 00 A1 80 00 00 00 00 A7 80 A0 80 00 00 00 00"
                  " A8 80 00 00 00 00",
              encoded(defaults, message));

    BerEncoderOptions options;
    // This drops A5, A8 and also the nested A1 inside A6. Empty strings and the empty payload
    // stay, as 80 00 and 84 00.
    options.EncodeEmptyArrays = false;
    options.EncodeDateAndTimeTypesAsBinary = true;
    BerEncoder shaped(&options);
    EXPECT_EQ("30 80 80 00 81 01 00 82 00 83 06 C6 0D 8F 6C 40 00 84 00 A6 80 80 00 00 00"
              " A7 80 A0 80 00 00 00 00 00 00",
              encoded(shaped, message));
    EXPECT_EQ(&options, shaped.options());
}

TEST(BerEncoder, FailuresReportInnermostFirstAndTheNextEncodeStartsClean)
{
    BerEncoderOptions options;
    options.DisableUnselectedChoiceEncoding = true;
    BerEncoder encoder(&options);
    TestMessage message;
    // The default message has no selection in 'pick', which this option turns into an error. The
    // innermost element reports first, then the sequence around it.
    EXPECT_EQ("FAILED", encoded(encoder, message));
    EXPECT_EQ(2, encoder.severity());
    EXPECT_EQ("ERROR: depth=2 tag=(CTX-7) name=pick\n"
              "ERROR: depth=1 tag=(UNV-SEQUENCE)\n",
              textOf(encoder.diagnosticText()));

    // With a selection made, 'pick' no longer fails, so the bad offset of 'when' is the one cause
    // left.
    message.pick.selectById(1);
    message.when.setOffset(1440);  // refused
    EXPECT_EQ("FAILED", encoded(encoder, message));
    EXPECT_EQ("ERROR: depth=2 tag=(CTX-3) name=when\n"
              "ERROR: depth=1 tag=(UNV-SEQUENCE)\n",
              textOf(encoder.diagnosticText()));

    message.when.setOffset(0);
    // The same encoder succeeds once the message is valid, and the lines of the two failures are
    // gone.
    EXPECT_NE("FAILED", encoded(encoder, message));
    EXPECT_EQ(0, encoder.severity());
    EXPECT_EQ("", textOf(encoder.diagnosticText()));
}

TEST(BerEncoder, EveryRefusedOctetFailsTheEncode)
{
    const TestMessage message = sampleMessage();
    const std::size_t size = fromHex(k_SAMPLE_HEX).size();
    // Each limit leaves at least one octet of the sample that the buffer will not take, from the
    // root tag up to the last end-of-contents octet.
    for (std::size_t limit = 0; limit < size; ++limit) {
        SCOPED_TRACE(limit);
        testbytes::LimitedOutStreamBuf out(limit);
        BerEncoder encoder;
        EXPECT_EQ(-1, encoder.encode(&out, message));
        EXPECT_EQ(0, encoder.depth());
        // The inner lines depend on where the limit falls. The root reports last, so its line is
        // compared as the end of the text.
        const std::string text = textOf(encoder.diagnosticText());
        EXPECT_EQ("ERROR: depth=1 tag=(UNV-SEQUENCE)\n",
                  text.substr(text.size() - std::string("ERROR: depth=1 tag=(UNV-SEQUENCE)\n").size()));
    }
    // The second element of 'numbers' (at octet 57) refused.
    testbytes::LimitedOutStreamBuf out(57);
    BerEncoder encoder;
    // The tag and length of the second element are octets 55 and 56 and still fit; its value FF at
    // 57 does not. The integer reports first, then the array names the element by its zero-based
    // index [1].
    EXPECT_EQ(-1, encoder.encode(&out, message));
    EXPECT_EQ("ERROR: depth=3 tag=(UNV-INT)\n"
              "ERROR: depth=3 tag=(CTX-5)[1]\n"
              "ERROR: depth=1 tag=(UNV-SEQUENCE)\n",
              textOf(encoder.diagnosticText()));
}

TEST(BerEncoder, AnExceptionFromTheBufferPassesThroughAndLeavesTheEncoderReady)
{
    testbytes::ThrowingOutStreamBuf out;
    BerEncoder encoder;
    // The exception must reach the caller, yet the encoder has to unwind its depth, buffer and
    // options so that the encode at the end works with the same object.
    EXPECT_THROW(encoder.encode(&out, sampleMessage()), std::bad_alloc);
    EXPECT_EQ(0, encoder.depth());
    EXPECT_EQ(nullptr, encoder.streamBuffer());
    EXPECT_EQ(nullptr, encoder.options());
    EXPECT_NE("FAILED", encoded(encoder, sampleMessage()));
}

TEST(BerEncoder, DiagnosticLinesNameEveryTagClass)
{
    BerEncoder encoder;
    // Called outside an encode, these lines show depth 0. A null name leaves out the name part and
    // an index of -1 the brackets, while index 0 is printed as [0].
    encoder.writeDiagnosticLine("WARN", BerConstants::e_APPLICATION, 7, nullptr, -1);
    encoder.writeDiagnosticLine("WARN", BerConstants::e_PRIVATE, 40, "x", 0);
    // 0x13 is none of the tag classes, so question marks take the place of the class. They are
    // escaped in the expected text to keep them from forming a trigraph.
    encoder.writeDiagnosticLine("WARN", 0x13, 1, nullptr, -1);
    encoder.writeDiagnosticLine("WARN", BerConstants::e_UNIVERSAL, 3, nullptr, 12);
    // Writing a line does not raise the severity; reportError() below returns 2.
    EXPECT_EQ(0, encoder.severity());
    EXPECT_EQ(2, encoder.reportError(BerConstants::e_UNIVERSAL, 12, "s"));
    EXPECT_EQ("WARN: depth=0 tag=(APP-7)\n"
              "WARN: depth=0 tag=(PRV-40) name=x[0]\n"
              "WARN: depth=0 tag=(\?\?\?-1)\n"
              "WARN: depth=0 tag=(UNV-3)[12]\n"
              "ERROR: depth=0 tag=(UNV-UTF8_STRING) name=s\n",
              textOf(encoder.diagnosticText()));
}

TEST(BerEncoder, ByteVectorsAndLongTags)
{
    std::string payload(300, 'z');
    pimsb::MemOutStreamBuf out;
    BerEncoder encoder;
    TestMessage message;
    message.payload.assign(payload.begin(), payload.end());
    ASSERT_EQ(0, encoder.encode(&out, message));
    const std::string octets(out.data(), out.length());
    // 300 is 0x012C, which needs the long length form: 82 for two length octets, then 01 2C.
    EXPECT_NE(std::string::npos, octets.find(fromHex("84 82 01 2C") + payload));
}

// Counts what passes through it to the process default allocator.
class CountingAllocator : public qorma::Allocator {
  public:
    void *allocate(std::uint32_t size) override
    {
        ++d_allocations;
        return qorma::processDefaultAllocator()->allocate(size);
    }
    void deallocate(void *address) override
    {
        // A null address matches no allocation, so counting it would upset the final comparison.
        if (address) {
            ++d_deallocations;
        }
        qorma::processDefaultAllocator()->deallocate(address);
    }
    int d_allocations = 0;
    int d_deallocations = 0;
};

TEST(BerEncoder, DiagnosticTextLivesInTheCodecsAllocator)
{
    // Declared outside the block so that it outlives both codecs and the totals are compared after
    // they have released their memory.
    CountingAllocator allocator;
    {
        BerEncoderOptions options;
        options.DisableUnselectedChoiceEncoding = true;
        BerEncoder encoder(&options, &allocator);
        pimsb::MemOutStreamBuf out;
        EXPECT_EQ(-1, encoder.encode(&out, TestMessage()));
        EXPECT_GT(allocator.d_allocations, 0);
        BerDecoder decoder(nullptr, &allocator);
        const std::string bad = fromHex("31 80");
        pimsb::FixedMemInStreamBuf in(bad.data(), bad.size());
        TestMessage message;
        // The encoder's allocations are already in the counter, so the decoder's share is measured
        // from here. 31 is the wrong root tag and makes it write a diagnostic.
        const int before = allocator.d_allocations;
        EXPECT_EQ(2, decoder.decode(&in, &message));
        EXPECT_GT(allocator.d_allocations, before);
    }
    EXPECT_EQ(allocator.d_allocations, allocator.d_deallocations);
}

}  // close unnamed namespace
}  // close namespace wynber
}  // close namespace VantrelLP
