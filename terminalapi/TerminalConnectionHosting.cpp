// How CreateComponent completes: the answers that bring the component's
// window handle, the wait until the window is ready, and the query for a
// handle that does not come.
//
// The future receives the component once its window has a non-empty
// rectangle and its current parent (the terminal's frame) could be hidden;
// until then a one-shot 100 ms timer polls, without a limit: the poll ends
// when the window is ready or can no longer be read (a destroyed window fails
// the future with "Failed to retrieve component size."). When the terminal's
// answer lacks the handle, QueryComponentTimer fires once after 15000 ms and
// asks for it with a local mapAcidToHwnd2; a later answer that brings the
// handle cuts the timer to 500 ms.
//
// The timers' parameters are heap records holding the state. The query
// timer is handed over under the state's lock: whoever takes its handle out
// of the state deletes it and frees its record; the answer handler re-arms
// only a timer it took out, by deleting it (waiting for a callback of it that
// may be running, which then finds no timer and leaves the record alone) and
// arming a new one with the same record. No timer is ever re-armed after it
// fired, so no record is used after it was freed.
#include <terminalapi/TerminalConnection.h>

#include <terminalapi/ISchemaMsg.h>
#include <terminalapi/TimerQueueCalls.h>
#include <terminalapi/WindowCalls.h>

