// The platform edge of the messaging library: the Win32 form of each service,
// then the POSIX form with the same contract.
#include <util/Platform.h>

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#endif

namespace Vantrel {
namespace Util {

namespace {

std::atomic<DebugOutputFunction> gDebugOutputSink(nullptr);

}  // namespace

DebugOutputFunction SetDebugOutputSink(DebugOutputFunction sink) {
    return gDebugOutputSink.exchange(sink);
}

#ifdef _WIN32

static_assert(sizeof(CRITICAL_SECTION) <= 64, "CriticalSection storage too small");

CriticalSection::CriticalSection() {
    InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}

CriticalSection::~CriticalSection() {
    DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}

void CriticalSection::Enter() { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

bool CriticalSection::TryEnter() {
    return TryEnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)) != 0;
}

void CriticalSection::Leave() { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

EventHandle CreateManualResetEvent(bool signalled) {
    return CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr);
}

void SignalEvent(EventHandle event) { SetEvent(event); }

bool WaitForEvent(EventHandle event, int timeoutMs) {
    DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    return WaitForSingleObject(event, wait) == WAIT_OBJECT_0;
}

void CloseEvent(EventHandle event) { CloseHandle(event); }

bool QueueWorkItem(WorkItemFunction function, void* context, bool longFunction) {
    ULONG flags = longFunction ? WT_EXECUTELONGFUNCTION : WT_EXECUTEDEFAULT;
    return QueueUserWorkItem(function, context, flags) != 0;
}

TimerHandle CreatePoolTimer(TimerFunction function, void* context, unsigned dueMs,
                            unsigned periodMs) {
    HANDLE timer = nullptr;
    if (!CreateTimerQueueTimer(&timer, nullptr, function, context, dueMs, periodMs,
                               WT_EXECUTEDEFAULT)) {
        return nullptr;
    }
    return timer;
}

bool ChangePoolTimer(TimerHandle timer, unsigned dueMs, unsigned periodMs) {
    return ChangeTimerQueueTimer(nullptr, timer, dueMs, periodMs) != 0;
}

void DeletePoolTimer(TimerHandle timer, bool waitForCallback) {
    // A non-waiting delete of a timer whose callback runs reports
    // ERROR_IO_PENDING: the timer is deleted all the same.
    DeleteTimerQueueTimer(nullptr, timer, waitForCallback ? INVALID_HANDLE_VALUE : nullptr);
}

int64_t QueryCounter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

bool QueryCounterFrequency(int64_t* ticksPerSecond) {
    LARGE_INTEGER frequency;
    if (!QueryPerformanceFrequency(&frequency)) return false;
    *ticksPerSecond = frequency.QuadPart;
    return true;
}

uint32_t MillisecondClock() { return GetTickCount(); }

void SleepMilliseconds(int ms) { Sleep(static_cast<DWORD>(ms < 0 ? 0 : ms)); }

void YieldThread() { SwitchToThread(); }

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

void WriteDebugOutput(const char* text) {
    DebugOutputFunction sink = gDebugOutputSink.load();
    if (sink != nullptr) {
        sink(text);
    } else {
        OutputDebugStringA(text);
    }
}

#else  // POSIX

static_assert(sizeof(pthread_mutex_t) <= 64, "CriticalSection storage too small");

CriticalSection::CriticalSection() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(storage_), &attributes);
    pthread_mutexattr_destroy(&attributes);
}

CriticalSection::~CriticalSection() {
    pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(storage_));
}

void CriticalSection::Enter() { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(storage_)); }

bool CriticalSection::TryEnter() {
    return pthread_mutex_trylock(reinterpret_cast<pthread_mutex_t*>(storage_)) == 0;
}

void CriticalSection::Leave() { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(storage_)); }

namespace {

struct PosixEvent {
    std::mutex mutex;
    std::condition_variable signalled;
    bool isSet = false;  // guarded by mutex
};

}  // namespace

// Null when the heap refuses the event, as CreateEventW gives null.
EventHandle CreateManualResetEvent(bool signalled) {
    PosixEvent* event = new (std::nothrow) PosixEvent;
    if (event == nullptr) return nullptr;
    event->isSet = signalled;
    return event;
}

