// qevremotecontroller_decodeheap_test.cpp                            -*-C++-*-
//
// What a decode costs the heap, counted by kestrine_heapcount's global
// operator new: at most one call per owned element (one per property value,
// one for the array that holds them), none when the value lives in a
// caller's arena; owned values move without a heap call and leave their
// source valid; and the room an array is given follows the elements
// present, never a peer's length.

#include <qevremotecontroller_messages.h>
#include <schemacommon_bercodec.h>

#include <schemacommon_bertesthelpers.h>

#include <pimma_bufferedsequentialallocator.h>
#include <pimsb_fixedmeminstreambuf.h>
#include <wynber_berdecoder.h>
#include <wynber_berdecoderoptions.h>

#include <KestrineHeapCount.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace VantrelLP;
using namespace VantrelLP::qevremotecontroller;
using schemacommon::bertest::fromHex;

// Heap calls made during the life of one of these.
class HeapCalls {
  public:
    HeapCalls()
    : d_start(KestrineHeapCount::Calls())
    {
        KestrineHeapCount::ResetLargestRequest();
    }
    long count() const { return static_cast<long>(KestrineHeapCount::Calls() - d_start); }
    static std::size_t largestRequest() { return KestrineHeapCount::LargestRequest(); }

  private:
    std::uint64_t d_start;
};

// Properties with names of eight characters and values alternately an int
// and a short string, none of which needs a heap block of its own.
void fill(schemacommon::Array<Property> &properties, int count)
{
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "prop%04d", i);
        properties.emplace_back();
        properties.back().name() = name;
        if (i % 2 == 0) {
            properties.back().value().selectTheInt() = i;
        }
        else {
            properties.back().value().selectTheString("value");
        }
    }
}

std::string propertyArrayOctets(int count)
{
    PropertyArray array;
    fill(array.values(), count);
    return schemacommon::bertest::encode(array).octets;
}

// The event carrying a component property list of 'count' properties: the
// event type is only received, so its octets are put together around the
// property array's elements (30 80 A0 80 <elements> 00 00 00 00).
std::string propertyEventOctets(int count)
{
    const std::string array    = propertyArrayOctets(count);
    const std::string elements = array.substr(4, array.size() - 8);
    const std::string end(2, '\0');
    return fromHex("30 80 80 03 61 70 70 81 01 73 82 01 07 A3 80 A0 80 A5 80"
                   " 80 01 63 A1 80") +
           elements + end + end + end + end + end;
}

// Returns the octets of 'hex' 'times' times over.
std::string repeated(const char *hex, int times)
{
    const std::string once = fromHex(hex);
    std::string octets;
    for (int i = 0; i < times; ++i) {
        octets += once;
    }
    return octets;
}

// A memory stream buffer that reports its position and seeks forward, but
// refuses every seek back.
class ForwardOnlyInStreamBuf : public pimsb::FixedMemInStreamBuf {
  public:
    using pimsb::FixedMemInStreamBuf::FixedMemInStreamBuf;

  protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which) override
    {
        const off_type here = gptr() - eback();
        const off_type target = direction == std::ios_base::beg   ? offset
                                : direction == std::ios_base::cur ? here + offset
                                                                  : (egptr() - eback()) + offset;
        if (target < here) {
            return pos_type(off_type(-1));
        }
        return pimsb::FixedMemInStreamBuf::seekoff(offset, direction, which);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override
    {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }
};

// Decodes 'octets' into 'value', counting the heap calls of the decode alone.
template <class T>
long decodeCounted(const std::string &octets, T *value, int *result)
{
    pimsb::FixedMemInStreamBuf in(octets.data(), octets.size());
    wynber::BerDecoder decoder;
    HeapCalls calls;
    *result = decoder.decode(&in, value);
    return calls.count();
}

