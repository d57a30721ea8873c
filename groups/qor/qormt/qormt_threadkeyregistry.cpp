// qormt_threadkeyregistry.cpp                                        -*-C++-*-
#include <qormt_threadkeyregistry.h>

#include <atomic>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

namespace VantrelLP {
namespace qormt {
namespace {

enum RegistryState { e_READY = 0, e_NOT_INITIALISED = 1, e_INITIALISING = 2, e_SHUT_DOWN = -1 };

// One key with a destructor, in the registry's list.
struct KeyRecord {
    ThreadKey key;
    ThreadValueDestructor destructor;
    KeyRecord *next;
};

std::atomic<int> gState{e_NOT_INITIALISED};

#ifdef _WIN32
CRITICAL_SECTION gSection;  // made at initialisation, deleted at shut-down
#else
pthread_mutex_t gSection;
#endif

KeyRecord *gKeyList = nullptr;  // guarded by gSection

// ---- platform edge ---------------------------------------------------------

#ifdef _WIN32

void makeSection() { InitializeCriticalSection(&gSection); }
void deleteSection() { DeleteCriticalSection(&gSection); }
void enterSection() { EnterCriticalSection(&gSection); }
void leaveSection() { LeaveCriticalSection(&gSection); }
void yieldProcessor() { Sleep(0); }

// Thread-local storage indexes run no destructor at thread exit; the recorded
// destructor is only kept with the key.
bool allocateIndex(ThreadKey *key, ThreadValueDestructor)
{
    const DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) {
        return false;
    }
    *key = index;
    return true;
}

bool freeIndex(ThreadKey key) { return TlsFree(key) != 0; }

#else

void makeSection() { pthread_mutex_init(&gSection, nullptr); }
void deleteSection() { pthread_mutex_destroy(&gSection); }
void enterSection() { pthread_mutex_lock(&gSection); }
void leaveSection() { pthread_mutex_unlock(&gSection); }
void yieldProcessor() { sched_yield(); }

// The POSIX key also runs the recorded destructor when a thread ends, so
// that threads which come and go leave nothing behind.
bool allocateIndex(ThreadKey *key, ThreadValueDestructor destructor)
{
    static_assert(sizeof(pthread_key_t) <= sizeof(ThreadKey), "a key fits 32 bits");
    pthread_key_t k;
    if (pthread_key_create(&k, destructor) != 0) {
        return false;
    }
    *key = static_cast<ThreadKey>(k);
    return true;
}

bool freeIndex(ThreadKey key) { return pthread_key_delete(static_cast<pthread_key_t>(key)) == 0; }

#endif

// ---- key list --------------------------------------------------------------

void pushRecord(ThreadKey key, ThreadValueDestructor destructor)
{
    KeyRecord *record = new KeyRecord{key, destructor, nullptr};
    enterSection();
    record->next = gKeyList;
    gKeyList = record;
    leaveSection();
}

void dropRecord(ThreadKey key)
{
    KeyRecord *found = nullptr;
    enterSection();
    for (KeyRecord **link = &gKeyList; *link; link = &(*link)->next) {
        if ((*link)->key == key) {
            found = *link;
            *link = found->next;
            break;
        }
    }
    leaveSection();
    delete found;
}

void shutDownAtExit() { ThreadKeyRegistry::shutDown(); }

// Makes the registry ready before 'main' and ends it at exit.
struct RegistryStartUp {
    RegistryStartUp()
    {
        ThreadKeyRegistry::initialize();
        std::atexit(&shutDownAtExit);
    }
} gStartUp;

}  // close unnamed namespace

int ThreadKeyRegistry::initialize()
{
    if (gState.load() == e_READY) {
        return 0;
    }
    for (;;) {
        int expected = e_NOT_INITIALISED;
        if (gState.compare_exchange_strong(expected, e_INITIALISING)) {
            makeSection();
            gState.store(e_READY);
            break;
        }
        if (expected != e_INITIALISING) {
            break;
        }
        yieldProcessor();
    }
    return gState.load() == e_READY ? 0 : 1;
}

void ThreadKeyRegistry::shutDown()
{
    if (gState.exchange(e_SHUT_DOWN) != e_READY) {
        return;
    }
    enterSection();
    KeyRecord *list = gKeyList;
    gKeyList = nullptr;
    leaveSection();
    deleteSection();
    while (list) {
        KeyRecord *next = list->next;
        delete list;
        list = next;
    }
}

int ThreadKeyRegistry::createKey(ThreadKey *holder, ThreadValueDestructor destructor)
{
    if (initialize() != 0) {
        return 1;
    }
    ThreadKey key = 0;
    if (!allocateIndex(&key, destructor)) {
        return 1;
    }
    if (destructor) {
        pushRecord(key, destructor);
    }
    *holder = key;
    return 0;
}

int ThreadKeyRegistry::deleteKey(ThreadKey *holder)
{
    if (!freeIndex(*holder)) {
        return 1;
    }
    // After shut-down the list is empty and its lock is gone.
    if (gState.load() == e_READY) {
        dropRecord(*holder);
    }
    return 0;
}

int ThreadKeyRegistry::numRecordedKeys()
{
    if (gState.load() != e_READY) {
        return 0;
    }
    int n = 0;
    enterSection();
    for (const KeyRecord *r = gKeyList; r; r = r->next) {
        ++n;
    }
    leaveSection();
    return n;
}

}  // close namespace qormt
}  // close namespace VantrelLP
