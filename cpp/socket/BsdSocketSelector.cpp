// The select thread: per-socket queues, the select passes and their dispatch.
#include <socket/BsdSocketSelector.h>

#include <messaging/MessagingUtil.h>

#include <util/CriticalSectionLock.h>
#include <util/LogHook.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Vantrel {
namespace Messaging {

namespace {

// Callers queue non-blocking operations here and one select thread carries them out. Add files an
// operation under its socket; Run builds descriptor sets from the queues, waits in select and
// passes ready sockets to the Dispatch methods, which do the work and queue the completion. The
// entries and the wake-up socket are shared under lock_, which is not held during select itself.
// wakeEvent_ ends a wait on empty queues, while closing the wake-up socket ends a running select.
// A failed read or write takes down its socket's whole entry, so operations queued behind it fail
// too.
const char kSourcePath[] = "cpp\\socket\\BsdSocketSelector";

std::string SocketErrorText(const char* message, int code, int line) {
    return FormatSocketError(message, static_cast<uint32_t>(code), kSourcePath, line);
}

// Relies on the usable kinds being numbered 1 to 4 without a gap; SockIoNone (0) falls outside.
bool IsSocketKind(SockIoKind kind) { return kind >= SockIoRead && kind <= SockIoConnect; }

bool IsReadQueueKind(SockIoKind kind) { return kind == SockIoRead || kind == SockIoAccept; }

}  // namespace

BsdSocketSelector::BsdSocketSelector()
    : stop_(false),
      wakeEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      stoppedEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      thread_(nullptr),
      threadId_(0),
      wakeSocket_(INVALID_SOCKET),
      selecting_(false),
      selectTimeouts_(0) {
    // Started after the initialisers, because the thread can enter Run and use the fields before
    // CreateThread returns.
    thread_ = CreateThread(nullptr, 0, &BsdSocketSelector::ThreadMain, this, 0, &threadId_);
    if (thread_ == nullptr) {
        // Built before the handles are closed, since CloseHandle can overwrite the error code.
        std::string text = SocketErrorText("Failed to create select thread.", WSAGetLastError(), 52);
        if (wakeEvent_ != nullptr) CloseHandle(wakeEvent_);
        if (stoppedEvent_ != nullptr) CloseHandle(stoppedEvent_);
        throw std::runtime_error(text);
    }
}

void BsdSocketSelector::Add(SOCKET socket, SocketAsyncResult* operation) {
    try {
        if (socket == INVALID_SOCKET) throw std::runtime_error("Invalid argument - sock");
        Util::CriticalSectionLock lock(&lock_);
        // At 64 entries a further read on a registered socket is still queued, while a 65th socket
        // is refused. An entry whose queues have run empty keeps counting until it is taken out.
        if (entries_.count(socket) == 0 && static_cast<int>(entries_.size()) >= kMaxSockets) {
            throw std::runtime_error("Max limit of 64 sockets are allowed.");
        }
        // Checked before entries_[socket] creates an entry, so a bad kind leaves no empty one
        // behind.
        if (!IsSocketKind(operation->kind)) throw std::runtime_error("Invalid SockIoKind");
        Entry& entry = entries_[socket];
        entry.socket = socket;
        if (IsReadQueueKind(operation->kind)) {
            entry.readQueue.push_back(operation);
        } else {
            entry.writeQueue.push_back(operation);
        }
        SetEvent(wakeEvent_);
        if (selecting_.load()) InterruptSelect();
    } catch (...) {
        // The lock guard has unwound by now, so the owner's cleanup, which the last release may
        // trigger, runs outside lock_.
        operation->owner->Release();
        operation->owner->Release();
        throw;
    }
}

// The dispatch methods call this with lock_ already held, so lock_ must be recursive. Pointers to
// the entry dangle once it returns.
void BsdSocketSelector::Remove(SOCKET socket) {
    Util::CriticalSectionLock lock(&lock_);
    auto found = entries_.find(socket);
    if (found == entries_.end()) return;
    Entry entry = std::move(found->second);
    entries_.erase(found);
    FailAll(&entry, "socket removed");
    // The thread may be in select on the socket, which its owner is about to
    // close: the failed select then finds the wake event set and goes on at
    // once instead of pausing.
    SetEvent(wakeEvent_);
}

bool BsdSocketSelector::IsIdle(SOCKET socket) {
    Util::CriticalSectionLock lock(&lock_);
    auto found = entries_.find(socket);
    return found == entries_.end() || found->second.writeQueue.empty();
}

int BsdSocketSelector::GetSocketCount() {
    Util::CriticalSectionLock lock(&lock_);
    return static_cast<int>(entries_.size());
}

DWORD WINAPI BsdSocketSelector::ThreadMain(void* selector) {
    static_cast<BsdSocketSelector*>(selector)->Run();
    return 0;
}

void BsdSocketSelector::Run() {
    Util::gLogHook("select thread started.");
    ResetEvent(stoppedEvent_);
    while (!stop_) {
        DescriptorSet readSet, writeSet, exceptionSet;
        SOCKET wakeSocket = INVALID_SOCKET;
        bool queued;
        {
            Util::CriticalSectionLock lock(&lock_);
            queued = BuildSets(&readSet, &writeSet, &exceptionSet, &wakeSocket);
            // Set under the same hold of lock_ that built the sets: an Add either got its
            // operation into them or sees true and interrupts, even if select has not been entered
            // yet.
            if (queued) selecting_.store(true);
        }
        if (!queued) {
            WaitForWake(INFINITE);
            continue;
        }
        // Should no wake-up socket exist, this one-second limit bounds how long a newly queued
        // operation goes unnoticed.
        timeval timeout = {1, 0};
        int ready = select(0, reinterpret_cast<fd_set*>(&readSet), reinterpret_cast<fd_set*>(&writeSet),
                           reinterpret_cast<fd_set*>(&exceptionSet), &timeout);
        // Read at once, before the locking below can change the thread's last error.
        int error = ready == SOCKET_ERROR ? WSAGetLastError() : 0;
        {
            Util::CriticalSectionLock lock(&lock_);
            selecting_.store(false);
        }
        if (stop_) break;
        if (ready > 0) {
            // Select has cut the sets down to the ready sockets. lock_ was free in between, so an
            // entry may have gone since.
            Util::CriticalSectionLock lock(&lock_);
            Dispatch(readSet, kReadSet, wakeSocket);
            Dispatch(writeSet, kWriteSet, wakeSocket);
            Dispatch(exceptionSet, kExceptionSet, wakeSocket);
        } else if (ready == 0) {
            selectTimeouts_.fetch_add(1);
        } else {
            OnSelectFailed(error);
        }
    }
    Util::gLogHook("Select thread exited.");
    SetEvent(stoppedEvent_);
}

// A socket with queued work in either direction also enters the exception set, so an empty
// exception set means there is nothing to wait for. With 64 busy sockets the wake-up socket takes
// the 65th slot.
bool BsdSocketSelector::BuildSets(DescriptorSet* readSet, DescriptorSet* writeSet,
                                  DescriptorSet* exceptionSet, SOCKET* wakeSocket) {
    readSet->fd_count = writeSet->fd_count = exceptionSet->fd_count = 0;
    for (auto& item : entries_) {
        Entry& entry = item.second;
        if (!entry.readQueue.empty()) readSet->fd_array[readSet->fd_count++] = entry.socket;
        if (!entry.writeQueue.empty()) writeSet->fd_array[writeSet->fd_count++] = entry.socket;
        if (!entry.readQueue.empty() || !entry.writeQueue.empty()) {
            exceptionSet->fd_array[exceptionSet->fd_count++] = entry.socket;
        }
    }
    if (exceptionSet->fd_count == 0) return false;
    if (wakeSocket_ == INVALID_SOCKET) {
        wakeSocket_ = WSASocketA(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
    }
    if (wakeSocket_ != INVALID_SOCKET) exceptionSet->fd_array[exceptionSet->fd_count++] = wakeSocket_;
    *wakeSocket = wakeSocket_;
    return true;
}

void BsdSocketSelector::InterruptSelect() {
    // A second Add during the same select finds the socket already closed; BuildSets makes a new
    // one for the next pass.
    if (wakeSocket_ == INVALID_SOCKET) return;
    closesocket(wakeSocket_);
    wakeSocket_ = INVALID_SOCKET;
}

// WSAENOTSOCK comes from a closed wake-up socket as well as from a closed registered one, so
// getsockopt probes each entry to tell them apart. When none is invalid, the wait below returns at
// once if Add or Remove set the event, and otherwise pauses for up to a second so that a lasting
// error does not spin.
void BsdSocketSelector::OnSelectFailed(int error) {
    Util::gLogHook(SocketErrorText("select failed!", error, 253).c_str());
    if (error == WSAENOTSOCK) {
        std::vector<SOCKET> invalid;
        {
            Util::CriticalSectionLock lock(&lock_);
            for (auto& item : entries_) {
                int type = 0;
                int length = sizeof(type);
                if (getsockopt(item.first, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type),
                               &length) == SOCKET_ERROR) {
                    invalid.push_back(item.first);
                }
            }
        }
        // Removal waits until the loop over entries_ has ended, because Remove erases from that
        // map.
        for (SOCKET socket : invalid) {
            Util::gLogHook("Remove invalid socket");
            Remove(socket);
        }
        if (!invalid.empty()) return;
    }
    WaitForWake(1000);
}

// The reset must come before the caller rebuilds the sets. An Add that slips in between wait and
// reset loses its signal, but its operation is already queued and the next BuildSets finds it.
void BsdSocketSelector::WaitForWake(DWORD timeoutMs) {
    WaitForSingleObject(wakeEvent_, timeoutMs);
    ResetEvent(wakeEvent_);
}

void BsdSocketSelector::Dispatch(const DescriptorSet& set, SetKind kind, SOCKET wakeSocket) {
    for (u_int i = 0; i < set.fd_count; ++i) {
        SOCKET socket = set.fd_array[i];
        if (socket == wakeSocket) continue;
        auto found = entries_.find(socket);
        // Also reached when an earlier set of this pass removed the entry, for example a failed
        // read on a socket that was writable too.
        if (found == entries_.end()) {
            Util::gLogHook("socket already removed");
            continue;
        }
        switch (kind) {
        case kReadSet:
            DispatchRead(&found->second);
            break;
        case kWriteSet:
            DispatchWrite(&found->second);
            break;
        case kExceptionSet:
            DispatchException(socket);
            break;
        }
    }
}

// A failed read stays at the head of the queue so that Remove queues its completion exactly once;
// entry is invalid afterwards.
void BsdSocketSelector::DispatchRead(Entry* entry) {
    while (!entry->readQueue.empty()) {
        SocketAsyncResult* operation = entry->readQueue.front();
        if (operation->kind == SockIoAccept) {
            DispatchAccept(entry);
            return;
        }
        if (operation->kind != SockIoRead) {
            Util::gLogHook("work item in wrong queue");
            return;
        }
        operation->DoRecv();
        if (operation->IsFailed()) {
            Remove(entry->socket);  // the read ends with its own failure
            return;
        }
        if (!operation->done) return;
        // Copied before QueueCompletion, after which the record may be gone. A 100-byte read that
        // got 100 bytes lets the next read try; one that got 40 ends the loop.
        bool mayHaveMore = operation->filled;
        entry->readQueue.pop_front();
        operation->QueueCompletion();
        if (!mayHaveMore) return;
    }
}

// Accepts one connection per pass; select reports the listener again while more are waiting.
void BsdSocketSelector::DispatchAccept(Entry* entry) {
    SocketAsyncResult* operation = entry->readQueue.front();
    char* address = new char[16];
    int length = 16;
    SOCKET accepted = accept(entry->socket, reinterpret_cast<sockaddr*>(address), &length);
    if (accepted == INVALID_SOCKET) {
        int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            // The peer went away between select and accept: wait for the next.
            delete[] address;
            return;
        }
        operation->SetFailure(std::make_exception_ptr(
            std::runtime_error(SocketErrorText("accept failed.", error, 394))));
    } else {
        operation->socket = accepted;
    }
    // Stored after a failure too, so the record owns the buffer and frees it.
    operation->data = address;
    operation->size = 16;
    entry->readQueue.pop_front();
    operation->QueueCompletion();
}