TEST(QevremotecontrollerDecodeHeapTest, OneCallPerOwnedValueAndOneForTheArray)
{
    struct Case {
        int properties;
        long heapCalls;  // the values' blocks, and the array's one block
    };
    const Case cases[] = {{0, 0}, {1, 2}, {8, 9}, {64, 65}, {512, 513}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.properties);
        const std::string octets = propertyArrayOctets(c.properties);
        PropertyArray array;
        int result = -1;
        EXPECT_EQ(c.heapCalls, decodeCounted(octets, &array, &result));
        ASSERT_EQ(0, result);
        ASSERT_EQ(static_cast<std::size_t>(c.properties), array.values().size());
        EXPECT_EQ(static_cast<std::size_t>(c.properties), array.values().capacity());
        if (c.properties > 1) {
            EXPECT_EQ("prop0001", array.values()[1].name());
            EXPECT_EQ("value", array.values()[1].value().theString());
        }
    }
}

TEST(QevremotecontrollerDecodeHeapTest, NoCallForAValueInACallersArena)
{
    static char arena[1 << 18];
    for (int properties : {0, 8, 64, 512}) {
        SCOPED_TRACE(properties);
        const std::string octets = propertyEventOctets(properties);
        pimma::BufferedSequentialAllocator allocator(arena, sizeof arena, nullptr);
        Event event(&allocator);
        int result = -1;
        EXPECT_EQ(0, decodeCounted(octets, &event, &result));
        ASSERT_EQ(0, result);
        ASSERT_EQ(Response::SELECTION_ID_COMPONENT_PROPERTY, event.response().selectionId());
        EXPECT_EQ(static_cast<std::size_t>(properties),
                  event.response().componentProperty().property().size());
        EXPECT_EQ("app", event.appId());
        EXPECT_EQ(7, event.correlationId());
    }
}

TEST(QevremotecontrollerDecodeHeapTest, OwnedValuesMoveWithoutTheHeap)
{
    static_assert(std::is_nothrow_move_constructible<schemacommon::Owned<VariantType>>::value,
                  "an owned value moves without throwing");
    static_assert(std::is_nothrow_move_constructible<Property>::value,
                  "a property moves without throwing");

    Property source;
    source.name() = "n";
    source.value().selectTheInt() = 5;
    long moveCalls = 0;
    {
        HeapCalls calls;
        Property target(std::move(source));
        moveCalls = calls.count();
        EXPECT_EQ(5, target.value().theInt());
    }
    EXPECT_EQ(0, moveCalls);

    // The source reads as a default value until it is used again; its first
    // modifying use takes one block.
    const Property &readOnly = source;
    EXPECT_EQ(VariantType::SELECTION_ID_UNDEFINED, readOnly.value().selectionId());
    HeapCalls reuse;
    source.value().selectTheInt() = 6;
    EXPECT_EQ(1, reuse.count());
    EXPECT_EQ(6, source.value().theInt());

    // Growing an array of properties moves them: one call for the new block.
    schemacommon::Array<Property> properties;
    fill(properties, 8);
    properties.shrink_to_fit();
    HeapCalls growth;
    properties.emplace_back();
    EXPECT_EQ(2, growth.count());  // the larger block, the new element's value
    EXPECT_EQ("prop0007", properties[7].name());
    EXPECT_EQ("value", properties[7].value().theString());
}

TEST(QevremotecontrollerDecodeHeapTest, EmptyOwnedValuesCopyAssignAndReset)
{
    Property moved;
    moved.value().selectTheInt() = 3;
    Property keeper(std::move(moved));

    Property copy(moved);  // a copy of an empty value is empty and costs nothing
    EXPECT_EQ(VariantType::SELECTION_ID_UNDEFINED,
              static_cast<const Property &>(copy).value().selectionId());

    Property assigned;
    assigned.value().selectTheInt() = 9;
    assigned = moved;  // assigning an empty value makes the default
    EXPECT_EQ(VariantType::SELECTION_ID_UNDEFINED, assigned.value().selectionId());

    moved.reset();  // an empty value stays empty
    EXPECT_EQ(VariantType::SELECTION_ID_UNDEFINED,
              static_cast<const Property &>(moved).value().selectionId());
    moved = keeper;
    EXPECT_EQ(3, moved.value().theInt());
    EXPECT_EQ(3, keeper.value().theInt());
}

