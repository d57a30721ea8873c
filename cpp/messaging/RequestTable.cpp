// The request table: filing, matching and failing everything on disconnect.
#include <messaging/RequestTable.h>

#include <util/AsyncResult.h>
#include <util/CriticalSectionLock.h>

#include <exception>
#include <stdexcept>

namespace Vantrel {
namespace Messaging {

namespace {

const char kDuplicateText[] = "Cannot insert duplicated key in RequestTable";
const char kDisconnectedText[] = "disconnected";

// Fails the request behind the record when it is an asynchronous result,
// then releases the record. The record's reference keeps the request alive
// while its callback runs.
void FailAndRelease(RequestRecord* record, const std::exception_ptr& failure) {
    Util::ScopedRelease release(record);
    auto* result = dynamic_cast<Util::AsyncResult*>(record->GetRequest());
    if (result == nullptr) return;
    result->SetException(failure, false);
}

}  // namespace

RequestTable::RequestTable()
    : disconnected_(std::make_exception_ptr(std::runtime_error(kDisconnectedText))),
      closed_(false) {}

RequestTable::~RequestTable() { FailAll(); }

void RequestTable::Insert(int32_t id, RequestRecord* record) {
    Util::CriticalSectionLock lock(&lock_);
    if (closed_) throw std::runtime_error(kDisconnectedText);
    if (!records_.emplace(id, record).second) throw std::runtime_error(kDuplicateText);
}

bool RequestTable::Remove(int32_t id, RequestRecord** record) {
    return Remove(id, nullptr, record);
}

bool RequestTable::Remove(int32_t id, const IRequest* request, RequestRecord** record) {
    Util::CriticalSectionLock lock(&lock_);
    auto found = records_.find(id);
    if (found == records_.end() ||
        (request != nullptr && found->second->GetRequest() != request)) {
        *record = nullptr;
        return false;
    }
    *record = found->second;
    records_.erase(found);
    return true;
}

// Allocates nothing: the map is swapped out whole and every request is
// failed with the table's one failure, so that a table closed has failed
// all it held, also when memory has run out (and from the destructor).
void RequestTable::FailAll() {
    std::unordered_map<int32_t, RequestRecord*> taken;
    {
        Util::CriticalSectionLock lock(&lock_);
        closed_ = true;
        taken.swap(records_);
    }
    for (auto& entry : taken) FailAndRelease(entry.second, disconnected_);
}

int RequestTable::GetCount() {
    Util::CriticalSectionLock lock(&lock_);
    return static_cast<int>(records_.size());
}

bool RequestTable::IsClosed() {
    Util::CriticalSectionLock lock(&lock_);
    return closed_;
}

}  // namespace Messaging
}  // namespace Vantrel
