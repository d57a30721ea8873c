// The request record.
#include <messaging/RequestRecord.h>

#include <util/PerformanceCounter.h>

namespace Vantrel {
namespace Messaging {

// Keeps a counted request with two counter stamps, and on its last release returns to the pool set
// on it, or deletes itself when it has none.
RequestRecord::RequestRecord()
    : request_(nullptr), madeAt_(Util::ReadPerformanceCounter()), answeredAt_(0), pool_(nullptr) {}

RequestRecord::~RequestRecord() {
    if (request_ != nullptr) request_->Release();
}

void RequestRecord::SetRequest(IRequest* request) {
    // Taken before the old one is released, so setting the same request again cannot drop its last
    // reference.
    if (request != nullptr) request->AddRef();
    if (request_ != nullptr) request_->Release();
    request_ = request;
}

void RequestRecord::StampAnswered() { answeredAt_ = Util::ReadPerformanceCounter(); }

void RequestRecord::OnFinalRelease() {
    if (pool_ != nullptr) {
        pool_->Release(this);
    } else {
        delete this;
    }
}

}  // namespace Messaging
}  // namespace Vantrel