TEST(QevremotecontrollerDecodeHeapTest, RoomFollowsTheElementsPresentNotThePeersWord)
{
    struct Case {
        const char *what;
        std::string octets;
        int result;
    };
    // Each array claims far more than it holds, or holds more than allowed,
    // or holds elements that the decode refuses; none may make the decode
    // ask for a large block.
    const Case cases[] = {
        {"array length beyond the octets", fromHex("30 80 A0 84 7F FF FF F0 30 80 00 00 00 00"),
         -1},
        {"element length beyond the octets",
         fromHex("30 80 A0 80 30 84 7F FF FF F0 00 00 00 00"), -1},
        {"indefinite primitive element", fromHex("30 80 A0 80 04 80 00 00 00 00 00 00"), -1},
        {"unfinished indefinite element", fromHex("30 80 A0 80 30 80 30 80"), -1},
        {"two elements", fromHex("30 80 A0 80 30 00 30 00 00 00 00 00"), 0},
        {"elements of another tag",
         fromHex("30 80 A0 80") + repeated("04 00", 4096) + fromHex("00 00 00 00"), -1},
        {"primitive elements of the sequence tag",
         fromHex("30 80 A0 80") + repeated("10 00", 4096) + fromHex("00 00 00 00"), -1},
        {"elements of another class",
         fromHex("30 80 A0 80") + repeated("B0 00", 4096) + fromHex("00 00 00 00"), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string &octets = c.octets;
        PropertyArray array;
        int result = 0;
        decodeCounted(octets, &array, &result);
        EXPECT_EQ(c.result == 0, result == 0);
        EXPECT_LT(HeapCalls::largestRequest(), 1024u);
    }

    // Within the options' maximum sequence size: room for no more than it.
    wynber::BerDecoderOptions options;
    options.MaxSequenceSize = 4;
    const std::string octets = propertyArrayOctets(64);
    PropertyArray array;
    pimsb::FixedMemInStreamBuf in(octets.data(), octets.size());
    wynber::BerDecoder decoder(&options);
    HeapCalls calls;
    EXPECT_NE(0, decoder.decode(&in, &array));
    EXPECT_LE(array.values().capacity(), 4u);
}

TEST(QevremotecontrollerDecodeHeapTest, ElementsAtTheDepthLimitStillGetTheirRoom)
{
    struct Case {
        const char *what;
        int maxDepth;  // the elements lie at depth 3
        const char *hex;
        std::size_t elements;
    };
    const Case cases[] = {
        {"definite elements", 3, "30 80 A0 80 30 00 30 00 30 00 00 00 00 00", 3},
        {"empty indefinite elements", 3,
         "30 80 A0 80 30 80 00 00 30 80 00 00 30 80 00 00 00 00 00 00", 3},
        {"empty indefinite elements below the limit", 4,
         "30 80 A0 80 30 80 00 00 30 80 00 00 30 80 00 00 00 00 00 00", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        wynber::BerDecoderOptions options;
        options.MaxDepth = c.maxDepth;
        const std::string octets = fromHex(c.hex);
        pimsb::FixedMemInStreamBuf in(octets.data(), octets.size());
        wynber::BerDecoder decoder(&options);
        PropertyArray array;
        ASSERT_EQ(0, decoder.decode(&in, &array));
        EXPECT_EQ(c.elements, array.values().size());
        EXPECT_EQ(c.elements, array.values().capacity()) << "room for exactly the elements";
    }
}

TEST(QevremotecontrollerDecodeHeapTest, ABufferThatCannotSeekBackKeepsEveryElement)
{
    struct Case {
        const char *what;
        std::string octets;
        std::size_t elements;
    };
    const Case cases[] = {
        {"indefinite lengths", propertyArrayOctets(3), 3},
        {"octets after the root", propertyArrayOctets(3) + fromHex("00 00"), 3},
        {"definite lengths", fromHex("30 0A A0 08 30 02 80 00 30 02 80 00"), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ForwardOnlyInStreamBuf in(c.octets.data(), c.octets.size());
        wynber::BerDecoder decoder;
        PropertyArray array;
        EXPECT_EQ(0, decoder.decode(&in, &array));
        EXPECT_EQ(c.elements, array.values().size());
        if (c.elements == 3 && array.values().size() == 3) {
            EXPECT_EQ("prop0002", array.values()[2].name());
            EXPECT_EQ(2, array.values()[2].value().theInt());
        }
    }
}

}  // close unnamed namespace
