// qormt_threadkeyregistry.h                                          -*-C++-*-
#ifndef INCLUDED_QORMT_THREADKEYREGISTRY
#define INCLUDED_QORMT_THREADKEYREGISTRY

// The process-wide registry of thread-specific keys. A key is a 32-bit
// thread-local storage index; a key made with a destructor for its threads'
// values has that destructor recorded for the key's life. The registry is
// made ready by a static initialiser before 'main' and shut down at exit;
// after that no key can be made.
//
// States: not initialised (at load), initialising, ready, shut down.

#include <cstdint>

namespace VantrelLP {
namespace qormt {

// A thread-specific key (a thread-local storage index).
typedef std::uint32_t ThreadKey;

// Frees one thread's value stored under a key.
typedef void (*ThreadValueDestructor)(void *value);

// The registry's operations; all static, callable from any thread.
struct ThreadKeyRegistry {
    // Makes the registry ready (at most once; concurrent callers wait for the
    // one that initialises). Returns 0 when ready, 1 when shut down.
    static int initialize();

    // Ends the registry: empties and frees the key list and deletes its lock.
    // Runs at exit; later 'createKey' calls fail.
    static void shutDown();

    // Stores a new key in '*holder' and records 'destructor' (when not null)
    // with it. Returns 0 on success, 1 when the registry is shut down or no
    // key is left ('*holder' then unchanged).
    static int createKey(ThreadKey *holder, ThreadValueDestructor destructor);

    // Frees the key in '*holder' and drops its record. Returns 1 when freeing
    // the key fails, else 0.
    static int deleteKey(ThreadKey *holder);

    // Returns the number of keys with a recorded destructor.
    static int numRecordedKeys();
};

}  // close namespace qormt
}  // close namespace VantrelLP

#endif
