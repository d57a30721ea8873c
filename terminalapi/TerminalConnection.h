// The terminal connection: the terminal's remote-control API over one
// message bus.
//
// Each operation of ITerminalConnection builds one schema request, hands it
// to the bus with a response handler and returns the future of an AsyncState.
// The answer arrives later on the bus's delivery thread; the handler checks
// which answer came, converts it and completes the future:
//   - the expected answer completes it with the operation's value;
//   - a failure answer fails it with the failure's humanMessage, else its
//     message, else "Request failed.";
//   - a worksheet error fails it with "Request failed. " followed by the
//     printed ErrorResponse;
//   - any other answer fails it with "Unrecognized response.".
// These failures are std::runtime_error. An answer of another message class
// than the operation expects makes the handler throw std::bad_cast to the
// bus; the future then ends with broken_promise once its state is dropped.
// No operation has a time-out; a lost connection fails every pending future
// with "The connection was terminated." (the bus does).
//
// CreateComponent completes only when the component's window is ready: it
// exists, has a non-empty size and its terminal frame could be hidden (see
// TerminalConnectionHosting.cpp). When the terminal's answer lacks the
// window handle, the connection asks for it after 15 seconds.
//
// Worksheets: a security without its parseKey converts to an empty text in
// its place, so the list keeps the terminal's order and length.
//
// Threads: operations may be called from any thread, also concurrently. The
// response handlers, OnGroupEvent and the callbacks they trigger run on the
// bus's delivery thread; CreateComponent's completion and OnComponentCreated
// also on timer-queue threads. Win32 only.
#ifndef VANTREL_RUK_TERMINALAPI_TERMINALCONNECTION_H
#define VANTREL_RUK_TERMINALAPI_TERMINALCONNECTION_H

#include <terminalapi/AsyncState.h>
#include <terminalapi/ClassBase.h>
#include <terminalapi/Component.h>
#include <terminalapi/IAsyncExceptionState.h>
#include <terminalapi/IMessageBus.h>
#include <terminalapi/ITerminalConnection.h>
#include <terminalapi/Response.h>

#include <messaging/IMsg.h>
#include <util/Platform.h>

#include <qevlocalcontroller_messages.h>
#include <qevremotecontroller_messages.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {

class TerminalConnection;
struct ComponentTimerRecord;

typedef Response<VantrelLP::qevremotecontroller::Event, 1, 2> RemoteResponse;
typedef Response<VantrelLP::qevlocalcontroller::Event, 0, 1> LocalResponse;

// What CreateComponent keeps until its component is ready. Its answer
// handlers (delivery thread) and its window timers (timer-queue threads)
// share it.
struct CreateComponentTemporaryState {
    // Filled from the answers; hwnd null until known. Guarded by lock.
    Component component;
    // The 100 ms window-size poll timer in flight; null when none. Guarded
    // by lock.
    HANDLE sizeTimer = nullptr;
    // QueryComponentTimer while armed; null when none. Guarded by lock:
    // whoever takes it out deletes it; only the one holding it re-arms it.
    HANDLE queryTimer = nullptr;
    // The createComponent request's correlation id once an answer without a
    // window handle came; -1 before. Guarded by lock.
    int32_t correlationId = -1;
    // The once flag of the completion: 0, then 1.
    std::atomic<int32_t> completed{0};
    // The connection, kept alive (with its bus) until the state dies.
    std::shared_ptr<TerminalConnection> connection;
    // Guards the members it names. Never held while the bus, a hook or a
    // callback is called, or while a timer is waited for.
    std::mutex lock;
    // The parameter of queryTimer, freed by whoever takes the timer out.
    // Guarded by lock.
    ComponentTimerRecord* queryTimerRecord = nullptr;
    // QueryComponentTimer was started; it is never started twice. Guarded
    // by lock.
    bool queryTimerStarted = false;
};

typedef AsyncState<Component, CreateComponentTemporaryState> CreateComponentState;

