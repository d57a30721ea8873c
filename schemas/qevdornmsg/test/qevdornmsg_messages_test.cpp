// qevdornmsg_messages_test.cpp                                       -*-C++-*-
// The envelope: defaults, a payload of any bytes, reset, copies.
#include <qevdornmsg_messages.h>

#include <schemacommon_testallocator.h>
#include <schemacommon_valuewalk.h>

#include <gtest/gtest.h>

#include <string>

using namespace VantrelLP;
using namespace VantrelLP::qevdornmsg;
using schemacommon::CountingAllocator;

namespace {

TEST(Envelope, NewEnvelopeIsEmpty)
{
    Envelope envelope;
    EXPECT_TRUE(envelope.payload().empty());
    EXPECT_EQ("", envelope.appId());
    EXPECT_EQ("", envelope.sessionId());
    EXPECT_EQ("", envelope.payloadSchemaName());
    EXPECT_EQ(0, envelope.correlationId());
    EXPECT_EQ(0, envelope.payloadSchemaVersion());
    EXPECT_EQ(0, envelope.payloadMsgType());
    // Index 6 is the payload, the same number as its tag on the wire.
    EXPECT_EQ(schemacommon::FormattingMode::e_HEX, Envelope::memberInfo(6)->formattingMode);
}

TEST(Envelope, KeepsEveryByteOfThePayloadInItsAllocator)
{
    // Two allocators make it visible whether a copy keeps its memory apart from its source.
    CountingAllocator allocator;
    CountingAllocator other;
    {
        Envelope envelope(&allocator);
        // 512 pushes store each byte value twice, 0 and the values above 127 included.
        for (int i = 0; i < 512; ++i) {
            envelope.payload().push_back(static_cast<char>(i));
        }
        envelope.payloadSchemaName() = "qev_remote_controller";
        EXPECT_GT(allocator.blocksInUse(), 0u);

        Envelope copy(envelope, &other);
        ASSERT_EQ(512u, copy.payload().size());
        for (int i = 0; i < 512; ++i) {
            // The same cast on both sides makes the comparison independent of whether char is
            // signed.
            EXPECT_EQ(static_cast<char>(i), copy.payload()[static_cast<std::size_t>(i)]);
        }
        // Resetting the source after the copy shows that the two share no payload storage.
        envelope.reset();
        EXPECT_TRUE(envelope.payload().empty());
        EXPECT_EQ("", envelope.payloadSchemaName());
        EXPECT_EQ(512u, copy.payload().size());
    }
    // Checked after the inner scope has destroyed both envelopes, because reset alone need not
    // return every block.
    EXPECT_EQ(0u, allocator.blocksInUse());
    EXPECT_EQ(0u, other.blocksInUse());
}

}  // close unnamed namespace
