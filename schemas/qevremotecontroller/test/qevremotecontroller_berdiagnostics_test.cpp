// qevremotecontroller_berdiagnostics_test.cpp                        -*-C++-*-
//
// The lines that a failed encode of a remote-controller operation leaves in
// the encoder's diagnostic text: innermost first, each enclosing element
// adding its own, with the depth of the element's contents (the root's
// members at depth 2, the root itself at depth 1).

#include <qevremotecontroller_messages.h>
#include <schemacommon_bercodec.h>

#include <schemacommon_bertesthelpers.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace VantrelLP;
using namespace VantrelLP::qevremotecontroller;
using schemacommon::bertest::encode;
using schemacommon::bertest::toHex;

TEST(QevremotecontrollerBerDiagnosticsTest, UnselectedChoiceRefusedByOption)
{
    wynber::BerEncoderOptions options;
    options.DisableUnselectedChoiceEncoding = true;
    Operation operation;
    schemacommon::bertest::Encoded encoded = encode(operation, &options);
    EXPECT_NE(encoded.result, 0);
    EXPECT_EQ(encoded.diagnostics,
              "ERROR: depth=2 tag=(CTX-3)\n"
              "ERROR: depth=2 tag=(CTX-3) name=request\n"
              "ERROR: depth=1 tag=(UNV-SEQUENCE)\n");
    // the members before the request went out; nothing after it
    EXPECT_EQ(toHex(encoded.octets), "30 80 80 00 81 00 82 01 00");
}

TEST(QevremotecontrollerBerDiagnosticsTest, FailingArrayElementNamesItsIndex)
{
    // a date-time with an offset of a whole day is refused
    Operation operation;
    auto &properties = operation.request().selectRunFunctionInPanel().applicationProperties();
    properties.emplace_back();
    properties.emplace_back();
    properties.back().value().selectTheDateTime().setOffset(1440);
    schemacommon::bertest::Encoded encoded = encode(operation);
    EXPECT_NE(encoded.result, 0);
    EXPECT_EQ(encoded.diagnostics,
              "ERROR: depth=7 tag=(CTX-3) name=theDateTime\n"
              "ERROR: depth=6 tag=(CTX-1) name=value\n"
              "ERROR: depth=5 tag=(UNV-SEQUENCE)\n"
              "ERROR: depth=5 tag=(CTX-4)[1]\n"
              "ERROR: depth=4 tag=(CTX-4) name=applicationProperties\n"
              "ERROR: depth=3 tag=(CTX-0) name=runFunctionInPanel\n"
              "ERROR: depth=2 tag=(CTX-3) name=request\n"
              "ERROR: depth=1 tag=(UNV-SEQUENCE)\n");
}

}  // close unnamed namespace
