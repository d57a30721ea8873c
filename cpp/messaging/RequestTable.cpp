// The request table: filing, matching and failing everything on disconnect.
#include <messaging/RequestTable.h>

#include <util/AsyncResult.h>
#include <util/CriticalSectionLock.h>

#include <exception>
#include <stdexcept>
#include <vector>

namespace Vantrel {
namespace Messaging {

namespace {

const char kDuplicateText[] = "Cannot insert duplicated key in RequestTable";
const char kDisconnectedText[] = "disconnected";

// Fails the request behind the record when it is an asynchronous result,
// then releases the record. The record's reference keeps the request alive
// while its callback runs.
void FailAndRelease(RequestRecord* record) {
    Util::ScopedRelease release(record);
    auto* result = dynamic_cast<Util::AsyncResult*>(record->GetRequest());
    if (result == nullptr) return;
    result->SetException(std::make_exception_ptr(std::runtime_error(kDisconnectedText)), false);
}

}  // namespace

RequestTable::RequestTable() : closed_(false) {}

RequestTable::~RequestTable() { FailAll(); }

void RequestTable::Insert(int32_t id, RequestRecord* record) {
    Util::CriticalSectionLock lock(&lock_);
    if (closed_) throw std::runtime_error(kDisconnectedText);
    if (!records_.emplace(id, record).second) throw std::runtime_error(kDuplicateText);
}

bool RequestTable::Remove(int32_t id, RequestRecord** record) {
    Util::CriticalSectionLock lock(&lock_);
    auto found = records_.find(id);
    if (found == records_.end()) {
        *record = nullptr;
        return false;
    }
    *record = found->second;
    records_.erase(found);
    return true;
}

void RequestTable::FailAll() {
    std::vector<RequestRecord*> taken;
    {
        Util::CriticalSectionLock lock(&lock_);
        closed_ = true;
        taken.reserve(records_.size());
        for (auto& entry : records_) taken.push_back(entry.second);
        records_.clear();
    }
    for (RequestRecord* record : taken) FailAndRelease(record);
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