void BsdSocketSelector::DispatchWrite(Entry* entry) {
    if (entry->writeQueue.empty()) return;
    SocketAsyncResult* operation = entry->writeQueue.front();
    // Winsock reports a successful connect as writability and a failed one through the exception
    // set, so reaching this point completes it.
    if (operation->kind == SockIoConnect) {
        entry->writeQueue.pop_front();
        operation->QueueCompletion();
        return;
    }
    if (operation->kind != SockIoWrite) {
        Util::gLogHook("work item in wrong queue");
        return;
    }
    operation->DoSend();
    if (operation->IsFailed()) {
        Remove(entry->socket);  // the write ends with its own failure
        return;
    }
    if (!operation->done) return;  // partly sent: the rest goes in a later pass
    entry->writeQueue.pop_front();
    operation->QueueCompletion();
}

// The caller has just found the entry under the same hold of lock_, so the lookup succeeds. Moving
// it out keeps the queues alive past the erase.
void BsdSocketSelector::DispatchException(SOCKET socket) {
    auto found = entries_.find(socket);
    Entry entry = std::move(found->second);
    entries_.erase(found);
    FailAll(&entry, SocketErrorText("socket exception (error code 0 may mean 'no server listening')",
                                    WSAGetLastError(), 378));
}

void BsdSocketSelector::FailAll(Entry* entry, const std::string& text) {
    for (std::deque<SocketAsyncResult*>* queue : {&entry->readQueue, &entry->writeQueue}) {
        for (SocketAsyncResult* operation : *queue) {
            operation->SetFailure(std::make_exception_ptr(std::runtime_error(text)));
            operation->QueueCompletion();
        }
        queue->clear();
    }
}

}  // namespace Messaging
}  // namespace Vantrel
