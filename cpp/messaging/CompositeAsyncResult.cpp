// The composite result of a send of several writes, and its pool.
//
// Counting: the composite expects one completion per part plus one for the
// start. The parts are stored and expected_ is written before the start is
// counted, and every count is an acquire-release increment, so the thread
// that makes the last count sees every part and the final expected_.
#include <messaging/CompositeAsyncResult.h>

#include <messaging/RawConnection.h>

#include <stdexcept>

namespace Vantrel {
namespace Messaging {

CompositeAsyncResult::CompositeAsyncResult()
    : owner_(nullptr),
      partArray_(),
      arrayCount_(0),
      usesArray_(false),
      hasError_(false),
      bytesOwner_(nullptr),
      expected_(1),
      completedCount_(0) {}

CompositeAsyncResult::~CompositeAsyncResult() {
    if (bytesOwner_ != nullptr) bytesOwner_->Release();
}

void CompositeAsyncResult::Prepare(int parts) {
    expected_.store(parts + 1);
    completedCount_.store(0);
}

void CompositeAsyncResult::SetFirstError(std::exception_ptr error) {
    firstError_ = error != nullptr
                      ? error
                      : std::make_exception_ptr(std::runtime_error("unknown exception"));
    hasError_ = true;
}

void CompositeAsyncResult::SetFirstError(const std::exception& error) {
    std::exception_ptr current = std::current_exception();
    if (current != nullptr) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& handled) {
            // The very object being handled: keep it whole.
            if (&handled == &error) {
                SetFirstError(current);
                return;
            }
        } catch (...) {
        }
    }
    SetFirstError(std::make_exception_ptr(std::runtime_error(error.what())));
}

void CompositeAsyncResult::HoldWhileWriting(Util::IRefCountedObject* owner) {
    owner->AddRef();
    bytesOwner_ = owner;
}

void CompositeAsyncResult::StartArray(Util::IAsyncResult** parts, int count,
                                      RawConnection* rawConnection) {
    if (count < 1 || count > kMaxArrayParts) throw std::runtime_error("internal error");
    for (int i = 0; i < count; ++i) partArray_[i] = parts[i];
    arrayCount_ = count;
    usesArray_ = true;
    expected_.store(count + 1);
    Start(rawConnection);
}

void CompositeAsyncResult::StartList(const std::vector<Util::IAsyncResult*>& parts,
                                     RawConnection* rawConnection) {
    partList_ = parts;
    usesArray_ = false;
    expected_.store(static_cast<int>(parts.size()) + 1);
    Start(rawConnection);
}

void CompositeAsyncResult::Start(RawConnection* rawConnection) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    OnPartCompleted(rawConnection, true);
}

void CompositeAsyncResult::OnPartCompleted(RawConnection* rawConnection,
                                           bool completedSynchronously) {
    AddRef();
    Util::ScopedRelease duration(this);
    int count = completedCount_.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (count != expected_.load()) return;

    std::exception_ptr failure = hasError_ ? firstError_ : nullptr;
    std::exception_ptr partFailure = EndParts(rawConnection);
    if (failure == nullptr) failure = partFailure;
    // Every write has completed: their bytes may go.
    Util::IRefCountedObject* owner = bytesOwner_;
    bytesOwner_ = nullptr;
    if (owner != nullptr) owner->Release();
    if (failure != nullptr) {
        SetException(failure, completedSynchronously);
    } else {
        Complete(completedSynchronously);
    }
    Release();  // the completion's reference
}

// Ends every part in order; returns the first failure a part rethrew.
std::exception_ptr CompositeAsyncResult::EndParts(RawConnection* rawConnection) {
    std::exception_ptr first;
    int count = usesArray_ ? arrayCount_ : static_cast<int>(partList_.size());
    for (int i = 0; i < count; ++i) {
        Util::IAsyncResult* part = usesArray_ ? partArray_[i] : partList_[static_cast<size_t>(i)];
        try {
            rawConnection->EndWrite(part);
        } catch (const std::exception&) {
            if (first == nullptr) first = std::current_exception();
        } catch (...) {
            if (first == nullptr) {
                first = std::make_exception_ptr(std::runtime_error("unknown exception"));
            }
        }
    }
    return first;
}

void CompositeAsyncResult::PartCallback(Util::IAsyncResult* part) {
    RawConnection* rawConnection = static_cast<RawConnection*>(part->GetState());
    CompositeAsyncResult* composite = static_cast<CompositeAsyncResult*>(part->GetContext());
    composite->OnPartCompleted(rawConnection, false);
}

void CompositeAsyncResult::OnFinalRelease() {
    if (owner_ != nullptr) {
        owner_->Release(this);
    } else {
        delete this;
    }
}

CompositeAsyncResultPool::CompositeAsyncResultPool(int objectsPerChunk, int primaryChunks,
                                                   int maxChunks, int trimPeriodMs)
    : Util::DynamicObjectPool<CompositeAsyncResult>(objectsPerChunk, primaryChunks, maxChunks,
                                                    trimPeriodMs) {}

CompositeAsyncResult* CompositeAsyncResultPool::Allocate(bool noThrow) {
    CompositeAsyncResult* composite =
        Util::DynamicObjectPool<CompositeAsyncResult>::Allocate(noThrow);
    if (composite != nullptr) composite->owner_ = this;
    return composite;
}

// Made by static initialisation, after the message-stream pools of the
// messaging utilities, and destroyed at exit.
CompositeAsyncResultPool gCompositeAsyncResultPool(512, 1, -1, 60000);

}  // namespace Messaging
}  // namespace Vantrel
