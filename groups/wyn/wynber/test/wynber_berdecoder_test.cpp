// wynber_berdecoder_test.cpp                                         -*-C++-*-
#include <wynber_berdecoder.h>

#include <wynber_berencoder.h>
#include <wynber_testbytes.h>
#include <wynber_testschema.h>

#include <pimsb_fixedmeminstreambuf.h>
#include <pimsb_memoutstreambuf.h>

#include <gtest/gtest.h>

#include <string>

namespace VantrelLP {
namespace wynber {
namespace {

using testbytes::fromHex;
using testbytes::textOf;
using testbytes::toHex;
using testschema::TestMessage;

// Decodes the octets of 'hex' into a message with fresh decoder state.
struct Decoded {
    // In these tests 0 means success and 2 means a failed decode.
    int rc;
    std::string text;
    int skipped;
    TestMessage message;
};

// Besides decoding, this checks on success and failure alike that the decoder has dropped its
// frames and its stream buffer, while the options pointer stays as given. The checks are EXPECT
// and not ASSERT because a fatal assertion cannot be used in a function that returns a value.
Decoded decodeHex(const std::string &hex, const BerDecoderOptions *options = nullptr)
{
    const std::string octets = fromHex(hex);
    pimsb::FixedMemInStreamBuf in(octets.data(), octets.size());
    BerDecoder decoder(options);
    Decoded result;
    result.rc = decoder.decode(&in, &result.message);
    result.text = textOf(decoder.diagnosticText());
    result.skipped = decoder.skippedCount();
    EXPECT_EQ(0, decoder.depth());
    EXPECT_EQ(nullptr, decoder.innermostFrame());
    EXPECT_EQ(nullptr, decoder.streamBuffer());
    EXPECT_EQ(options, decoder.options());
    return result;
}

// Returns the first line of 'text'.
std::string firstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

TEST(BerDecoder, WritesTheThreeLineErrorText)
{
    // A1 is the constructed form of context tag 1, but 'count' is a simple type and needs 81. In
    // the text, pos gives the offset where the element starts and the offset reached in it: A1 80
    // takes octets 2 and 3, hence (2,4). A len of -1 stands for the indefinite length 80.
    const Decoded d = decodeHex("30 80 A1 80 02 01 05 00 00 00 00");
    EXPECT_EQ(2, d.rc);
    EXPECT_EQ("ERROR: Expected PRIMITIVE tag type for simple type\n"
              " within  depth=2 pos=(2,4) tag=(CTX-C-1) len=-1 name=count\n"
              " within  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n",
              d.text);
}

TEST(BerDecoder, AcceptsAnyOrderDefiniteLengthsAndLongFormTags)
{
    // 'count' comes before 'name' here. 9F 00 is the long form of context tag 0, so it selects
    // 'name' just as 80 would. The first A5 has the definite length 6 and holds 1 and 2; the
    // second is indefinite and holds 3. FF FF lies after the end of the root and is left unread.
    const Decoded d = decodeHex("30 80 81 01 07 9F 00 02 68 69 A5 06 02 01 01 02 01 02 A5 80 02 01 03 00 00 00 00 FF FF");
    ASSERT_EQ(0, d.rc) << d.text;
    EXPECT_EQ(7, d.message.count);
    EXPECT_EQ("hi", d.message.name);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), d.message.numbers);  // an array read twice appends
}

TEST(BerDecoder, RootTagAndEndChecks)
{
    // Each row breaks one rule. For example, 30 02 declares two content octets, but the member 81
    // 01 05 takes three; a five-octet integer does not fit 'count'; the choice A7 gets a second
    // selection where its end-of-contents belongs; and 04 is an octet string where 'tags' expects
    // 0C.
    struct Row {
        const char *hex;
        const char *firstLine;
    } const rows[] = {
        {"A0 80 00 00", "ERROR: Expected UNIVERSAL tag class"},
        {"31 80 00 00", "ERROR: Unexpected tag number"},
        {"10 00", "ERROR: Expected CONSTRUCTED tag type for sequence"},
        {"30 80 81 01 05", "ERROR: Error reading BER tag"},       // ends where the end-of-contents belongs
        {"30 80 81 01 05 00 01", "ERROR: Error reading end-of-contents octets"},
        {"30 02 81 01 05", "ERROR: Expected length is not equal to consumed length"},
        {"30 80 A6 02 80 01 74 00 00", "ERROR: Expected length is not equal to consumed length"},
        {"30 80 01 01 05 00 00", "ERROR: Expected CONTEXT tag class inside sequence"},
        {"30 80 81 05 01 02 03 04 05 00 00", "ERROR: Error reading value for simple type"},
        {"30 80 A7 80 A1 80 00 00 00 00 00 00", "ERROR: Expected 0 as a tag number for tagged choice"},
        {"30 80 A7 80 81 01 05 00 00 00 00", "ERROR: Expected CONSTRUCTED tag type for tagged choice"},
        {"30 80 A7 80 A0 80 80 01 05 81 01 06 00 00 00 00 00 00", "ERROR: Error reading end-of-contents octets"},
        {"30 80 A8 80 04 01 61 00 00 00 00", "ERROR: Unexpected tag number"},
        {"30 80 85 01 05 00 00", "ERROR: Expected CONSTRUCTED tag class for array"},
        {"", "ERROR: Error reading BER tag"},
        {"30", "ERROR: Error reading BER length"},
    };
    for (const Row &row : rows) {
        // Names the failing row, since the assertions below are shared by the whole table.
        SCOPED_TRACE(row.hex);
        const Decoded d = decodeHex(row.hex);
        EXPECT_EQ(2, d.rc);
        EXPECT_EQ(row.firstLine, firstLine(d.text));
    }
    EXPECT_EQ(0, decodeHex("30 80 81 01 05 00 00 DE AD").rc);  // octets after the root are not read
}

TEST(BerDecoder, ArrayElementFailureAddsItsOwnLine)
{
    // The first element, 1, decodes; the second has the tag 09 at octet 7 where an integer is
    // expected. The element reports first with all three frames, then the array adds its own error
    // with the two that remain. By then the array's position has moved from 7 to 9, past the
    // failed element's header.
    const Decoded d = decodeHex("30 80 A5 80 02 01 01 09 01 00 00 00 00 00");
    EXPECT_EQ(2, d.rc);
    EXPECT_EQ("ERROR: Unexpected tag number\n"
              " within  depth=3 pos=(7,9) tag=(UNV-P-REAL) len=1\n"
              " within  depth=2 pos=(2,7) tag=(CTX-C-5) len=-1 name=numbers\n"
              " within  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n"
              "ERROR: Error in decoding array element\n"
              " within  depth=2 pos=(2,9) tag=(CTX-C-5) len=-1 name=numbers\n"
              " within  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n",
              d.text);
    // The failed element still leaves an entry behind, holding 0.
    EXPECT_EQ((std::vector<int>{1, 0}), d.message.numbers);
}

// Returns a message whose unknown member 9 holds 'nested' levels of nested
// sequences, so that its innermost element is at depth 'nested' + 2.
std::string nestedHex(int nested)
{
    // A9 opens the unknown member 9, and the indefinite lengths mean that each level needs its own
    // 00 00 to close.
    std::string hex = "30 80 A9 80 ";
    for (int i = 0; i < nested; ++i) {
        hex += "30 80 ";
    }
    for (int i = 0; i < nested; ++i) {
        hex += "00 00 ";
    }
    // The first 00 00 closes member 9. A known member follows it, so 'count' comes out as 5 only
    // if the skip stopped at exactly the right octet.
    return hex + "00 00 81 01 05 00 00";
}

TEST(BerDecoder, DepthAtTheLimitDecodesAndOnePastFails)
{
    // 30 nested levels put the innermost element at depth 32, which equals the default MaxDepth,
    // so the limit itself is allowed.
    const Decoded atLimit = decodeHex(nestedHex(30));
    ASSERT_EQ(0, atLimit.rc) << atLimit.text;
    EXPECT_EQ(1, atLimit.skipped);
    EXPECT_EQ(5, atLimit.message.count);

    const Decoded past = decodeHex(nestedHex(31));
    EXPECT_EQ(2, past.rc);
    EXPECT_EQ("ERROR: Max depth exceeded", firstLine(past.text));
    // Level 31 starts at octet 2 + 2 * 31 = 64. Both positions are 64 and the tag is still blank
    // because the depth check fails before the tag is read.
    EXPECT_NE(std::string::npos, past.text.find(" within  depth=33 pos=(64,64) tag=(UNV-P-0) len=0\n"));

    BerDecoderOptions shallow;
    // One nested level reaches depth 3 and passes; two reach depth 4 and fail.
    shallow.MaxDepth = 3;
    EXPECT_EQ(0, decodeHex(nestedHex(1), &shallow).rc);
    EXPECT_EQ(2, decodeHex(nestedHex(2), &shallow).rc);
}

TEST(BerDecoder, SkipsUnknownElements)
{
    const std::string filler = toHex(std::string(3000, 'q'));
    // 82 announces two length octets, and 0B B8 is 3000, the size of the filler.
    const Decoded longDefinite = decodeHex("30 80 89 82 0B B8 " + filler + " 81 01 05 00 00");
    ASSERT_EQ(0, longDefinite.rc) << firstLine(longDefinite.text);
    EXPECT_EQ(1, longDefinite.skipped);
    EXPECT_EQ(5, longDefinite.message.count);

    // The skipped member mixes both length forms. 89 00 is an empty element, so the 00 00 after it
    // closes the inner sequence. The contents 01 02 03 of AA would not parse as an element, as 02
    // would declare two octets with one left, so they must be passed over by length.
    const Decoded nested = decodeHex("30 80 A9 80 30 80 02 01 05 89 00 00 00 AA 03 01 02 03 00 00 81 01 05 00 00");
    ASSERT_EQ(0, nested.rc) << nested.text;
    EXPECT_EQ(1, nested.skipped);  // once per skipped member, not per nested element
    EXPECT_EQ(5, nested.message.count);

    // 94 is context tag 20, which matches no selection of the choice. It is skipped and counted
    // like an unknown member, and the choice stays unselected with id -1.
    const Decoded unknownSelection = decodeHex("30 80 A7 80 A0 80 94 01 00 00 00 00 00 00 00");
    ASSERT_EQ(0, unknownSelection.rc) << unknownSelection.text;
    EXPECT_EQ(-1, unknownSelection.message.pick.selectionId);
    EXPECT_EQ(1, unknownSelection.skipped);

    // A primitive element of indefinite length has no nested elements to walk through, so its end
    // cannot be found.
    EXPECT_EQ("ERROR: Only CONSTRUCTED fields with INDEFINITE length can be skipped",
              firstLine(decodeHex("30 80 89 80 00 00 00 00").text));
    // The declared length is 2147483647 but two octets follow, so the skip must end with the
    // input.
    EXPECT_EQ("ERROR: Error reading stream while skipping field",
              firstLine(decodeHex("30 80 89 84 7F FF FF FF 01 02").text));

    BerDecoderOptions strict;
    strict.SkipUnknownElements = false;
    EXPECT_EQ("ERROR: Unknown element (skipping is disabled)",
              firstLine(decodeHex("30 80 89 01 00 00 00", &strict).text));
}

// Records the size of every run read from it.
class RecordingInStreamBuf : public pimsb::FixedMemInStreamBuf {
  public:
    RecordingInStreamBuf(const std::string &octets)
    : pimsb::FixedMemInStreamBuf(octets.data(), octets.size())
    {
    }
    std::vector<std::streamsize> d_runs;