class TerminalConnection : public ITerminalConnection,
                           public ClassBase,
                           public std::enable_shared_from_this<TerminalConnection> {
public:
    // Sends nothing; the group-event handler starts empty.
    explicit TerminalConnection(const std::shared_ptr<IMessageBus>& bus);
    // Sends nothing and leaves pending requests to the bus; the bus event
    // handler of SubscribeBusEvents stays registered (it holds only a weak
    // reference to the connection).
    ~TerminalConnection() override;

    std::shared_future<void> RunFunctionInPanel(
        short panel, const char* mnemonic, const char* tails,
        const std::vector<std::string>& securities,
        const std::vector<Property>& applicationProperties,
        const CompletionCallback<void>& callback) override;
    std::shared_future<std::vector<Group>> GetAllGroups(
        const CompletionCallback<std::vector<Group>>& callback) override;
    std::shared_future<Group> GetGroupValue(const char* name,
                                            const CompletionCallback<Group>& callback) override;
    std::shared_future<void> SetGroupValue(const char* name, const char* value, const char* cookie,
                                           const CompletionCallback<void>& callback) override;
    std::shared_future<void> SubscribeGroupEvents(const GroupEventHandler& handler,
                                                  const CompletionCallback<void>& callback) override;
    std::shared_future<void> UnsubscribeGroupEvents(
        const CompletionCallback<void>& callback) override;
    std::shared_future<std::vector<std::string>> IntrospectAvailableComponents(
        const CompletionCallback<std::vector<std::string>>& callback) override;
    std::shared_future<Component> CreateComponent(
        const char* name, const std::vector<Property>& properties,
        const CompletionCallback<Component>& callback) override;
    // Calls OnComponentDestroying(cookie) first, on the calling thread, also
    // when the bus then refuses the request.
    std::shared_future<void> DestroyComponent(const char* cookie,
                                              const CompletionCallback<void>& callback) override;
    std::shared_future<void> ReparentComponent(int acid, WindowHandle hWndParent, int frameType,
                                               const CompletionCallback<void>& callback) override;
    std::shared_future<void> SetFrameType(int acid, int frameType,
                                          const CompletionCallback<void>& callback) override;
    std::shared_future<std::vector<Property>> GetProperty(
        const char* cookie, const std::vector<std::string>& names,
        const CompletionCallback<std::vector<Property>>& callback) override;
    std::shared_future<void> SetProperty(const char* cookie,
                                         const std::vector<Property>& properties,
                                         const CompletionCallback<void>& callback) override;
    // Calls OnAllComponentsDestroying() first, on the calling thread.
    std::shared_future<void> DestroyAllComponents(
        const CompletionCallback<void>& callback) override;
    std::shared_future<std::vector<Worksheet>> GetWorksheetList(
        const CompletionCallback<std::vector<Worksheet>>& callback) override;
    std::shared_future<Worksheet> GetWorksheet(const char* id,
                                               const CompletionCallback<Worksheet>& callback) override;
    std::shared_future<Worksheet> CreateWorksheet(
        const char* name, const std::vector<std::string>& securities,
        const CompletionCallback<Worksheet>& callback) override;
    std::shared_future<Worksheet> ReplaceSecurities(
        const char* id, const std::vector<std::string>& securities,
        const CompletionCallback<Worksheet>& callback) override;
    std::shared_future<Worksheet> AppendSecurities(
        const char* id, const std::vector<std::string>& securities,
        const CompletionCallback<Worksheet>& callback) override;
    std::shared_future<Worksheet> RemoveSecurities(
        const char* id, const std::vector<std::string>& securities,
        const CompletionCallback<Worksheet>& callback) override;

    // Hooks of component hosting; they do nothing here. OnComponentCreated
    // runs when a created component's window is ready, just before its
    // future receives it, on the completing thread.
    virtual void OnComponentCreated(const Component& component);
    virtual void OnComponentDestroying(const std::string& cookie);
    virtual void OnAllComponentsDestroying();

    // Registers the connection's handler of unsolicited messages on the bus
    // (once, right after the connection is made); the registration lasts as
    // long as the bus. Throws std::bad_weak_ptr when no shared pointer owns
    // the connection.
    void SubscribeBusEvents();

    // Turns an unsolicited groupEvent (valueChanged) into one call of the
    // group-event handler per changed group, with the event's cookie ("" when
    // absent). Every other message is ignored. An exception of the handler
    // is not caught.
    void OnGroupEvent(Vantrel::Messaging::IMsg& message);

    // Completes state from an answer: returns onExpected(choice) when the
    // answer's selection is expected; fails state and returns true (the
    // request is finished) for a failure or any other answer.
    static bool DispatchResponse(
        IAsyncExceptionState& state, const RemoteResponse& response, int expected,
        const std::function<bool(const VantrelLP::qevremotecontroller::Response&)>& onExpected);
    static bool DispatchResponse(
        IAsyncExceptionState& state, const LocalResponse& response, int expected,
        const std::function<bool(const VantrelLP::qevlocalcontroller::Response&)>& onExpected);
    // For worksheets: an error answer fails state with "Request failed. "
    // and the printed ErrorResponse.
    static bool DispatchResponse(
        IAsyncExceptionState& state,
        const VantrelLP::qevremotecontroller::WorksheetConnectResponse& response, int expected,
        const std::function<bool(const VantrelLP::qevremotecontroller::WorksheetConnectResponse&)>&
            onExpected);

protected:
    // The answer handler of CreateComponent, for both controller schemas.
    static bool OnCreateComponentResponse(const std::shared_ptr<CreateComponentState>& state,
                                          Vantrel::Messaging::IResponse& response);
    // Completes state once the component's window is ready, or starts the
    // 100 ms size poll; nothing while the window handle is unknown or once
    // the completion was begun.
    static void TryCompleteCreateComponent(const std::shared_ptr<CreateComponentState>& state);
    // The size poll's timer callback.
    static void CALLBACK OnComponentSizeTimer(PVOID parameter, BOOLEAN timerFired);
    // QueryComponentTimer's callback: runs OnQueryComponentHwnd.
    static void CALLBACK OnQueryComponentTimer(PVOID parameter, BOOLEAN timerFired);
    // Asks the terminal for the window handle of the component (a local
    // mapAcidToHwnd2), unless it is known.
    static void OnQueryComponentHwnd(const std::shared_ptr<CreateComponentState>& state);
    // Hides the current parent of hwnd; false when it has none or it was not
    // visible.
    static bool TryHideParentWindow(HWND hwnd);

private:
    // Steps of the CreateComponent completion (TerminalConnectionHosting.cpp).
    static bool CheckComponentWindow(ComponentTimerRecord* record);
    static void StartQueryComponentTimer(const std::shared_ptr<CreateComponentState>& state,
                                         int32_t correlationId);
    static void RearmQueryComponentTimer(const std::shared_ptr<CreateComponentState>& state);
    static bool OnMapAcidToHwndResponse(const std::shared_ptr<CreateComponentState>& state,
                                        Vantrel::Messaging::IResponse& response);

    // Guards groupEventHandler only.
    Vantrel::Util::CriticalSection groupEventLock;
    std::shared_ptr<IMessageBus> bus;
    // Empty until SubscribeGroupEvents; guarded by groupEventLock.
    GroupEventHandler groupEventHandler;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
