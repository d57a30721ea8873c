// qevremotecontroller_messages_test.cpp                              -*-C++-*-
// The value model on the remote-controller types: defaults, selection rules,
// owned values and their memory, deep copies.
#include <qevremotecontroller_messages.h>

#include <schemacommon_testallocator.h>
#include <schemacommon_valuewalk.h>

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>

using namespace VantrelLP;
using namespace VantrelLP::qevremotecontroller;
using schemacommon::CountingAllocator;
using schemacommon::test::printed;

namespace {

// Every default allocation of this executable goes here, so a test can see
// that a value built with an explicit allocator never reaches the default.
CountingAllocator gDefault;
// The exchange succeeds only while no default has been requested, so this is false if something
// else asked for one first. It runs during static initialization, before main starts the tests,
// and SetUp refuses to run a test when it is false.
const bool gDefaultInstalled = [] {
    qorma::Allocator *none = nullptr;
    return qorma::gRequestedDefaultAllocator.compare_exchange_strong(none, &gDefault);
}();

// Gives each test its own counting allocator and checks the books afterwards: every block
// returned, no block freed through the wrong allocator, and no new allocation from the default.
// Values built on d_allocator must be locals of the test body, so that they are destroyed before
// TearDown counts.
class RemoteControllerTest : public ::testing::Test {
  protected:
    CountingAllocator d_allocator;
    // Snapshot of gDefault's running total, which is shared by all tests and never starts again
    // from zero. A test that uses the default on purpose must take the snapshot again before it
    // ends.
    std::uint64_t d_defaultAllocations = 0;

    void SetUp() override
    {
        ASSERT_TRUE(gDefaultInstalled);
        ASSERT_EQ(&gDefault, qorma::processDefaultAllocator());
        d_defaultAllocations = gDefault.allocations();
    }

