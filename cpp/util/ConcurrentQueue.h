// A linked first-in, first-out queue shared between threads.
//
// A singly linked list behind a dummy head node, with nodes from a pool of the
// queue's own. Producers link behind the tail (under the producer lock when it
// is enabled, else one producer at a time); consumers unlink behind the dummy
// (under the consumer lock when enabled, else one consumer at a time). The two
// ends meet without a common lock: a node is linked with release semantics
// before the count goes up, and the consumer reads the link with acquire.
#ifndef VANTREL_UTIL_CONCURRENTQUEUE_H
#define VANTREL_UTIL_CONCURRENTQUEUE_H

#include <util/CriticalSectionLock.h>
#include <util/DynamicObjectPool.h>


#include <atomic>
#include <cstdint>

namespace Vantrel {
namespace Util {

template <class T>
class ConcurrentQueue {
public:
    // One link of the list; the dummy's value is always the empty value.
    struct Node {
        T value;
        std::atomic<Node*> next;
        Node() : value(), next(nullptr) {}
    };

    // Makes the node pool, the enabled locks and the first dummy node.
    ConcurrentQueue(bool producerLock, bool consumerLock);
    ConcurrentQueue(const ConcurrentQueue&) = delete;
    ConcurrentQueue& operator=(const ConcurrentQueue&) = delete;
    // Gives every node back to the pool; the values are not released.
    ~ConcurrentQueue();

    // Appends value; returns the new count. Throws "Reached pool limit" when
    // no node can be had (nothing is queued then).
    int Enqueue(const T& value);

    // Takes the first value into *value; false when the queue is empty.
    bool TryDequeue(T* value);

    // Copies the first value into *value without taking it; false when empty.
    // Only a consumer may peek.
    bool TryPeek(T* value);

    // Number of values queued.
    int GetCount() const { return count_.load(); }

    // Dequeues everything, calling Release on every non-null value (for
    // queues of counted pointers).
    void ReleaseAll();

private:
    std::atomic<int32_t> count_;
    const T empty_;
    Node* tail_;  // guarded by producerSection_ when producerLock_
    Node* head_;  // the dummy; guarded by consumerSection_ when consumerLock_
    CriticalSection producerSection_;
    CriticalSection consumerSection_;
    const bool producerLock_;
    const bool consumerLock_;
    DynamicObjectPool<Node> nodePool_;
};

template <class T>
ConcurrentQueue<T>::ConcurrentQueue(bool producerLock, bool consumerLock)
    : count_(0),
      empty_(),
      tail_(nullptr),
      head_(nullptr),
      producerLock_(producerLock),
      consumerLock_(consumerLock),
      nodePool_(64, 1, -1, 60000) {
    head_ = tail_ = nodePool_.Allocate(false);
}

template <class T>
ConcurrentQueue<T>::~ConcurrentQueue() {
    Node* node = head_;
    while (node != nullptr) {
        Node* next = node->next.load(std::memory_order_acquire);
        nodePool_.Release(node);
        node = next;
    }
}

template <class T>
int ConcurrentQueue<T>::Enqueue(const T& value) {
    Node* node = nodePool_.Allocate(false);
    node->value = value;
    OptionalCriticalSectionLock lock(producerLock_, &producerSection_);
    tail_->next.store(node, std::memory_order_release);
    tail_ = node;
    return count_.fetch_add(1) + 1;
}

template <class T>
bool ConcurrentQueue<T>::TryDequeue(T* value) {
    Node* old = nullptr;
    {
        OptionalCriticalSectionLock lock(consumerLock_, &consumerSection_);
        Node* first = head_->next.load(std::memory_order_acquire);
        if (first == nullptr) return false;
        *value = first->value;
        first->value = empty_;
        old = head_;
        head_ = first;
        count_.fetch_sub(1);
    }
    nodePool_.Release(old);
    return true;
}

template <class T>
bool ConcurrentQueue<T>::TryPeek(T* value) {
    OptionalCriticalSectionLock lock(consumerLock_, &consumerSection_);
    Node* first = head_->next.load(std::memory_order_acquire);
    if (first == nullptr) return false;
    *value = first->value;
    return true;
}

template <class T>
void ConcurrentQueue<T>::ReleaseAll() {
    T value = empty_;
    while (TryDequeue(&value)) {
        if (value != nullptr) value->Release();
    }
}

}  // namespace Util
}  // namespace Vantrel

#endif
