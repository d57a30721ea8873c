/*
 * Checks who owns which reference when an EventSource holds a listener. SetListener either adds a
 * reference or takes over the caller's, and replacing the listener, setting null or destroying the
 * source gives the held one back. The tests read the listener's count after such steps, and also
 * cover a listener without a count and one that refuses to be referenced.
 */
#include <util/EventSource.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace Vantrel {
namespace Util {
namespace {

// A counted listener whose count the test can read.
class Listener : public RefCountedObject, public IEventListener {
public:
    IRefCountedObject* GetRefCountedObject() override { return this; }
    // AddRef returns the raised count, so 2 references read as 3 - 1 = 2. The caller must hold a
    // reference, or the Release here would drop the last one.
    int Count() {
        int count = AddRef() - 1;
        Release();
        return count;
    }
};

// A listener without a count of its own.
class PlainListener : public IEventListener {
public:
    IRefCountedObject* GetRefCountedObject() override { return nullptr; }
};

TEST(EventSourceTest, AddRefTrueTakesItsOwnReference) {
    Listener* listener = new Listener();
    {
        EventSource source;
        source.SetListener(listener, true);
        EXPECT_EQ(2, listener->Count());
        // Brings the count to 3, so that after the source is gone two are left: the one from
        // creation and this one.
        listener->AddRef();
    }
    EXPECT_EQ(2, listener->Count());  // the source released its reference
    listener->Release();
    listener->Release();
}

TEST(EventSourceTest, AddRefFalseTakesOverTheCallersReference) {
    Listener* listener = new Listener();
    listener->AddRef();  // kept by the test
    {
        EventSource source;
        // The count stays at 2 because the creation reference now belongs to the source; the test
        // must not release that one itself.
        source.SetListener(listener, false);
        EXPECT_EQ(2, listener->Count());
    }
    EXPECT_EQ(1, listener->Count());
    listener->Release();
}

TEST(EventSourceTest, SameListenerChangesNoCount) {
    Listener* listener = new Listener();
    EventSource source;
    source.SetListener(listener, true);
    source.SetListener(listener, true);
    // Setting the held listener again takes over nothing even with false, so the count stays at
    // creation plus the source's one.
    source.SetListener(listener, false);
    EXPECT_EQ(2, listener->Count());
    source.SetListener(nullptr, true);  // null releases the held one
    EXPECT_EQ(1, listener->Count());
    EXPECT_EQ(nullptr, source.GetListener(true));
    listener->Release();
}

TEST(EventSourceTest, ReplacingReleasesTheOldListener) {
    Listener* first = new Listener();
    Listener* second = new Listener();
    EventSource source;
    source.SetListener(first, true);
    source.SetListener(second, true);
    EXPECT_EQ(1, first->Count());
    EXPECT_EQ(2, second->Count());
    first->Release();
    // With null the flag makes no difference: the held listener is released either way.
    source.SetListener(nullptr, false);
    second->Release();
}

TEST(EventSourceTest, GetListenerAddsReferenceOnlyWhenAsked) {
    Listener* listener = new Listener();
    EventSource source;
    source.SetListener(listener, true);
    // Only borrowed: the pointer is good as long as someone else holds a reference.
    EXPECT_EQ(listener, source.GetListener(false));
    EXPECT_EQ(2, listener->Count());
    IEventListener* got = source.GetListener(true);
    EXPECT_EQ(listener, got);
    EXPECT_EQ(3, listener->Count());
    // The added reference is the caller's to give back, and the interface reaches the count only
    // through GetRefCountedObject.
    got->GetRefCountedObject()->Release();
    source.SetListener(nullptr, false);
    listener->Release();
}

TEST(EventSourceTest, UncountedListenerIsHeldWithoutCounting) {
    // May live on the stack since nothing counts it, but it has to outlive the source, hence the
    // order of declaration.
    PlainListener listener;
    EventSource source;
    source.SetListener(&listener, true);
    EXPECT_EQ(&listener, source.GetListener(true));
}

// A listener whose count is gone: it refuses every new reference.
class DisposedListener : public IEventListener {
public:
    IRefCountedObject* GetRefCountedObject() override { return &counted_; }

private:
    class Refusing : public IRefCountedObject {
    public:
        int AddRef() override { throw std::runtime_error("Object already disposed."); }
        int Release() override { return 0; }
        bool ReleaseAndWait(int) override { return true; }
    } counted_;
};

TEST(EventSourceTest, ListenerThatRefusesItsReferenceLeavesTheHolderAsItWas) {
    Listener* kept = new Listener();
    DisposedListener disposed;
    {
        EventSource source;
        source.SetListener(kept, true);
        // The new reference has to be taken before the old one is given up. In the other order the
        // throw would come after kept had been released, and its count would be 1 here.
        EXPECT_THROW(source.SetListener(&disposed, true), std::runtime_error);
        EXPECT_EQ(kept, source.GetListener(false));
        EXPECT_EQ(2, kept->Count());
    }
    EXPECT_EQ(1, kept->Count());
    kept->Release();
}

}  // namespace
}  // namespace Util
}  // namespace Vantrel
