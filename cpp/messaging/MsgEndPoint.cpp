// The message end point: send, receive, and the message-log line.
#include <messaging/MsgEndPoint.h>

#include <messaging/EventListenerRef.h>

#include <util/LogHook.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace Vantrel {
namespace Messaging {

namespace {

// Moves messages between a channel's stream end point and a listener, and formats the optional log
// lines. Send serializes a message into an outgoing stream, while OnMsg has the factory build one
// from an arriving stream and passes it to the listener. Both share the logging flag and LogMsg,
// whose time stamp comes from a replaceable process-wide clock. Attach must run before anything
// that reaches the channel, because the stream end point is null until then.
const int64_t kMicrosecondsPerSecond = 1000000;

std::atomic<LogClockFunction> gLogClock(nullptr);

// The local time of day of a time in seconds since 1970; false when the
// system cannot convert it (Win32 refuses times before 1970).
bool ToLocalTime(std::time_t seconds, std::tm* local);

// The time of day in UTC, for a time the system cannot convert.
std::tm UtcTimeOfDay(int64_t seconds) {
    const int64_t kSecondsPerDay = 24 * 3600;
    // The remainder of a negative time is negative, so a day is added before the second remainder:
    // -1 becomes 86399, which is 23:59:59 of the day before.
    int64_t ofDay = ((seconds % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay;
    std::tm time = {};
    time.tm_hour = static_cast<int>(ofDay / 3600);
    time.tm_min = static_cast<int>(ofDay / 60 % 60);
    time.tm_sec = static_cast<int>(ofDay % 60);
    return time;
}

}  // namespace

MsgEndPoint::MsgEndPoint() : streamEndPoint_(nullptr), msgLogging_(false) {}

MsgEndPoint::~MsgEndPoint() = default;

void MsgEndPoint::Attach(IMsgStreamEndPoint* streamEndPoint, IMsgFactory* factory,
                         IMsgEndPointEventListener* listener) {
    streamEndPoint_ = streamEndPoint;
    factory_.SetListener(factory, true);
    eventListener_.SetListener(listener, true);
}

void MsgEndPoint::Detach() { eventListener_.SetListener(nullptr, true); }

IMsgEndPointEventListener* MsgEndPoint::GetEventListener() {
    return dynamic_cast<IMsgEndPointEventListener*>(eventListener_.GetListener(true));
}

IChannel* MsgEndPoint::GetChannel() { return streamEndPoint_->GetChannel(); }

IMsgFactory* MsgEndPoint::GetMsgFactory() {
    // The holder stores the general listener type, so the cast recovers the factory interface. The
    // reference taken here passes to the caller, who must release it.
    return dynamic_cast<IMsgFactory*>(factory_.GetListener(true));
}

void MsgEndPoint::SetMsgFactory(IMsgFactory* factory) { factory_.SetListener(factory, true); }

void MsgEndPoint::SetEventListener(IMsgEndPointEventListener* listener) {
    eventListener_.SetListener(listener, true);
}

// Relaxed order is enough because the flag publishes no other data; a message handled during a
// change may still see the old value.
bool MsgEndPoint::GetMsgLogging() { return msgLogging_.load(std::memory_order_relaxed); }

void MsgEndPoint::SetMsgLogging(bool logging) {
    msgLogging_.store(logging, std::memory_order_relaxed);
}

void MsgEndPoint::Send(IMsg* msg) {
    // Logged before the stream is made, so a message whose sending then fails still has a " Sent
    // msg:" line.
    if (GetMsgLogging()) LogMsg(" Sent msg:", msg);
    Util::OutMsgStream* stream = streamEndPoint_->CreateOutMsg();
    Util::ScopedRelease release(stream);
    msg->Serialize(stream);
    streamEndPoint_->Send(stream);
}

void MsgEndPoint::OnMsg(IMsgStreamEndPoint*, MsgStreamArrivedEventArgs* args) {
    IMsgFactory* factory = GetMsgFactory();
    EventListenerRef releaseFactory(factory);
    IMsgEndPointEventListener* listener = GetEventListener();
    EventListenerRef releaseListener(listener);
    // Both references are already guarded here, so when just one of the two is set it is still
    // released on the early return. Holding them also keeps both objects alive if another thread
    // replaces them during the call.
    if (factory == nullptr || listener == nullptr) {
        Util::gLogHook("msg dropped because MsgFactory or EventListener not set");
        return;
    }
    IMsg* msg = factory->CreateMsg(args->msgStream);
    // Drops this method's reference after OnMsgArrived returns; a listener that keeps the message
    // longer needs a reference of its own.
    Util::ScopedRelease releaseMsg(msg);
    if (GetMsgLogging()) LogMsg(" Received msg:", msg);
    MsgArrivedEventArgs arrived = {msg, args->lockReleaseToken};
    listener->OnMsgArrived(this, arrived);
}

Util::IRefCountedObject* MsgEndPoint::GetRefCountedObject() { return this; }

void MsgEndPoint::LogMsg(const char* direction, IMsg* msg) {
    std::ostringstream line;
    line << "[" << FormatLogTime() << "] ";
    IChannel* channel = GetChannel();
    IConnection* connection = channel->GetConnection();
    // Without a connection the name is left out, but the rest of the line is still written.
    if (connection != nullptr) line << connection->GetName();
    const char* channelName = channel->GetName();
    if (channelName != nullptr && channelName[0] != '\0') line << ":[" << channelName << "]";
    line << direction << "\n";
    msg->Print(line);
    line << "\n";
    Util::gLogHook(line.str().c_str());
}

int64_t SystemClockMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

LogClockFunction SetLogClock(LogClockFunction clock) { return gLogClock.exchange(clock); }

std::string FormatLogTime(int64_t microsecondsSince1970) {
    // Division truncates toward zero, so -1 gives second 0 and remainder -1; the correction turns
    // that into second -1 and 999999 microseconds.
    int64_t seconds = microsecondsSince1970 / kMicrosecondsPerSecond;
    int64_t micros = microsecondsSince1970 % kMicrosecondsPerSecond;
    if (micros < 0) {  // before 1970: the second begins earlier
        micros += kMicrosecondsPerSecond;
        --seconds;
    }
    std::tm local = {};
    if (!ToLocalTime(static_cast<std::time_t>(seconds), &local)) local = UtcTimeOfDay(seconds);
    // "%H:%M:%S", from the fields themselves: no system formatter sees a
    // time it could not convert.
    char timeOfDay[32];
    std::snprintf(timeOfDay, sizeof(timeOfDay), "%02d:%02d:%02d", local.tm_hour, local.tm_min,
                  local.tm_sec);
    return std::string(timeOfDay) + "." + std::to_string(micros);
}

std::string FormatLogTime() {
    // Loaded once, so the null test and the call use the same pointer even if SetLogClock swaps it
    // in between.
    LogClockFunction clock = gLogClock.load();
    return FormatLogTime(clock != nullptr ? clock() : SystemClockMicroseconds());
}

namespace {

#ifdef _WIN32

// Like the POSIX form, this fills the caller's structure instead of a shared static one, so
// threads logging at once do not overwrite each other's time.
bool ToLocalTime(std::time_t seconds, std::tm* local) {
    return localtime_s(local, &seconds) == 0;
}

#else

bool ToLocalTime(std::time_t seconds, std::tm* local) {
    return localtime_r(&seconds, local) != nullptr;
}

#endif

}  // namespace

}  // namespace Messaging
}  // namespace Vantrel
