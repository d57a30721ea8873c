// Win32 only: the holder closes a system handle, which the host form has not.
#include <util/ScopedHandle.h>

#include <gtest/gtest.h>

#include <windows.h>

namespace Vantrel {
namespace Util {
namespace {

TEST(ScopedHandleTest, ClosesOnceAndBecomesEmpty) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, event);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0,
                                FALSE, DUPLICATE_SAME_ACCESS));
    {
        ScopedHandle holder(event);
        EXPECT_EQ(event, holder.Get());
        holder.Close();
        EXPECT_EQ(INVALID_HANDLE_VALUE, holder.Get());
        holder.Close();  // nothing left to close
        holder.Reset(copy);
    }
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(copy, &flags));  // closed by the destructor
}

}  // namespace
}  // namespace Util
}  // namespace Vantrel
