// The bus's end-point listener: each event reaches its function with the
// very arguments, an empty function throws std::bad_function_call, what a
// function throws reaches the caller, and the listener is its own counted
// object.
#include <terminalapi/MessageEndPointEventListener.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace {

using Vantrel::Messaging::EndPointStatusChangedEventArgs;
using Vantrel::Messaging::MsgArrivedEventArgs;

TEST(MessageEndPointEventListenerTest, EachEventReachesItsFunctionWithItsArguments) {
    int arrived = 0, changed = 0;
    // Both start at values no event produces here, so a handler that is not called shows up as a
    // failed comparison, not as a chance match.
    MsgArrivedEventArgs* seenArgs = nullptr;
    int seenStatus = -1;
    // The handlers capture locals by reference, so the listener must not be used once this scope
    // ends. It is made with new because its life ends through Release, not through delete.
    auto* listener = new MessageEndPointEventListener(
        [&](MsgArrivedEventArgs& args) {
            ++arrived;
            seenArgs = &args;
        },
        [&](EndPointStatusChangedEventArgs& args) {
            ++changed;
            seenStatus = args.GetStatus();
        });
    MsgArrivedEventArgs args = {nullptr, nullptr};
    listener->OnMsgArrived(nullptr, args);
    EXPECT_EQ(arrived, 1);
    EXPECT_EQ(changed, 0);
    // Addresses are compared, not contents: the handler must be given the caller's own object, and
    // a copy with equal fields would fail.
    EXPECT_EQ(seenArgs, &args);

    EndPointStatusChangedEventArgs status(2);
    listener->OnEndPointStatusChanged(nullptr, status);
    EXPECT_EQ(arrived, 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(seenStatus, 2);
    listener->Release();
}

TEST(MessageEndPointEventListenerTest, AnEmptyFunctionThrowsBadFunctionCall) {
    // Each {} becomes an empty std::function. Construction accepts it, and the exception comes
    // only when an event has to call it.
    auto* listener = new MessageEndPointEventListener({}, {});
    MsgArrivedEventArgs args = {nullptr, nullptr};
    EndPointStatusChangedEventArgs status(1);
    EXPECT_THROW(listener->OnMsgArrived(nullptr, args), std::bad_function_call);
    EXPECT_THROW(listener->OnEndPointStatusChanged(nullptr, status), std::bad_function_call);
    listener->Release();
}

TEST(MessageEndPointEventListenerTest, WhatAFunctionThrowsReachesTheCaller) {
    auto* listener = new MessageEndPointEventListener(
        [](MsgArrivedEventArgs&) { throw std::runtime_error("arrived"); },
        [](EndPointStatusChangedEventArgs&) { throw std::runtime_error("changed"); });
    MsgArrivedEventArgs args = {nullptr, nullptr};
    EndPointStatusChangedEventArgs status(2);
    try {
        listener->OnMsgArrived(nullptr, args);
        // This is reached only if the call returned normally. ADD_FAILURE records the failure
        // without leaving the test, so the second event and the final Release still run.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "arrived");
    }
    try {
        listener->OnEndPointStatusChanged(nullptr, status);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "changed");
    }
    listener->Release();
}

TEST(MessageEndPointEventListenerTest, ItIsItsOwnCountedObject) {
    auto* listener = new MessageEndPointEventListener({}, {});
    Vantrel::Util::IRefCountedObject* counted = listener->GetRefCountedObject();
    ASSERT_EQ(counted, static_cast<Vantrel::Util::IRefCountedObject*>(listener));
    // A new listener starts with one reference, its creator's, so the count goes 1, 2, 1, 0. The
    // second Release gives up the creator's reference, and neither pointer may be used afterwards.
    EXPECT_EQ(counted->AddRef(), 2);
    EXPECT_EQ(counted->Release(), 1);
    EXPECT_EQ(counted->Release(), 0);
}

}  // namespace
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
