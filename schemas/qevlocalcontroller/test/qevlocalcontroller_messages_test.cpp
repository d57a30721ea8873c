// qevlocalcontroller_messages_test.cpp                               -*-C++-*-
// The local-controller types: int-only payloads without an allocator,
// selections that share a payload type, and the received response choice.
#include <qevlocalcontroller_messages.h>

#include <schemacommon_testallocator.h>
#include <schemacommon_valuewalk.h>

#include <gtest/gtest.h>

#include <type_traits>

using namespace VantrelLP;
using namespace VantrelLP::qevlocalcontroller;
using schemacommon::CountingAllocator;

namespace {

// Checked at compile time: giving one of these int-only types a member that needs an allocator
// stops the build here.
static_assert(!schemacommon::UsesAllocator<Request>::value, "ints only: no allocator");
static_assert(!schemacommon::UsesAllocator<ReparentComponent>::value, "ints only");
static_assert(!schemacommon::UsesAllocator<AcidToHwndMapping>::value, "ints only");
static_assert(schemacommon::UsesAllocator<Operation>::value, "holds strings");
// One selection that uses an allocator is enough to make the whole choice use one.
static_assert(schemacommon::UsesAllocator<Response>::value, "holds the failure texts");

TEST(LocalController, NewOperationIsUndefinedAndSettersLeaveZeros)
{
    Operation op;
    EXPECT_EQ(-1, op.request().selectionId());
    EXPECT_EQ(0, op.correlationId());

    // Selecting returns a reference to the new payload, whose members start at zero.
    ReparentComponent &reparent = op.request().selectReparentComponent();
    EXPECT_EQ(0, reparent.acid());
    EXPECT_EQ(0, reparent.hWndParent());
    EXPECT_EQ(0, reparent.frameType());

    // The 9 is there to be lost: both selections use MapAcidToHwnd, so a stale value would show
    // through if the second reused the first's payload.
    op.request().selectMapAcidToHwnd().acid() = 9;
    MapAcidToHwnd &second = op.request().selectMapAcidToHwnd2();
    EXPECT_EQ(Request::SELECTION_ID_MAP_ACID_TO_HWND2, op.request().selectionId());
    EXPECT_EQ(0, second.acid());
    EXPECT_STREQ("notifyExternalResize", Request::selectionInfo(4)->name);
}

TEST(LocalController, ResponseSelectByIdKeepsItsSelectionOnAnUnknownId)
{
    CountingAllocator allocator;
    {
        Response response(&allocator);
        // The text is long so that it needs a block from the allocator rather than fitting inside
        // the string.
        response.selectFailure().message().makeValue() = "a failure text that allocates memory";
        // Response ids run from 0 to 3. An unknown id returns -1 and leaves the failure and its
        // text as they were.
        EXPECT_EQ(-1, response.selectById(4));
        EXPECT_EQ(Response::SELECTION_ID_FAILURE, response.selectionId());
        EXPECT_EQ("a failure text that allocates memory", response.failure().message().value());

        EXPECT_EQ(0, response.selectById(3));
        EXPECT_EQ(0, response.getUUID());
        // The response is still alive, so this shows that changing the selection destroys the
        // failure and returns its memory at once.
        EXPECT_EQ(0u, allocator.blocksInUse());
    }
}

TEST(LocalController, EventResetEmptiesTextsAndLeavesTheResponseUndefined)
{
    CountingAllocator allocator;
    Event event(&allocator);
    event.appId()         = "an application id long enough to allocate";
    event.sessionId()     = "s";
    event.correlationId() = 3;
    // Selects and fills a response first, so that the reset has a selection to clear.
    event.response().selectAcidToHwndMapping().hwnd() = 0x1234;
    event.reset();
    EXPECT_EQ("", event.appId());
    EXPECT_EQ("", event.sessionId());
    EXPECT_EQ(0, event.correlationId());
    EXPECT_EQ(-1, event.response().selectionId());
}

}  // close unnamed namespace
