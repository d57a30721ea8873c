// The requests of one direction of a service message end point that still
// wait for their answer, keyed by correlation id.
#ifndef VANTREL_MESSAGING_REQUESTTABLE_H
#define VANTREL_MESSAGING_REQUESTTABLE_H

#include <messaging/RequestRecord.h>

#include <util/Platform.h>

#include <cstdint>
#include <exception>
#include <unordered_map>

namespace Vantrel {
namespace Messaging {

// A hash map from correlation id to record, holding one reference on every
// record, under a critical section held only inside its own operations: no
// request's callback ever runs under it.
//
// FailAll closes the table: the connection behind it is gone, so no request
// filed later could ever be answered, and Insert refuses from then on.
// Failures are std::runtime_error with the texts given below.
class RequestTable {
public:
    RequestTable();
    RequestTable(const RequestTable&) = delete;
    RequestTable& operator=(const RequestTable&) = delete;
    // Fails what is left, as FailAll does.
    ~RequestTable();

    // Files the record under id; the table takes over the caller's reference.
    // Throws, leaving the table as it was and the reference with the caller,
    // "Cannot insert duplicated key in RequestTable" for an id already filed
    // and "disconnected" once the table is closed.
    void Insert(int32_t id, RequestRecord* record);
    // When id is filed, removes it and hands the table's reference on its
    // record to the caller (*record) and returns true; otherwise sets *record
    // to null and returns false.
    bool Remove(int32_t id, RequestRecord** record);
    // The same, but only when the record filed under id holds request.
    bool Remove(int32_t id, const IRequest* request, RequestRecord** record);
    // Closes the table and takes every record out under the lock; then, with
    // the lock left, fails each request that is an asynchronous result (an
    // InternalRequest) with std::runtime_error "disconnected" (not
    // synchronously) and releases every record. A callback that runs there
    // may use the table (or send on its end point) without harm. Allocates
    // nothing, so it cannot fail for want of memory.
    void FailAll();

    // The number of records filed.
    int GetCount();
    // True once FailAll ran.
    bool IsClosed();

private:
    // The failure of every request failed by FailAll, made with the table:
    // failing allocates nothing.
    const std::exception_ptr disconnected_;
    Util::CriticalSection lock_;
    std::unordered_map<int32_t, RequestRecord*> records_;  // one reference each; lock_
    bool closed_;                                          // lock_
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
