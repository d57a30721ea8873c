// Connecting to the terminal: the session id, the bus, the open, the
// registration and the connection it gives.
#include <terminalapi/CreateConnection.h>

#include <terminalapi/AsyncState.h>
#include <terminalapi/MessageBus.h>
#include <terminalapi/MessageBus2.h>
#include <terminalapi/Response.h>
#include <terminalapi/TerminalConnection.h>
#include <terminalapi/TerminalConnectionEx.h>

#include <util/RefCountedObject.h>

#include <qevremotecontroller_messages.h>

#include <comdef.h>
#include <objbase.h>
#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vantrel {
namespace ruk {
namespace terminalapi {

namespace {

// Opens a client's connection to a terminal and completes a shared future with it. Connect makes
// the state behind that future, a session id and a bus, starts the bus's open and returns at once.
// The rest runs in callbacks: OnBusConnected sends the registration, OnRegisterResponse examines
// the answer, and OnRegistrationComplete builds the connection and stores it in the state. A
// failure of the open or of the registration's send is stored in the same state, so the caller
// meets it in the future. The public functions differ only in the host, pipe name and flags they
// pass to Connect.
typedef AsyncState<std::shared_ptr<ITerminalConnection>> ConnectState;
typedef Response<VantrelLP::qevremotecontroller::Event, 1, 2> RemoteEvent;

// Excludes the terminating zero: 32 hex digits, 4 hyphens and 2 braces make 38.
const int kGuidTextCharacters = 38;
const int kComputerNameBuffer = 16;

// Reads the thread's error code, so call it before another Windows call can overwrite that code.
// It returns the error instead of throwing it, which leaves the throw visible at the call site.
std::system_error LastWindowsError(const char* text) {
    return std::system_error(static_cast<int>(GetLastError()), std::system_category(), text);
}

// A new GUID in its registry form, as 8-bit text.
std::string NewSessionId() {
    GUID guid;
    if (FAILED(CoCreateGuid(&guid))) throw LastWindowsError("Failed to create guid.");
    wchar_t text[40];
    // StringFromGUID2 counts the terminating zero in its result, so success is 39, which fits the
    // 40 characters of text. Only the 38 before the zero are converted below.
    if (StringFromGUID2(guid, text, 40) != kGuidTextCharacters + 1) {
        throw LastWindowsError("Failed to create guid string.");
    }
    std::string sessionId;
    ToNarrowString(text, kGuidTextCharacters, &sessionId);
    return sessionId;
}

bool OnRegistrationComplete(const std::shared_ptr<ConnectState>& state,
                            const std::shared_ptr<IMessageBus>& bus) {
    std::shared_ptr<TerminalConnectionEx> connection = std::make_shared<TerminalConnectionEx>(bus);
    // Subscribing comes before SetValue, because a waiting thread can use the connection as soon
    // as the value is stored.
    connection->SubscribeBusEvents();
    state->SetValue(connection);
    // True tells the bus that the registration needs no further answers, so its entry is not put
    // back into the table of pending requests.
    return true;
}

bool OnRegisterResponse(const std::shared_ptr<ConnectState>& state,
                        const std::shared_ptr<IMessageBus>& bus, Vantrel::Messaging::IResponse& answer) {
    // Another kind of answer throws std::bad_cast to the bus's delivery.
    const RemoteEvent& event = dynamic_cast<const RemoteEvent&>(answer);
    return TerminalConnection::DispatchResponse(
        *state, event, VantrelLP::qevremotecontroller::Response::SELECTION_ID_REGISTRATION_COMPLETE,
        [state, bus](const VantrelLP::qevremotecontroller::Response&) {
            return OnRegistrationComplete(state, bus);
        });
}

// The bus's open completed (on the thread that completed it): register.
void OnBusConnected(const std::shared_ptr<ConnectState>& state, const std::shared_ptr<IMessageBus>& bus,
                    std::shared_future<void> opened) {
    try {
        // The open is already complete here, so get does not wait; it rethrows a failed open,
        // which the catch below moves into the connect's future.
        opened.get();
        Vantrel::Util::RefCountedHolder<RemoteRequest> request(NewRegistration());
        // The handler holds both state and bus, so they live until the answer comes even if the
        // caller keeps nothing but the future. The bus in turn holds the handler, a cycle that
        // ends when the request's entry leaves the bus.
        bus->SendRemoteRequest(request.Get(), state, [state, bus](Vantrel::Messaging::IResponse& answer) {
            return OnRegisterResponse(state, bus, answer);
        });
    } catch (...) {
        state->SetException(std::current_exception());
    }
}

// Reports a loss in one of two ways. If the connect's state still exists, the loss is stored there
// as the outcome of the connect; once the state is gone, the client's own callback is told
// instead. An empty callback is skipped.
void OnBusDisconnected(const std::weak_ptr<ConnectState>& weakState,
                       const std::function<void()>& onDisconnected) {
    if (std::shared_ptr<ConnectState> state = weakState.lock()) {
        state->SetException(std::make_exception_ptr(std::runtime_error("Connection terminated.")));
    } else if (onDisconnected) {
        onDisconnected();
    }
}

}  // namespace

RemoteRequest* NewRegistration() {
    RemoteRequest* request = new RemoteRequest();
    // The accessors give references into the request's own message, so the assignments below fill
    // the request in place.
    VantrelLP::qevremotecontroller::Version& version =
        request->message.request().selectRegister().clientVersion().makeValue();
    version.major() = 2;
    version.minor() = 0;
    version.build() = 0;
    version.revision() = 0;
    return request;
}

[[noreturn]] void ThrowLastWin32Error() {
    DWORD code = GetLastError();
    // HRESULT_FROM_WIN32(0) would be S_OK, a success code, hence E_FAIL for 0. An error 5, for
    // example, becomes 0x80070005.
    _com_issue_error(code == 0 ? E_FAIL : HRESULT_FROM_WIN32(code));
    // Reached only if an installed COM error handler returns; a [[noreturn]] function must not run
    // off its end.
    throw std::logic_error("the COM error handler returned");
}

// Converts in two passes, first measuring and then writing. The length is explicit, so source
// needs no terminating zero, and zeros inside it are converted like other characters. The
// arguments are checked before the empty case, so a null source raises even with length 0. After a
// failed conversion target is left empty.
void ToNarrowString(const wchar_t* source, int length, std::string* target) {
    if (source == nullptr || length < 0) _com_issue_error(E_INVALIDARG);
    if (target == nullptr) _com_issue_error(E_POINTER);
    target->clear();
    if (length == 0) return;
    // Cleared so that a nonzero code after the call must come from the call itself; a stale code
    // would turn an empty result into an error.
    SetLastError(0);
    int needed = WideCharToMultiByte(CP_ACP, 0, source, length, nullptr, 0, nullptr, nullptr);
    if (needed < 1) {
        if (GetLastError() != 0) ThrowLastWin32Error();
        return;
    }
    // needed counts bytes, which can exceed length in a multi-byte code page.
    std::string converted(static_cast<size_t>(needed), '\0');
    SetLastError(0);
    int written = WideCharToMultiByte(CP_ACP, 0, source, length, &converted[0], needed, nullptr, nullptr);
    if (written != needed) ThrowLastWin32Error();
    // Swapping last means target never holds a partly converted text.
    target->swap(converted);
}

// Compares with the NetBIOS name that GetComputerNameA gives, so a fully qualified DNS name of
// this computer counts as remote.
bool IsLocalHost(const char* host) {
    if (host == nullptr) return true;
    char name[kComputerNameBuffer];
    // In: the buffer size with room for the zero. Out, on success: the name's length without it,
    // at most 15 for this buffer.
    DWORD size = kComputerNameBuffer;
    if (!GetComputerNameA(name, &size)) throw LastWindowsError("Failed to get local computer name.");
    if (size >= static_cast<DWORD>(kComputerNameBuffer)) {
        throw std::system_error(ERROR_BUFFER_OVERFLOW, std::system_category(),
                                "Failed to get local computer name.");
    }
    return _stricmp(host, name) == 0;
}

namespace {

// The bus of the flags, opening pipeName when it is not empty.
template <class Bus>
std::shared_ptr<IMessageBus> MakeBus(const char* appId, const std::string& sessionId,
                                     const std::string& pipeName) {
    // make_shared with the concrete class matters: IMessageBus has no virtual destructor, and the
    // shared pointer remembers to destroy a Bus. The pipe setter is also called through Bus, since
    // the interface does not offer it.
    std::shared_ptr<Bus> bus = std::make_shared<Bus>(appId, sessionId);
    if (!pipeName.empty()) bus->SetLocalPipeNameForTest(pipeName);
    return bus;
}

ConnectionFuture Connect(const char* host, const std::string& pipeName, const char* appId,
                         CreateConnectionFlags flags, const std::function<void()>& onDisconnected,
                         const std::function<void(ConnectionFuture&)>& onConnected) {
    std::shared_ptr<ConnectState> state = std::make_shared<ConnectState>(onConnected);
    const std::string sessionId = NewSessionId();
    std::shared_ptr<IMessageBus> bus = (flags & CCF_AUTO_HANDLE_THROTTLING) != 0
                                           ? MakeBus<MessageBus2>(appId, sessionId, pipeName)
                                           : MakeBus<MessageBus>(appId, sessionId, pipeName);
    // From here on null stands for the local terminal, which is how the bus's Connect expects it.
    if (IsLocalHost(host)) host = nullptr;
    // The loss callback must not own the state: a strong pointer there would keep it alive, and
    // OnBusDisconnected would never reach onDisconnected.
    std::weak_ptr<ConnectState> weakState = state;
    bus->Connect(
        host, [state, bus](std::shared_future<void> opened) { OnBusConnected(state, bus, opened); },
        [weakState, onDisconnected] { OnBusDisconnected(weakState, onDisconnected); });
    // The open may complete on another thread before this line, so the returned future can already
    // be ready.
    return state->GetFuture();
}

}  // namespace

ConnectionFuture CreateConnection(const char* host, const char* appId, CreateConnectionFlags flags,
                                  const std::function<void()>& onDisconnected,
                                  const std::function<void(ConnectionFuture&)>& onConnected) {
    return Connect(host, std::string(), appId, flags, onDisconnected, onConnected);
}

ConnectionFuture CreateConnectionOnPipeForTest(const std::string& pipeName, const char* appId,
                                               CreateConnectionFlags flags,
                                               const std::function<void()>& onDisconnected,
                                               const std::function<void(ConnectionFuture&)>& onConnected) {
    // The null host selects the local terminal without asking for the computer name, so the given
    // pipe name applies.
    return Connect(nullptr, pipeName, appId, flags, onDisconnected, onConnected);
}

ConnectionFuture CreateConnection(const char* host, const char* appId,
                                  const std::function<void()>& onDisconnected,
                                  const std::function<void(ConnectionFuture&)>& onConnected) {
    return CreateConnection(host, appId, 0, onDisconnected, onConnected);
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
