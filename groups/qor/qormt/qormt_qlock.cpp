// qormt_qlock.cpp                                                    -*-C++-*-
#include <qormt_qlock.h>

#include <qormt_threadkeyregistry.h>

#include <qorma_allocator.h>
#include <qors_assert.h>

#include <cstdlib>
#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <pthread.h>
#include <semaphore.h>
#endif

namespace VantrelLP {
namespace qormt {
namespace {

const char k_FILE[] = "groups/qor/qormt/qormt_qlock";
const std::intptr_t k_SIGNALLED = -1;
const int k_READY_SPINS = 100;
const int k_LINKED_SPINS = 1000;

// What a thread sleeps on; one per thread that ever had to sleep.
struct ThreadWaitRecord {
    void *semaphore;
    std::atomic<int> count;  // 0 when idle; -1 while its thread sleeps
};

std::atomic<ThreadKey *> gKeyHolder{nullptr};  // published once

// The new/delete allocator's instance is built on its first use, and two
// threads building it at once race on its storage; building it before 'main'
// keeps threads that sleep for the first time together from doing that.
const bool gAllocatorBuilt = (qorma::NewDeleteAllocator::instance(), true);
std::atomic<bool> gFailSemaphores{false};

// ---- platform edge ---------------------------------------------------------

#ifdef _WIN32

const LONG k_MAX_SEMAPHORE_COUNT = 0x7FFFFFFF;

void *createPlatformSemaphore()
{
    return CreateSemaphoreA(nullptr, 0, k_MAX_SEMAPHORE_COUNT, nullptr);
}

void waitSemaphore(void *semaphore) { WaitForSingleObject(semaphore, INFINITE); }
void postSemaphore(void *semaphore) { ReleaseSemaphore(semaphore, 1, nullptr); }
void closeSemaphore(void *semaphore) { CloseHandle(semaphore); }

void *threadValue(ThreadKey key) { return TlsGetValue(key); }
void setThreadValue(ThreadKey key, void *value) { TlsSetValue(key, value); }

#else

void *createPlatformSemaphore()
{
    sem_t *semaphore = new (std::nothrow) sem_t;
    if (semaphore && sem_init(semaphore, 0, 0) != 0) {
        delete semaphore;
        semaphore = nullptr;
    }
    return semaphore;
}

void waitSemaphore(void *semaphore)
{
    while (sem_wait(static_cast<sem_t *>(semaphore)) != 0 && errno == EINTR) {
    }
}

void postSemaphore(void *semaphore) { sem_post(static_cast<sem_t *>(semaphore)); }

void closeSemaphore(void *semaphore)
{
    sem_destroy(static_cast<sem_t *>(semaphore));
    delete static_cast<sem_t *>(semaphore);
}

void *threadValue(ThreadKey key) { return pthread_getspecific(static_cast<pthread_key_t>(key)); }

void setThreadValue(ThreadKey key, void *value)
{
    pthread_setspecific(static_cast<pthread_key_t>(key), value);
}

#endif

void *createSemaphore()
{
    return gFailSemaphores.load() ? nullptr : createPlatformSemaphore();
}

// ---- thread wait records ---------------------------------------------------

void destroyWaitRecord(void *value)
{
    if (!value) {
        return;
    }
    ThreadWaitRecord *record = static_cast<ThreadWaitRecord *>(value);
    closeSemaphore(record->semaphore);
    record->~ThreadWaitRecord();
    qorma::NewDeleteAllocator::instance().deallocate(record);
}

// Frees the exiting thread's record, the key and its holder.
void freeKeyAtExit()
{
    ThreadKey *holder = gKeyHolder.exchange(nullptr);
    if (!holder) {
        return;
    }
    destroyWaitRecord(threadValue(*holder));
    setThreadValue(*holder, nullptr);
    ThreadKeyRegistry::deleteKey(holder);
    qorma::NewDeleteAllocator::instance().deallocate(holder);
}

ThreadKey *makeKeyHolder()
{
    qorma::Allocator &allocator = qorma::NewDeleteAllocator::instance();
    ThreadKey *holder = new (allocator.allocate(sizeof(ThreadKey))) ThreadKey(0);
    const int rc = ThreadKeyRegistry::createKey(holder, &destroyWaitRecord);
    if (rc != 0) {
        qors::dispatchAssertFailure(qors::AssertFailure("rc == 0", k_FILE, 125, "OPT"));
    }
    ThreadKey *published = nullptr;
    if (!gKeyHolder.compare_exchange_strong(published, holder)) {
        ThreadKeyRegistry::deleteKey(holder);
        allocator.deallocate(holder);
        return published;
    }
    std::atexit(&freeKeyAtExit);
    return holder;
}

// Returns the calling thread's wait record, making it on first use. A
// semaphore that cannot be made is an assertion failure: without it the
// thread could not wait for its turn.
ThreadWaitRecord *threadWaitRecord()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    ThreadKey *holder = gKeyHolder.load();
    if (!holder) {
        holder = makeKeyHolder();
    }
    if (void *value = threadValue(*holder)) {
        return static_cast<ThreadWaitRecord *>(value);
    }
    qorma::Allocator &allocator = qorma::NewDeleteAllocator::instance();
    ThreadWaitRecord *record = new (allocator.allocate(sizeof(ThreadWaitRecord))) ThreadWaitRecord;
    record->count.store(0);
    record->semaphore = createSemaphore();
    if (!record->semaphore) {
        record->~ThreadWaitRecord();
        allocator.deallocate(record);
        qors::dispatchAssertFailure(qors::AssertFailure("semaphore != 0", k_FILE, 150, "OPT"));
    }
    setThreadValue(*holder, record);
    return record;
}

// ---- wait slots ------------------------------------------------------------

// Returns once 'slot' has been signalled: spins 'spins' times, then sleeps.
void waitOnSlot(std::atomic<std::intptr_t> *slot, int spins)
{
    for (int i = 0; i < spins; ++i) {
        if (slot->load() != 0) {
            return;
        }
    }
    ThreadWaitRecord *record = threadWaitRecord();
    std::intptr_t expected = 0;
    if (!slot->compare_exchange_strong(expected, reinterpret_cast<std::intptr_t>(record))) {
        return;
    }
    if (record->count.fetch_sub(1) - 1 < 0) {
        waitSemaphore(record->semaphore);
    }
}

// Signals 'slot', waking its sleeper if one is there.
void signalSlot(std::atomic<std::intptr_t> *slot)
{
    std::intptr_t expected = 0;
    if (slot->compare_exchange_strong(expected, k_SIGNALLED)) {
        return;
    }
    ThreadWaitRecord *record = reinterpret_cast<ThreadWaitRecord *>(expected);
    if (record->count.fetch_add(1) + 1 <= 0) {
        postSemaphore(record->semaphore);
    }
}

}  // close unnamed namespace

QLockWaiter::QLockWaiter(QLock *lock) noexcept
: d_lock(lock), d_next(nullptr), d_ready(0), d_linked(0), d_locked(false)
{
}

void QLockWaiter::lock()
{
    QLockWaiter *predecessor = d_lock->d_tail.exchange(this);
    if (predecessor) {
        predecessor->d_next.store(this);
        signalSlot(&predecessor->d_linked);
        waitOnSlot(&d_ready, k_READY_SPINS);
    }
    d_locked = true;
}

void QLockWaiter::unlock()
{
    QLockWaiter *self = this;
    if (!d_lock->d_tail.compare_exchange_strong(self, nullptr)) {
        // A successor has exchanged itself in; wait until it has linked.
        waitOnSlot(&d_linked, k_LINKED_SPINS);
        signalSlot(&d_next.load()->d_ready);
    }
    // Nobody touches this waiter's fields any more: it can queue again.
    d_locked = false;
    d_next.store(nullptr);
    d_ready.store(0);
    d_linked.store(0);
}

void QLockWaiter::release()
{
    if (d_locked) {
        unlock();
    }
}

void setQLockSemaphoreFailureForTesting(bool fail)
{
    gFailSemaphores.store(fail);
}

}  // close namespace qormt
}  // close namespace VantrelLP