    void TearDown() override
    {
        EXPECT_EQ(0u, d_allocator.blocksInUse());
        EXPECT_EQ(0u, d_allocator.foreignFrees());
        EXPECT_EQ(d_defaultAllocations, gDefault.allocations()) << "the default was used";
    }
};

// Builds a VariantType nested 'depth' levels deep, alternating variant and
// property arrays, with strings long enough to allocate on every level.
void nest(VariantType &value, int depth)
{
    // The recursion ends in a string, so depth 0 has no array at all. Depth 3 gives a variant
    // array, holding a property array, holding a variant array, holding the string.
    if (depth == 0) {
        value.selectTheString("a string far too long for any short-string buffer");
        return;
    }
    if (depth % 2) {
        schemacommon::Array<VariantType> &values = value.selectTheVariantArray().values();
        values.resize(2);
        nest(values[0], depth - 1);
        values[1].selectTheIntArray().values() = {1, 2, 3};
    }
    else {
        schemacommon::Array<Property> &values = value.selectThePropertyArray().values();
        // Only element 0 is filled; element 1 keeps its default, so copies and prints also meet an
        // undefined value beside a nested one.
        values.resize(2);
        values[0].name() = "a property name that allocates";
        nest(values[0].value(), depth - 1);
    }
}

TEST_F(RemoteControllerTest, NewOperationAndEventHoldTheDefaults)
{
    Operation op(&d_allocator);
    EXPECT_EQ("", op.appId());
    EXPECT_EQ("", op.sessionId());
    EXPECT_EQ(0, op.correlationId());
    EXPECT_EQ(Request::SELECTION_ID_UNDEFINED, op.request().selectionId());
    EXPECT_TRUE(op.schemaVersion().isNull());
    EXPECT_EQ(&d_allocator, op.allocator());
    EXPECT_EQ(&d_allocator, op.request().allocator());

    Event event(&d_allocator);
    EXPECT_EQ(-1, event.response().selectionId());
}

TEST_F(RemoteControllerTest, ReselectingResetsTheValueInPlace)
{
    Request request(&d_allocator);
    Register &first = request.selectRegister();
    first.clientVersion().makeValue().major() = 2;
    Register &again = request.selectRegister();
    // The same address shows that the object was reused, so a reference taken before the second
    // select stays usable, though its contents are back to defaults.
    EXPECT_EQ(&first, &again);
    EXPECT_TRUE(again.clientVersion().isNull());
    EXPECT_EQ(Request::SELECTION_ID_REGISTER, request.selectionId());

    VariantType variant(&d_allocator);
    variant.selectTheDateTime() = schemacommon::test::sampleDatetime();
    EXPECT_EQ(pimt::DatetimeWithOffset(), variant.selectTheDateTime());

    PropertyArray &properties = variant.selectThePropertyArray();
    // The depth must be even: nest then selects the property array again at the top level, which
    // keeps the reference above valid. An odd depth would switch to a variant array and leave it
    // dangling.
    nest(variant, 4);
    ASSERT_EQ(&properties, &variant.thePropertyArray());
    EXPECT_EQ(&properties, &variant.selectThePropertyArray());
    EXPECT_TRUE(properties.values().empty());
}

TEST_F(RemoteControllerTest, SwitchingANestedValueToAnIntFreesEveryLevel)
{
    for (int depth : {1, 2, 5, 8}) {
        VariantType variant(&d_allocator);
        nest(variant, depth);
        // A loose lower bound that shows the nesting really allocated; without it the zero count
        // below could pass for a value that never took a block. Depth 1 already needs the array's
        // buffer, the long string and the int array's buffer.
        EXPECT_GT(d_allocator.blocksInUse(), static_cast<std::size_t>(depth)) << depth;
        variant.selectTheInt() = 3;
        // The variant is still alive here, so the blocks were released by the change of selection
        // and not by its destructor.
        EXPECT_EQ(0u, d_allocator.blocksInUse()) << depth;
    }
    {
        Property property(&d_allocator);
        nest(property.value(), 6);
        property.reset();
        EXPECT_EQ(1u, d_allocator.blocksInUse());  // the owned VariantType itself
        EXPECT_EQ(-1, property.value().selectionId());
    }
    EXPECT_EQ(0u, d_allocator.blocksInUse());
}

TEST_F(RemoteControllerTest, PropertyCopiesAreDeepWithTheirOwnAllocator)
{
    CountingAllocator other;
    {
        schemacommon::Array<Property> source(&d_allocator);
        source.resize(3);
        nest(source[1].value(), 5);
        const std::string text = printed(source[1]);

        // The source lives on d_allocator and the copy on another one, so a block shared between
        // them or returned to the wrong side shows up in the counts.
        schemacommon::Array<Property> copy(source, &other);
        EXPECT_EQ(text, printed(copy[1]));
        EXPECT_EQ(&other, copy[1].allocator());
        EXPECT_EQ(&other, copy[1].value().allocator());

        source.resize(5);  // reallocation copies or moves elements in place
        EXPECT_EQ(text, printed(source[1]));
        source.clear();
        EXPECT_EQ(1u, d_allocator.blocksInUse());  // the cleared array keeps its buffer
        EXPECT_EQ(text, printed(copy[1]));

        Property moved(std::move(copy[1]));
        EXPECT_EQ(text, printed(moved));
        EXPECT_EQ(-1, copy[1].value().selectionId());  // a valid, undefined value is left
    }
    // Checked after the inner scope closes, because both the copied array and the moved property
    // hold blocks from this allocator until then.
    EXPECT_EQ(0u, other.blocksInUse());
    EXPECT_EQ(0u, other.foreignFrees());
}

TEST_F(RemoteControllerTest, FailedAllocationReleasesWhatWasBuilt)
{
    VariantType source(&d_allocator);
    nest(source, 6);
    const std::string text = printed(source);
    CountingAllocator failing;
    bool completed = false;
    // Raises the allowance by one each round, so the copy is made to fail at every allocation it
    // performs, in turn, until it has enough. Only the copy ends the loop; the Operation part just
    // runs at the same limits and need not complete.
    for (long limit = 0; !completed; ++limit) {
        failing.failAfter(limit);
        try {
            VariantType copy(source, &failing);
            // Reached only when the constructor did not throw.
            completed = true;
            EXPECT_EQ(text, printed(copy));
        }
        catch (const std::bad_alloc &) {
        }
        EXPECT_EQ(0u, failing.blocksInUse()) << "after " << limit << " allocations";
        // The copy above used up some or all of the allowance, so it is set again to start the
        // second part from the same limit.
        failing.failAfter(limit);
        try {
            Operation op(&failing);
            op.appId() = "an application id long enough to allocate";
            {
                schemacommon::Array<Property> &props =
                    op.request().selectRunFunctionInPanel().applicationProperties();
                props.resize(3);
                // Assigns between allocators: the source's blocks belong to d_allocator, while the
                // new ones must come from the failing one. By now the operation already holds a
                // string and an array, which a failure here must release.
                props[2].value() = source;
            }
        }
        catch (const std::bad_alloc &) {
        }
        EXPECT_EQ(0u, failing.blocksInUse()) << "after " << limit << " allocations";
    }
    EXPECT_EQ(0u, failing.foreignFrees());
}

TEST_F(RemoteControllerTest, SelectByIdFailsForUnknownIdsAndResetsForMinusOne)
{
    Response response(&d_allocator);
    response.selectFailure().code() = 4;
    // A refused id must leave both the selection and its value untouched, which the next two
    // checks confirm.
    EXPECT_EQ(-1, response.selectById(99));
    EXPECT_EQ(Response::SELECTION_ID_FAILURE, response.selectionId());
    EXPECT_EQ(4, response.failure().code());
    EXPECT_EQ(0, response.selectById(-1));
    EXPECT_EQ(-1, response.selectionId());
    EXPECT_EQ(0, response.selectById(Response::SELECTION_ID_GET_ALL_GROUPS));
    EXPECT_TRUE(response.getAllGroups().group().empty());
}

TEST_F(RemoteControllerTest, InfoTablesNameTheMembers)
{
    EXPECT_EQ(nullptr, Operation::memberInfo(5));
    const schemacommon::MemberInfo *first = Operation::memberInfo(0);
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ("appId", first->name);
    // The length leaves out the terminating null.
    EXPECT_EQ(5, first->nameLength);
    EXPECT_STREQ("register", Request::selectionInfo(12)->name);
    EXPECT_EQ(2, Version::memberInfo(2)->id);
    EXPECT_STREQ("build", Version::memberInfo(2)->name);
    EXPECT_STREQ("Operation", Operation::k_TYPE_NAME);
}

TEST_F(RemoteControllerTest, SecurityRecordTakesTextAndCopiesWithAnAllocator)
{
    SecurityRecord record(&d_allocator);
    record.selectParseKey("IBM US Equity, a key long enough to allocate");
    EXPECT_EQ("IBM US Equity, a key long enough to allocate", record.parseKey());
    // The view points into the string being replaced, so the new text must be taken before the old
    // is overwritten or freed. Dropping four characters removes "IBM " and leaves the rest.
    record.selectParseKey(std::string_view(record.parseKey()).substr(4));  // its own text
    EXPECT_EQ("US Equity, a key long enough to allocate", record.parseKey());

    CountingAllocator other;
    {
        SecurityRecord copy(record, &other);
        EXPECT_EQ(record.parseKey(), copy.parseKey());
        EXPECT_GT(other.blocksInUse(), 0u);
        record.reset();
        EXPECT_EQ("US Equity, a key long enough to allocate", copy.parseKey());
    }
    EXPECT_EQ(0u, other.blocksInUse());
}

TEST_F(RemoteControllerTest, ValueWithoutAllocatorBehavesTheSameOnTheDefault)
{
    const std::uint64_t before = gDefault.allocations();
    std::string withDefault;
    {
        VariantType variant;
        nest(variant, 3);
        withDefault = printed(variant);
        EXPECT_EQ(&gDefault, variant.allocator());
    }
    EXPECT_GT(gDefault.allocations(), before);
    // The variant's scope has closed, so everything it took from the default must be back.
    EXPECT_EQ(0u, gDefault.blocksInUse());
    // Accepts the deliberate use of the default so that TearDown does not report it. The explicit
    // value below comes after this line and is therefore still held to using its own allocator
    // only.
    d_defaultAllocations = gDefault.allocations();

    VariantType explicitOne(&d_allocator);
    nest(explicitOne, 3);
    EXPECT_EQ(withDefault, printed(explicitOne));
}

}  // close unnamed namespace
