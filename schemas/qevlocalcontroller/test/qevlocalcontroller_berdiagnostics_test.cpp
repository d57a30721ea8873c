// qevlocalcontroller_berdiagnostics_test.cpp                         -*-C++-*-
//
// The lines that an encode of a local-controller operation leaves when its
// output refuses an octet part-way: innermost first, each enclosing element
// adding its own, with the depth of the element's contents (the root's
// members at depth 2, the root itself at depth 1).

#include <qevlocalcontroller_messages.h>
#include <schemacommon_bercodec.h>

#include <schemacommon_bertesthelpers.h>

#include <pimsb_fixedmemoutstreambuf.h>
#include <pimsb_memoutstreambuf.h>

#include <gtest/gtest.h>

namespace {

using namespace VantrelLP;
using namespace VantrelLP::qevlocalcontroller;

TEST(QevlocalcontrollerBerDiagnosticsTest, FailedWriteNamesEveryEnclosingElement)
{
    Operation operation;
    operation.request().selectSetFrameType().acid() = 5;
    // 30 80 80 00 81 00 82 01 00 A3 80 A0 80 A1 80 80 | 01 05: the buffer
    // ends inside the acid member
    char room[16];
    pimsb::FixedMemOutStreamBuf buffer(room, sizeof room);
    wynber::BerEncoder encoder(nullptr);
    EXPECT_NE(encoder.encode(&buffer, operation), 0);
    EXPECT_EQ(schemacommon::bertest::textOf(encoder.diagnosticText()),
              "ERROR: depth=4 tag=(CTX-0) name=acid\n"
              "ERROR: depth=3 tag=(CTX-1) name=setFrameType\n"
              "ERROR: depth=2 tag=(CTX-3) name=request\n"
              "ERROR: depth=1 tag=(UNV-SEQUENCE)\n");

    // the next encode starts afresh
    pimsb::MemOutStreamBuf enough;
    EXPECT_EQ(encoder.encode(&enough, operation), 0);
    EXPECT_EQ(schemacommon::bertest::textOf(encoder.diagnosticText()), "");
}

}  // close unnamed namespace