  protected:
    // The streambuf's sgetn() ends up here, so each bulk read is noted with the size asked for
    // before it is passed on.
    std::streamsize xsgetn(char *destination, std::streamsize n) override
    {
        d_runs.push_back(n);
        return pimsb::FixedMemInStreamBuf::xsgetn(destination, n);
    }
};

TEST(BerDecoder, SkipsALongDefiniteElementInRunsOfAtMost1024Octets)
{
    const std::string octets = fromHex("30 80 89 82 0B B8 " + toHex(std::string(3000, 'q')) + " 00 00");
    RecordingInStreamBuf in(octets);
    BerDecoder decoder;
    TestMessage message;
    ASSERT_EQ(0, decoder.decode(&in, &message));
    // 1024 + 1024 + 952 = 3000. The list holds nothing else, so tags and lengths must not be read
    // through sgetn().
    EXPECT_EQ((std::vector<std::streamsize>{1024, 1024, 952}), in.d_runs);
}

TEST(BerDecoder, EveryTruncationOfAValidMessageFails)
{
    pimsb::MemOutStreamBuf out;
    BerEncoder encoder;
    TestMessage message;
    // Filling members of different kinds makes the cuts below fall inside strings, reals, arrays,
    // sequences and the choice.
    message.name = "name";
    message.ratio = 0.1;
    message.payload = {'1', '2'};
    message.numbers = {300, -5};
    message.inner.values = {1};
    message.pick.selectById(2);
    message.pick.theInner.text = "x";
    message.tags = {"a", "bc"};
    ASSERT_EQ(0, encoder.encode(&out, message));
    const std::string full(out.data(), out.length());
    // Sizes run from 0 to one octet short of the whole. The root ends with its end-of-contents
    // octets, so even the last cut leaves it open. The full size is decoded after the loop and
    // must succeed.
    for (std::size_t size = 0; size < full.size(); ++size) {
        SCOPED_TRACE(size);
        pimsb::FixedMemInStreamBuf in(full.data(), size);
        BerDecoder decoder;
        TestMessage back;
        EXPECT_EQ(2, decoder.decode(&in, &back));
        EXPECT_EQ(0, textOf(decoder.diagnosticText()).find("ERROR: "));
    }
    pimsb::FixedMemInStreamBuf in(full.data(), full.size());
    BerDecoder decoder;
    TestMessage back;
    ASSERT_EQ(0, decoder.decode(&in, &back));
    EXPECT_TRUE(back == message);
}

TEST(BerDecoder, OctetStringsAreBoundedByTheLimitAndTheInput)
{
    EXPECT_EQ(0, decodeHex("30 80 84 00 00 00").rc);
    // The constructed form carries one integer per octet. C8 needs the leading 00 because C8 alone
    // would be the negative number -56; 00 C8 is 200 and becomes the char '\xC8'.
    const Decoded constructed = decodeHex("30 80 A4 80 02 01 41 02 02 00 C8 00 00 00 00");
    ASSERT_EQ(0, constructed.rc) << constructed.text;
    EXPECT_EQ((std::vector<char>{'A', '\xC8'}), constructed.message.payload);

    BerDecoderOptions small;
    // Both forms below carry five octets, one more than this limit, and each form reports the
    // excess with its own message.
    small.MaxSequenceSize = 4;
    EXPECT_EQ("ERROR: 'vector<char>' length more than limit",
              firstLine(decodeHex("30 80 84 05 01 02 03 04 05 00 00", &small).text));
    EXPECT_EQ("ERROR: Array size exceeds the limit",
              firstLine(decodeHex("30 80 A4 80 02 01 01 02 01 01 02 01 01 02 01 01 02 01 01 00 00 00 00", &small).text));
    // 3F FF FF FF is one below the default limit 0x40000000, so the length passes the limit check
    // and the failure comes from the input running out.
    EXPECT_EQ("ERROR: Stream error while reading 'vector<char>'",
              firstLine(decodeHex("30 80 84 84 3F FF FF FF 01 02 03").text));
    EXPECT_EQ("ERROR: 'vector<char>' with indefinite length is not supported at this time",
              firstLine(decodeHex("30 80 84 80 00 00 00 00").text));
    // 01 41 is 321, too large for one octet.
    EXPECT_EQ("ERROR: Error reading value for simple type",
              firstLine(decodeHex("30 80 A4 80 02 02 01 41 00 00 00 00").text));
    EXPECT_EQ("ERROR: Stream error while reading 'vector<char>'",  // no 1 GiB is taken for it
              firstLine(decodeHex("30 80 84 84 40 00 00 00 00 00").text));
    EXPECT_EQ("ERROR: Error reading value for simple type",  // nor for a string
              firstLine(decodeHex("30 80 80 84 7F FF FF FF 41 00 00").text));
}

TEST(BerDecoder, TraceLinesForEveryElement)
{
    BerDecoderOptions tracing;
    tracing.TraceLevel = 1;
    const Decoded d = decodeHex("30 80 81 01 05 00 00", &tracing);
    ASSERT_EQ(0, d.rc);
    // Each depth indents by two more spaces. The name shows up on the Leave line but not on the
    // Enter line of the same element.
    EXPECT_EQ("  Enter  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n"
              "    Enter  depth=2 pos=(2,4) tag=(CTX-P-1) len=1\n"
              "    Leave  depth=2 pos=(2,5) tag=(CTX-P-1) len=1 name=count\n"
              "  Leave  depth=1 pos=(0,7) tag=(UNV-C-SEQUENCE) len=-1\n",
              d.text);
    const Decoded deep = decodeHex(nestedHex(25), &tracing);
    ASSERT_EQ(0, deep.rc);
    // Depth 27 would need 54 spaces, but the indentation stops at 40.
    EXPECT_NE(std::string::npos, deep.text.find("\n" + std::string(40, ' ') + "Enter  depth=27 "));
    EXPECT_EQ(std::string::npos, deep.text.find(std::string(41, ' ')));
}

TEST(BerDecoder, EachDecodeStartsFromCleanState)
{
    // 'bad' fails because 'count' is a primitive with the indefinite length 80. 'good' leaves
    // 'count' out, so the 99 stored below would survive if a decode did not reset the message.
    const std::string bad = fromHex("30 80 81 80");
    const std::string good = fromHex("30 80 80 01 61 A5 80 02 01 09 00 00 00 00");
    BerDecoder decoder;
    TestMessage message;
    message.count = 99;
    pimsb::FixedMemInStreamBuf badIn(bad.data(), bad.size());
    EXPECT_EQ(2, decoder.decode(&badIn, &message));
    EXPECT_EQ(2, decoder.severity());
    // The same decoder and message are used again on purpose: severity, diagnostic and values left
    // by the failed decode must not show in this one.
    pimsb::FixedMemInStreamBuf goodIn(good.data(), good.size());
    ASSERT_EQ(0, decoder.decode(&goodIn, &message));
    EXPECT_EQ(0, decoder.severity());
    EXPECT_EQ("", textOf(decoder.diagnosticText()));
    EXPECT_EQ(0, message.count);  // reset by the entry
    EXPECT_EQ("a", message.name);
    EXPECT_EQ(std::vector<int>{9}, message.numbers);
}

TEST(BerDecoder, OptionsRecordDefaults)
{
    const BerDecoderOptions options;
    EXPECT_EQ(32, options.MaxDepth);
    EXPECT_EQ(0, options.TraceLevel);
    EXPECT_EQ(0x40000000, options.MaxSequenceSize);
    EXPECT_TRUE(options.SkipUnknownElements);
    EXPECT_TRUE(options.DefaultEmptyStrings);
    EXPECT_STREQ("wynber::BerDecoderOptions", BerDecoderOptions::className());
    EXPECT_STREQ("maximum recursion depth", BerDecoderOptions::fieldDescription(0));
    // The five options have the indices 0 to 4, so 5 is the first index past the end and gives
    // null.
    EXPECT_EQ(nullptr, BerDecoderOptions::fieldDescription(5));
    const BerEncoderOptions encoderOptions;
    EXPECT_EQ(3, encoderOptions.DatetimeFractionalSecondPrecision);
    EXPECT_TRUE(encoderOptions.EncodeEmptyArrays);
    EXPECT_FALSE(encoderOptions.EncodeDateAndTimeTypesAsBinary);
    EXPECT_FALSE(encoderOptions.DisableUnselectedChoiceEncoding);
    EXPECT_STREQ("wynber::BerEncoderOptions", BerEncoderOptions::className());
}

}  // close unnamed namespace
}  // close namespace wynber
}  // close namespace VantrelLP