void SignalEvent(EventHandle handle) {
    PosixEvent* event = static_cast<PosixEvent*>(handle);
    std::lock_guard<std::mutex> lock(event->mutex);
    event->isSet = true;
    event->signalled.notify_all();
}

bool WaitForEvent(EventHandle handle, int timeoutMs) {
    PosixEvent* event = static_cast<PosixEvent*>(handle);
    std::unique_lock<std::mutex> lock(event->mutex);
    if (timeoutMs < 0) {
        event->signalled.wait(lock, [event] { return event->isSet; });
        return true;
    }
    return event->signalled.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [event] { return event->isSet; });
}

void CloseEvent(EventHandle handle) { delete static_cast<PosixEvent*>(handle); }

namespace {

// The system pool of the POSIX form: worker threads made on demand, so that a
// queued item never waits behind a blocked one (a work item may wait for
// another), which end after a quiet minute. Made once and never destroyed:
// workers may still run while static destructors do.
class WorkPool {
public:
    static WorkPool& Instance() {
        static WorkPool* pool = new WorkPool;
        return *pool;
    }

    bool Queue(WorkItemFunction function, void* context) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(Item{function, context});
        // Every queued item has a thread of its own: a waiting one, or a new one.
        if (items_.size() > static_cast<size_t>(waiting_)) {
            try {
                std::thread(&WorkPool::Work, this).detach();
            } catch (...) {
                items_.pop_back();
                return false;
            }
        } else {
            ready_.notify_one();
        }
        return true;
    }

private:
    struct Item {
        WorkItemFunction function;
        void* context;
    };

    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++waiting_;
            bool got = ready_.wait_for(lock, std::chrono::seconds(60),
                                       [this] { return !items_.empty(); });
            --waiting_;
            if (!got) return;
            Item item = items_.front();
            items_.pop_front();
            lock.unlock();
            item.function(item.context);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Item> items_;  // guarded by mutex_
    int waiting_ = 0;         // guarded by mutex_: workers waiting for an item
};

typedef std::chrono::steady_clock Clock;

// One timer of the POSIX timer queue. Its callbacks run on the work pool, one
// at a time.
struct PosixTimer {
    TimerFunction function;
    void* context;
    // All below guarded by TimerQueue::mutex_.
    Clock::time_point due;
    unsigned periodMs = 0;
    bool scheduled = false;
    bool deleted = false;
    int running = 0;   // callbacks queued or running
    int deleters = 0;  // deletes waiting for the callbacks to end
};

thread_local PosixTimer* tCurrentTimer = nullptr;

// The one timer thread of the process: it sleeps until the earliest due
// timer and hands each firing to the work pool. Never destroyed, like the
// pool.
class TimerQueue {
public:
    static TimerQueue& Instance() {
        static TimerQueue* queue = new TimerQueue;
        return *queue;
    }

    // Null when the heap or the timer thread cannot be had.
    PosixTimer* Create(TimerFunction function, void* context, unsigned dueMs, unsigned periodMs) {
        PosixTimer* timer = new (std::nothrow) PosixTimer;
        if (timer == nullptr) return nullptr;
        timer->function = function;
        timer->context = context;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!StartThread() || !Schedule(timer, dueMs, periodMs)) {
            delete timer;
            return nullptr;
        }
        return timer;
    }

    // False for a deleted timer, and when the heap refuses the schedule's
    // entry (the timer then does not fire).
    bool Change(PosixTimer* timer, unsigned dueMs, unsigned periodMs) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (timer->deleted) return false;
        Unschedule(timer);
        return Schedule(timer, dueMs, periodMs);
    }

    void Delete(PosixTimer* timer, bool waitForCallback) {
        std::unique_lock<std::mutex> lock(mutex_);
        timer->deleted = true;
        Unschedule(timer);
        if (waitForCallback) {
            int own = tCurrentTimer == timer ? 1 : 0;
            ++timer->deleters;
            idle_.wait(lock, [timer, own] { return timer->running <= own; });
            --timer->deleters;
        }
        if (timer->running == 0 && timer->deleters == 0) delete timer;
        // Otherwise the last callback to end (or the last waiting delete) frees it.
    }

