// schemacommon_alltypes_test.cpp                                     -*-C++-*-
// One generic test over every message type of the three schemas: the info
// tables, defaults and reset, selection by unknown ids, deep copies and moves.
#include <qevdornmsg_typelist.h>
#include <qevlocalcontroller_typelist.h>
#include <qevremotecontroller_typelist.h>

#include <schemacommon_testallocator.h>
#include <schemacommon_valuewalk.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>

using namespace VantrelLP;
using namespace VantrelLP::schemacommon;
using schemacommon::test::fillValue;
using schemacommon::test::isDefaultValue;
using schemacommon::test::printed;

namespace {

using Every = ConcatTypeLists<qevremotecontroller::AllTypes, qevlocalcontroller::AllTypes,
                              qevdornmsg::AllTypes>::Type;

// Turns a TypeList into the ::testing::Types list that TYPED_TEST_SUITE takes. The general
// template is declared without a body, so an argument that is not a TypeList stops the
// compilation.
template <class List>
struct ToGTest;
template <class... Ts>
struct ToGTest<TypeList<Ts...>> {
    using Type = ::testing::Types<Ts...>;
};

// Names each instance of the suite for gtest, which passes the position of the type in the list.
// The position keeps names distinct even if two schemas have a type of the same name: the first
// ends in _0, the next in _1.
struct TypeNames {
    template <class T>
    static std::string GetName(int index)
    {
        return std::string(T::k_TYPE_NAME) + "_" + std::to_string(index);
    }
};

// A choice and a sequence name their tables differently. The branch not taken by if constexpr is
// not instantiated, so T needs only one of the two. Returning a reference keeps the addresses of
// the entries, which the lookup test compares.
template <class T>
const auto &infoTable()
{
    if constexpr (isChoice<T>()) {
        return T::k_SELECTION_INFO;
    }
    else {
        return T::k_MEMBER_INFO;
    }
}

template <class T>
const MemberInfo *lookUp(int id)
{
    if constexpr (isChoice<T>()) {
        return T::selectionInfo(id);
    }
    else {
        return T::memberInfo(id);
    }
}

// The argument serves only to deduce Ts. The leading 0 keeps the fold valid for an empty list, and
// a type without members adds 0.
template <class... Ts>
int countMembers(TypeList<Ts...>)
{
    return (0 + ... + static_cast<int>(infoTable<Ts>().size()));
}

template <class T>
T makeWith(qorma::Allocator *allocator)
{
    return makeDefault<T>(allocator);
}

template <class T>
class AllTypesTest : public ::testing::Test {
  protected:
    CountingAllocator d_allocator;
    CountingAllocator d_other;