#include <util/LogHook.h>
#include <util/RefCountedObject.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace vantrel {
namespace ruk {
namespace terminalapi {

namespace qev = VantrelLP::qevremotecontroller;
namespace qel = VantrelLP::qevlocalcontroller;

using Vantrel::Messaging::IResponse;
using Vantrel::Util::gLogHook;

// The parameter of a window-readiness timer.
struct ComponentTimerRecord {
    std::shared_ptr<CreateComponentState> state;
};

namespace {

const DWORD kSizePollMs = 100;
const DWORD kQueryComponentMs = 15000;
const DWORD kQueryComponentKnownMs = 500;

typedef std::lock_guard<std::mutex> StateLock;

void Log(const std::string& text) { gLogHook(text.c_str()); }

// A window handle from the 32-bit number the terminal sends.
HWND WindowOf(int value) { return reinterpret_cast<HWND>(static_cast<std::intptr_t>(value)); }

void FailComponentSize(CreateComponentState& state, DWORD error) {
    state.SetException(std::make_exception_ptr(std::system_error(
        static_cast<int>(error), std::system_category(), "Failed to retrieve component size.")));
}

Component ComponentOf(CreateComponentTemporaryState& temp) {
    StateLock guard(temp.lock);
    return temp.component;
}

BOOL CreateOneShotTimer(HANDLE* timer, WAITORTIMERCALLBACK callback, ComponentTimerRecord* record,
                        DWORD dueMs) {
    return GetTimerQueueCalls().createTimerQueueTimer(timer, nullptr, callback, record, dueMs, 0,
                                                      WT_EXECUTEONLYONCE);
}

// Nothing may escape a timer-queue callback; what would is logged as the
// dispatcher logs its callbacks' exceptions.
template <class Action>
void RunTimerAction(Action&& action) {
    try {
        action();
    } catch (const std::exception& e) {
        Log(std::string("unhandled exception from callback:\n") + e.what() + "\n");
    } catch (...) {
        Log("unhandled exception from callback:\nunknown exception\n");
    }
}

}  // namespace

bool TerminalConnection::OnCreateComponentResponse(const std::shared_ptr<CreateComponentState>& state,
                                                   IResponse& response) {
    CreateComponentTemporaryState& temp = state->tempState;
    bool finished = true;
    switch (dynamic_cast<ISchemaMsg&>(response).GetSchemaId()) {
    case 1:
        finished = DispatchResponse(
            *state, dynamic_cast<RemoteResponse&>(response),
            qev::Response::SELECTION_ID_COMPONENT_CREATED, [&](const qev::Response& choice) {
                const qev::Component& created = choice.componentCreated().component();
                StateLock guard(temp.lock);
                temp.component.acid = created.acid();
                temp.component.cookie.assign(created.cookie().data(), created.cookie().size());
                temp.component.hwnd =
                    created.hwnd().isNull() ? nullptr : WindowOf(created.hwnd().value());
                return false;
            });
        break;
    case 0:
        finished = DispatchResponse(
            *state, dynamic_cast<LocalResponse&>(response),
            qel::Response::SELECTION_ID_ACID_TO_HWND_MAPPING, [&](const qel::Response& choice) {
                StateLock guard(temp.lock);
                temp.component.hwnd = WindowOf(choice.acidToHwndMapping().hwnd());
                return false;
            });
        break;
    default:
        state->SetException(std::make_exception_ptr(std::runtime_error("Unrecognized response.")));
        return true;
    }
    if (finished) {
        return true;
    }
    if (ComponentOf(temp).hwnd == nullptr) {
        StartQueryComponentTimer(state, response.GetCorrelationId());
        return false;
    }
    RearmQueryComponentTimer(state);
    TryCompleteCreateComponent(state);
    return true;
}

void TerminalConnection::StartQueryComponentTimer(const std::shared_ptr<CreateComponentState>& state,
                                                  int32_t correlationId) {
    CreateComponentTemporaryState& temp = state->tempState;
    bool failed = false;
    {
        StateLock guard(temp.lock);
        temp.correlationId = correlationId;
        // A further answer without the handle keeps the armed timer's due
        // time.
        if (temp.queryTimerStarted) {
            return;
        }
        std::unique_ptr<ComponentTimerRecord> record(new ComponentTimerRecord{state});
        HANDLE timer = nullptr;
        if (CreateOneShotTimer(&timer, &OnQueryComponentTimer, record.get(), kQueryComponentMs)) {
            temp.queryTimer = timer;
            temp.queryTimerRecord = record.release();
            temp.queryTimerStarted = true;
        } else {
            failed = true;
        }
    }
    if (failed) {
        Log("[qevtc] Failed to start QueryComponentTimer!");
    }
}

void TerminalConnection::RearmQueryComponentTimer(const std::shared_ptr<CreateComponentState>& state) {
    CreateComponentTemporaryState& temp = state->tempState;
    HANDLE timer = nullptr;
    std::unique_ptr<ComponentTimerRecord> record;
    {
        StateLock guard(temp.lock);
        timer = std::exchange(temp.queryTimer, nullptr);
        record.reset(std::exchange(temp.queryTimerRecord, nullptr));
    }
    if (timer == nullptr) {
        // Not armed, or its callback took it: nothing to re-arm.
        return;
    }
    // This runs on the bus's delivery thread, never on the timer's own.
    GetTimerQueueCalls().deleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE);
    StateLock guard(temp.lock);
    if (CreateOneShotTimer(&timer, &OnQueryComponentTimer, record.get(), kQueryComponentKnownMs)) {
        temp.queryTimer = timer;
        temp.queryTimerRecord = record.release();
    }
}

void TerminalConnection::TryCompleteCreateComponent(const std::shared_ptr<CreateComponentState>& state) {
    CreateComponentTemporaryState& temp = state->tempState;
    if (ComponentOf(temp).hwnd == nullptr) {
        return;
    }
    int32_t notCompleted = 0;
    if (!temp.completed.compare_exchange_strong(notCompleted, 1)) {
        return;
    }
    std::unique_ptr<ComponentTimerRecord> record(new ComponentTimerRecord{state});
    if (CheckComponentWindow(record.get())) {
        record.release();
    }
}

bool TerminalConnection::CheckComponentWindow(ComponentTimerRecord* record) {
    CreateComponentState& state = *record->state;
    CreateComponentTemporaryState& temp = state.tempState;
    const Component component = ComponentOf(temp);
    RECT rect;
    if (!GetWindowCalls().getWindowRect(component.hwnd, &rect)) {
        FailComponentSize(state, GetLastError());
        return false;
    }
    if (rect.top != rect.bottom && rect.left != rect.right && TryHideParentWindow(component.hwnd)) {
        temp.connection->OnComponentCreated(component);
        state.SetValue(component);
        return false;
    }
    DWORD error = 0;
    {
        // The callback takes the lock before it reads sizeTimer.
        StateLock guard(temp.lock);
        HANDLE timer = nullptr;
        if (CreateOneShotTimer(&timer, &OnComponentSizeTimer, record, kSizePollMs)) {
            temp.sizeTimer = timer;
            return true;
        }
        error = GetLastError();
    }
    FailComponentSize(state, error);
    return false;
}

void CALLBACK TerminalConnection::OnComponentSizeTimer(PVOID parameter, BOOLEAN) {
    std::unique_ptr<ComponentTimerRecord> record(static_cast<ComponentTimerRecord*>(parameter));
    CreateComponentTemporaryState& temp = record->state->tempState;
    HANDLE own = nullptr;
    {
        StateLock guard(temp.lock);
        own = std::exchange(temp.sizeTimer, nullptr);
    }
    if (own != nullptr) {
        // On its own thread: without waiting.
        GetTimerQueueCalls().deleteTimerQueueTimer(nullptr, own, nullptr);
    }
    RunTimerAction([&] {
        if (CheckComponentWindow(record.get())) {
            record.release();
        }
    });
}

void CALLBACK TerminalConnection::OnQueryComponentTimer(PVOID parameter, BOOLEAN) {
    ComponentTimerRecord* const record = static_cast<ComponentTimerRecord*>(parameter);
    // The record lives while a callback of its timer runs: only the holder of
    // the timer frees it, the answer handler only after waiting for us.
    CreateComponentTemporaryState& temp = record->state->tempState;
    HANDLE own = nullptr;
    {
        StateLock guard(temp.lock);
        if (temp.queryTimer == nullptr || temp.queryTimerRecord != record) {
            // The answer handler holds the timer and re-arms it.
            return;
        }
        own = std::exchange(temp.queryTimer, nullptr);
        temp.queryTimerRecord = nullptr;
    }
    std::shared_ptr<CreateComponentState> state = std::move(record->state);
    delete record;
    GetTimerQueueCalls().deleteTimerQueueTimer(nullptr, own, nullptr);
    RunTimerAction([&] { OnQueryComponentHwnd(state); });
}

void TerminalConnection::OnQueryComponentHwnd(const std::shared_ptr<CreateComponentState>& state) {
    CreateComponentTemporaryState& temp = state->tempState;
    Component component;
    int32_t correlationId = -1;
    {
        StateLock guard(temp.lock);
        component = temp.component;
        correlationId = temp.correlationId;
    }
    if (component.hwnd != nullptr) {
        return;
    }
    try {
        Log("[qevtc] OnQueryComponentHwnd, send mapAcidToHwnd2, acid=" +
            std::to_string(component.acid));
        IMessageBus& bus = *temp.connection->bus;
        bus.RemoveRequest(correlationId);
        Vantrel::Util::RefCountedHolder<LocalRequest> request(new LocalRequest());
        request->message.request().selectMapAcidToHwnd2().acid() = component.acid;
        bus.SendLocalRequest(request.Get(), state, [state](IResponse& answer) {
            return OnMapAcidToHwndResponse(state, answer);
        });
    } catch (const std::exception& e) {
        Log(std::string("[qevtc] QueryComponentHwnd error - ") + e.what());
    }
}

bool TerminalConnection::OnMapAcidToHwndResponse(const std::shared_ptr<CreateComponentState>& state,
                                                 IResponse& answer) {
    CreateComponentTemporaryState& temp = state->tempState;
    DispatchResponse(*state, dynamic_cast<LocalResponse&>(answer),
                     qel::Response::SELECTION_ID_ACID_TO_HWND_MAPPING,
                     [&](const qel::Response& choice) {
                         StateLock guard(temp.lock);
                         temp.component.hwnd = WindowOf(choice.acidToHwndMapping().hwnd());
                         return true;
                     });
    TryCompleteCreateComponent(state);
    return true;
}

bool TerminalConnection::TryHideParentWindow(HWND hwnd) {
    const WindowCalls& calls = GetWindowCalls();
    const HWND parent = calls.getParent(hwnd);
    const std::string windows =
        "hwnd=" + WindowHandleText(hwnd) + " hwndParent=" + WindowHandleText(parent);
    if (parent == nullptr) {
        Log("[qevtc] TryHideParentWindow() - parent window not ready, " + windows);
        return false;
    }
    if (calls.showWindow(parent, SW_HIDE)) {
        Log("[qevtc] TryHideParentWindow() succeeded, " + windows);
        return true;
    }
    Log("[qevtc] TryHideParentWindow() - parent window not ready, " + windows +
        " ShowWindow() returns 0");
    return false;
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