private:
    bool StartThread() {
        if (started_) return true;
        try {
            std::thread(&TimerQueue::Run, this).detach();
        } catch (...) {
            return false;
        }
        started_ = true;
        return true;
    }

    // False, with the timer unscheduled, when the heap refuses the entry.
    bool Schedule(PosixTimer* timer, unsigned dueMs, unsigned periodMs) {
        timer->periodMs = periodMs == kTimerNever ? 0 : periodMs;
        if (dueMs == kTimerNever) return true;
        timer->due = Clock::now() + std::chrono::milliseconds(dueMs);
        try {
            schedule_.emplace(timer->due, timer);
        } catch (const std::bad_alloc&) {
            return false;
        }
        timer->scheduled = true;
        wake_.notify_one();
        return true;
    }

    void Unschedule(PosixTimer* timer) {
        if (!timer->scheduled) return;
        auto range = schedule_.equal_range(timer->due);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == timer) {
                schedule_.erase(it);
                break;
            }
        }
        timer->scheduled = false;
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (schedule_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto first = schedule_.begin();
            Clock::time_point due = first->first;  // the entry may go while we wait
            if (due > Clock::now()) {
                wake_.wait_until(lock, due);
                continue;
            }
            PosixTimer* timer = first->second;
            schedule_.erase(first);
            timer->scheduled = false;
            if (timer->periodMs != 0) {
                timer->due += std::chrono::milliseconds(timer->periodMs);
                timer->scheduled = true;
                schedule_.emplace(timer->due, timer);
            }
            // A periodic firing that finds the last one still queued or
            // running is skipped, so a slow callback cannot pile up threads.
            if (timer->running > 0) continue;
            ++timer->running;
            if (!WorkPool::Instance().Queue(&TimerQueue::Fire, timer)) --timer->running;
        }
    }

    static unsigned long Fire(void* context) {
        PosixTimer* timer = static_cast<PosixTimer*>(context);
        tCurrentTimer = timer;
        timer->function(timer->context, 1);
        tCurrentTimer = nullptr;
        TimerQueue& queue = Instance();
        std::lock_guard<std::mutex> lock(queue.mutex_);
        --timer->running;
        queue.idle_.notify_all();
        if (timer->deleted && timer->running == 0 && timer->deleters == 0) delete timer;
        return 0;
    }

    std::mutex mutex_;
    std::condition_variable wake_;   // the timer thread: the schedule changed
    std::condition_variable idle_;   // waiting deletes: a callback ended
    std::multimap<Clock::time_point, PosixTimer*> schedule_;  // guarded by mutex_
    bool started_ = false;                                     // guarded by mutex_
};

}  // namespace

bool QueueWorkItem(WorkItemFunction function, void* context, bool) {
    return WorkPool::Instance().Queue(function, context);
}

TimerHandle CreatePoolTimer(TimerFunction function, void* context, unsigned dueMs,
                            unsigned periodMs) {
    return TimerQueue::Instance().Create(function, context, dueMs, periodMs);
}

bool ChangePoolTimer(TimerHandle timer, unsigned dueMs, unsigned periodMs) {
    return TimerQueue::Instance().Change(static_cast<PosixTimer*>(timer), dueMs, periodMs);
}

void DeletePoolTimer(TimerHandle timer, bool waitForCallback) {
    TimerQueue::Instance().Delete(static_cast<PosixTimer*>(timer), waitForCallback);
}

int64_t QueryCounter() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool QueryCounterFrequency(int64_t* ticksPerSecond) {
    *ticksPerSecond = 1000000000;
    return true;
}

uint32_t MillisecondClock() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

void SleepMilliseconds(int ms) {
    if (ms <= 0) {
        sched_yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void YieldThread() { sched_yield(); }

uint32_t CurrentThreadId() {
    static std::atomic<uint32_t> next(1);
    thread_local uint32_t id = next.fetch_add(1);
    return id;
}

void WriteDebugOutput(const char* text) {
    DebugOutputFunction sink = gDebugOutputSink.load();
    if (sink != nullptr) {
        sink(text);
    } else {
        std::fputs(text, stderr);
    }
}

#endif

}  // namespace Util
}  // namespace Vantrel
