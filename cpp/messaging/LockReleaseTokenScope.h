// Which lock-release token a thread holds for a service end point while it
// delivers to it.
//
// A service end point delivers requests and responses on the connection's
// dispatcher. A caller that waits for a response inside such a delivery would
// hold the dispatcher that must deliver it; so each delivery records its
// dispatcher's token for its end point on the delivering thread, and a wait
// on that thread gives the token up first.
#ifndef VANTREL_MESSAGING_LOCKRELEASETOKENSCOPE_H
#define VANTREL_MESSAGING_LOCKRELEASETOKENSCOPE_H

#include <util/Platform.h>
#include <util/ThreadNeutralDispatcher.h>

#include <list>
#include <map>

namespace Vantrel {
namespace Messaging {

class ServiceEndPoint;

// A thread's tokens, by end point.
typedef std::map<ServiceEndPoint*, Util::ILockReleaseToken*> LockReleaseTokenMap;

// The process's token maps: one per thread, made on the thread's first
// registration and kept (by the list) until the end of the process. A thread
// reaches its own map through a thread-local pointer, without a lock; the
// critical section guards only the list, entered once per thread.
class LockReleaseTokenRegistry {
public:
    LockReleaseTokenRegistry();
    LockReleaseTokenRegistry(const LockReleaseTokenRegistry&) = delete;
    LockReleaseTokenRegistry& operator=(const LockReleaseTokenRegistry&) = delete;
    // Deletes every map.
    ~LockReleaseTokenRegistry();

    // The calling thread's map; with create, made when there is none (null
    // when it cannot be made), else null when there is none.
    LockReleaseTokenMap* GetMap(bool create);

private:
    Util::CriticalSection lock_;
    std::list<LockReleaseTokenMap*> maps_;  // lock_
};

// The one registry, built by static initialisation.
extern LockReleaseTokenRegistry gLockReleaseTokenRegistry;

// A scope guard made by a delivery: records the token under the end point in
// the calling thread's map for the scope's life. A scope nested in another
// for the same end point (a delivery inside a delivery on one thread) puts
// the outer token back when it ends; the outermost removes the entry. When
// the thread's map cannot be made, nothing is recorded.
class LockReleaseTokenScope {
public:
    LockReleaseTokenScope(ServiceEndPoint* endPoint, Util::ILockReleaseToken* token);
    LockReleaseTokenScope(const LockReleaseTokenScope&) = delete;
    LockReleaseTokenScope& operator=(const LockReleaseTokenScope&) = delete;
    ~LockReleaseTokenScope();

    // The token the calling thread holds for the end point, or null; makes
    // no map.
    static Util::ILockReleaseToken* Find(ServiceEndPoint* endPoint);

private:
    ServiceEndPoint* const endPoint_;
    LockReleaseTokenMap* map_;  // null when nothing was recorded
    bool hadOuter_;             // an outer scope's entry was replaced
    Util::ILockReleaseToken* outer_;
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