    // Runs after the test body has returned and its local values are destroyed, so a block still
    // in use here was leaked. A value held as a fixture member would still own its blocks at this
    // point and fail the check.
    void TearDown() override
    {
        EXPECT_EQ(0u, d_allocator.blocksInUse());
        EXPECT_EQ(0u, d_other.blocksInUse());
        EXPECT_EQ(0u, d_allocator.foreignFrees());
        EXPECT_EQ(0u, d_other.foreignFrees());
    }
};

TYPED_TEST_SUITE(AllTypesTest, ToGTest<Every>::Type, TypeNames);

TYPED_TEST(AllTypesTest, InfoTableListsIdsInOrderWithNamesAndNoAnnotation)
{
    const auto &table = infoTable<TypeParam>();
    ASSERT_GT(std::strlen(TypeParam::k_TYPE_NAME), 0u);
    // Position and id must agree: visitEach pairs members with entries by position, while the
    // printing code indexes its name table by id.
    for (std::size_t i = 0; i < table.size(); ++i) {
        const MemberInfo &info = table[i];
        EXPECT_EQ(static_cast<int>(i), info.id);
        // ASSERT, because strlen must not be given a null pointer.
        ASSERT_NE(nullptr, info.name);
        EXPECT_EQ(static_cast<int>(std::strlen(info.name)), info.nameLength) << info.name;
        ASSERT_NE(nullptr, info.annotation);
        EXPECT_STREQ("", info.annotation);
        // Compares addresses: the lookup must return the table's own entry, not an equal one
        // elsewhere.
        EXPECT_EQ(&info, lookUp<TypeParam>(info.id));
    }
    // The first id past the end. For a type without members this is 0, so there even 0 must be
    // unknown.
    const int n = static_cast<int>(table.size());
    EXPECT_EQ(nullptr, lookUp<TypeParam>(n));
    EXPECT_EQ(nullptr, lookUp<TypeParam>(-1));
    EXPECT_EQ(nullptr, lookUp<TypeParam>(INT_MAX));
}

TYPED_TEST(AllTypesTest, FormattingModeFollowsTheMemberKind)
{
    TypeParam value = makeWith<TypeParam>(&this->d_allocator);
    int visited     = 0;
    auto check      = [&visited](const auto &member, const MemberInfo &info) {
        using Kind = std::remove_cv_t<std::remove_reference_t<decltype(member)>>;
        EXPECT_EQ(test::expectedFormattingMode<Kind>(), info.formattingMode) << info.name;
        ++visited;
        return 0;
    };
    if constexpr (isChoice<TypeParam>()) {
        // visitSelection reaches only the current selection, so each id is selected before the
        // visit. The final count shows that the visitor really ran once per selection.
        for (int id = 0; id < TypeParam::k_SELECTION_COUNT; ++id) {
            ASSERT_EQ(0, value.selectById(id));
            EXPECT_EQ(0, value.visitSelection(check));
        }
        EXPECT_EQ(TypeParam::k_SELECTION_COUNT, visited);
    }
    else {
        EXPECT_EQ(0, value.visitMembers(check));
        EXPECT_EQ(TypeParam::k_MEMBER_COUNT, visited);
    }
}

TYPED_TEST(AllTypesTest, ResetGivesTheDefaults)
{
    TypeParam value = makeWith<TypeParam>(&this->d_allocator);
    EXPECT_TRUE(isDefaultValue(value));
    const std::string fresh = printed(value);

    fillValue(value, 0);
    // Filling a type without members cannot change it, so the two inequalities hold only where
    // there is something to fill.
    if (infoTable<TypeParam>().size() > 0) {
        EXPECT_FALSE(isDefaultValue(value));
        EXPECT_NE(fresh, printed(value));
    }
    value.reset();
    EXPECT_TRUE(isDefaultValue(value));
    EXPECT_EQ(fresh, printed(value));
}

TYPED_TEST(AllTypesTest, UnknownIdsChangeNothing)
{
    TypeParam value = makeWith<TypeParam>(&this->d_allocator);
    fillValue(value, 0);
    const std::string before = printed(value);
    auto never               = [](const auto &, const MemberInfo &) {
        ADD_FAILURE() << "visited";
        return 0;
    };
    if constexpr (isChoice<TypeParam>()) {
        const int selection = value.selectionId();
        for (int id : {TypeParam::k_SELECTION_COUNT, -2, INT_MAX, INT_MIN}) {
            EXPECT_EQ(-1, value.selectById(id)) << id;
            EXPECT_EQ(selection, value.selectionId());
        }
        EXPECT_EQ(before, printed(value));
        // Unlike the ids above, -1 is accepted: it clears the selection and returns 0. It
        // therefore has to come after the comparison with the earlier text.
        EXPECT_EQ(0, value.selectById(-1));
        EXPECT_EQ(-1, value.selectionId());
        EXPECT_EQ(-1, value.visitSelection(never));
    }
    else {
        // visitOne starts with the result -1 and changes it only when a position equals the id, so
        // an unknown id gives -1 without a call to the visitor.
        for (int id : {TypeParam::k_MEMBER_COUNT, -1, INT_MAX}) {
            EXPECT_EQ(-1, value.visitMember(never, id)) << id;
        }
        EXPECT_EQ(before, printed(value));
    }
}

TYPED_TEST(AllTypesTest, CopyIsDeepAndUsesItsOwnAllocator)
{
    std::string text;
    {
        // Declared outside the inner block so that it outlives the source it is assigned from.
        TypeParam copy = makeWith<TypeParam>(&this->d_other);
        {
            TypeParam source = makeWith<TypeParam>(&this->d_allocator);
            fillValue(source, 0);
            text = printed(source);
            TypeParam copied(makeCopy(source, &this->d_other));
            EXPECT_EQ(text, printed(copied));
            copy = source;  // assignment keeps the target's allocator
            // Taken after the copying, so the second reading shows whether resetting the source or
            // printing the copy allocated from the source's allocator.
            const std::uint64_t before = this->d_allocator.allocations();
            source.reset();
            EXPECT_EQ(text, printed(copied));
            EXPECT_EQ(before, this->d_allocator.allocations());
        }
        // The source is gone while the assigned copy is still alive; a block left here would mean
        // that the copy holds memory from the wrong allocator.
        EXPECT_EQ(0u, this->d_allocator.blocksInUse());
        EXPECT_EQ(text, printed(copy));
    }
}

TYPED_TEST(AllTypesTest, MoveLeavesAValidValueBehind)
{
    TypeParam source = makeWith<TypeParam>(&this->d_allocator);
    fillValue(source, 0);
    const std::string text = printed(source);

    TypeParam moved(std::move(source));
    EXPECT_EQ(text, printed(moved));
    printed(source);  // the moved-from value can still be printed,
    fillValue(source, 1);  // filled,
    source.reset();  // and reset
    EXPECT_TRUE(isDefaultValue(source));

    TypeParam other = makeWith<TypeParam>(&this->d_other);
    // Source and target were set up on different allocators, so the contents must arrive intact
    // although the target keeps its own. The makeMove below names the first allocator again for
    // the way back.
    other           = std::move(moved);
    EXPECT_EQ(text, printed(other));
    TypeParam across(makeMove(other, &this->d_allocator));
    EXPECT_EQ(text, printed(across));
}

// Guards the coverage of the typed tests: 62 + 11 + 1 = 74 types. A type or member added to a
// schema has to be reflected in these numbers.
TEST(AllTypes, ThereAre74TypesWith184MembersAndSelections)
{
    EXPECT_EQ(62, qevremotecontroller::AllTypes::k_LENGTH);
    EXPECT_EQ(11, qevlocalcontroller::AllTypes::k_LENGTH);
    EXPECT_EQ(1, qevdornmsg::AllTypes::k_LENGTH);
    const int members = countMembers(Every());
    EXPECT_EQ(184, members);
}

}  // close unnamed namespace
