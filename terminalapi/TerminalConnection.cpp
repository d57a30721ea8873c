// The terminal connection's operations, their answers and group events.
#include <terminalapi/TerminalConnection.h>

#include <terminalapi/ISchemaMsg.h>
#include <terminalapi/PropertyConversion.h>

#include <util/CriticalSectionLock.h>
#include <util/RefCountedObject.h>

#include <cstdint>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace vantrel {
namespace ruk {
namespace terminalapi {

namespace qev = VantrelLP::qevremotecontroller;
namespace qel = VantrelLP::qevlocalcontroller;
namespace schema = VantrelLP::schemacommon;

using Vantrel::Messaging::IMsg;
using Vantrel::Messaging::IResponse;

namespace {

// Both controllers wrap their answers in a choice: selectionId() tells which alternative is held,
// so the code below compares it before reading an accessor. WorksheetChoice is a second choice
// nested inside RemoteChoice's worksheetConnect alternative.
typedef qev::Response RemoteChoice;
typedef qel::Response LocalChoice;
typedef qev::WorksheetConnectResponse WorksheetChoice;

// Copies by pointer and length, so a text with embedded zero bytes stays whole and the result no
// longer depends on the message it came from.
std::string Text(const schema::String& text) { return std::string(text.data(), text.size()); }

// Wraps the text in an exception_ptr without throwing, so the answer handler that calls this still
// returns normally to the bus while the caller sees the error through the future.
void Fail(IAsyncExceptionState& state, const std::string& text) {
    state.SetException(std::make_exception_ptr(std::runtime_error(text)));
}

// The text of a failure answer: humanMessage, else message, else "Request
// failed.".
template <class Failure>
std::string FailureText(const Failure& failure) {
    // Both fields are nullable, so value() is read only after the null test. Absence decides, not
    // emptiness: a humanMessage that is present but "" wins over a message of "Bad id", and the
    // failure text is then empty.
    if (!failure.humanMessage().isNull()) {
        return Text(failure.humanMessage().value());
    }
    if (!failure.message().isNull()) {
        return Text(failure.message().value());
    }
    return "Request failed.";
}

// The two controller Events share their dispatch; failure is selection 1 in
// both.
template <class Choice>
bool DispatchChoice(IAsyncExceptionState& state, const Choice& choice, int expected,
                    const std::function<bool(const Choice&)>& onExpected) {
    // The expected selection is tested before failure, and onExpected runs synchronously on the
    // delivery thread. If success is expected and a group value arrives, neither test matches and
    // the state fails as unrecognized. The result is passed back to the bus as the handler's own.
    const int selection = choice.selectionId();
    if (selection == expected) {
        return onExpected(choice);
    }
    if (selection == Choice::SELECTION_ID_FAILURE) {
        Fail(state, FailureText(choice.failure()));
        return true;
    }
    Fail(state, "Unrecognized response.");
    return true;
}

// Produces a value that owns its texts, so it can be moved into a future or handed to an event
// handler after the message is gone.
Group GroupOf(const qev::Group& group) {
    Group result;
    result.name = Text(group.name());
    result.type = Text(group.type());
    result.value = Text(group.value());
    return result;
}

// Converts one record field by field. The optional fields are tested for null first: a missing
// name leaves result.name as constructed.
Worksheet WorksheetOf(const qev::WorksheetRecord& record) {
    Worksheet result;
    result.id = Text(record.id());
    if (!record.name().isNull()) {
        result.name = Text(record.name().value());
    }
    // An absent isOpen counts as closed; the null test must stay on the left, because it keeps
    // value() from being read on an absent field.
    result.isOpen = !record.isOpen().isNull() && record.isOpen().value();
    result.securities.reserve(record.securities().size());
    // parseKey() is one alternative of the security's own choice, hence the selection test per
    // entry. Three securities of which the second lacks a parseKey give three entries with "" in
    // the middle.
    for (const qev::SecurityRecord& security : record.securities()) {
        // A security without its parseKey keeps its place as an empty text.
        result.securities.push_back(
            security.selectionId() == qev::SecurityRecord::SELECTION_ID_PARSE_KEY
                ? Text(security.parseKey())
                : std::string());
    }
    return result;
}

// Replaces whatever out held. Building each element from data and size keeps embedded zero bytes,
// and order and duplicates are kept as given.
void CopyStrings(schema::Array<schema::String>& out, const std::vector<std::string>& in) {
    out.clear();
    for (const std::string& text : in) {
        out.emplace_back(text.data(), text.size());
    }
}

void CopySecurities(schema::Array<qev::SecurityRecord>& out,
                    const std::vector<std::string>& securities) {
    out.clear();
    for (const std::string& security : securities) {
        // The record is appended first and its parseKey alternative selected in place afterwards,
        // so the text is written straight into the request's own element. An empty input list
        // leaves an empty array.
        out.emplace_back();
        out.back().selectParseKey(security);
    }
}

// The typed handler of an operation: completes its state from the expected
// choice.
template <class R, class Choice>
using TypedHandler = std::function<void(AsyncState<R>& state, const Choice& choice)>;

// The common road: sends operation with a handler that dispatches the remote
// answer expecting the selection expected, and returns the future.
template <class R>
std::shared_future<R> SendRemote(IMessageBus& bus, qev::Operation& operation,
                                 const CompletionCallback<R>& callback, int expected,
                                 const TypedHandler<R, RemoteChoice>& onExpected) {
    // The state is shared between this call, the bus and the handler, so it outlives the method.
    // The answer may complete it on the delivery thread before GetFuture below is reached.
    auto state = std::make_shared<AsyncState<R>>(callback);
    // The handler runs after this function has returned, so it captures by value; onExpected is a
    // reference parameter and is copied into the closure here.
    ResponseHandler handler = [state, expected, onExpected](IResponse& answer) {
        const RemoteResponse& response = dynamic_cast<RemoteResponse&>(answer);
        // The inner lambda may capture by reference because DispatchResponse calls it before
        // returning. It also turns the void typed handler into the bool the bus expects: true, the
        // request is finished.
        return TerminalConnection::DispatchResponse(
            *state, response, expected, [&](const RemoteChoice& choice) {
                onExpected(*state, choice);
                return true;
            });
    };
    // operation lives on the stack of the calling method and is gone once that returns, so what
    // the answer needs has to travel in state and handler.
    bus.SendOperation(operation, state, handler);
    return state->GetFuture();
}

// The worksheet road: the answer is worksheetConnect holding the selection
// innerExpected.
template <class R>
std::shared_future<R> SendWorksheet(IMessageBus& bus, qev::Operation& operation,
                                    const CompletionCallback<R>& callback, int innerExpected,
                                    const TypedHandler<R, WorksheetChoice>& onExpected) {
    // Dispatches a second time, on the choice inside worksheetConnect. An answer of
    // worksheetConnect holding an error passes the outer test, then fails the state in the inner
    // one. The inner result can be dropped, since SendRemote's handler returns true after calling
    // this.
    TypedHandler<R, RemoteChoice> outer = [innerExpected, onExpected](AsyncState<R>& state,
                                                                      const RemoteChoice& choice) {
        TerminalConnection::DispatchResponse(state, choice.worksheetConnect(), innerExpected,
                                             [&](const WorksheetChoice& worksheet) {
                                                 onExpected(state, worksheet);
                                                 return true;
                                             });
    };
    // A failure at the outer level does not reach the lambda above; SendRemote's dispatch has
    // already failed the state with the failure's text.
    return SendRemote<R>(bus, operation, callback, RemoteChoice::SELECTION_ID_WORKSHEET_CONNECT,
                         outer);
}

// The local road: sends request (the caller's reference is given up in
// every case) expecting the local selection expected.
std::shared_future<void> SendLocal(IMessageBus& bus,
                                   Vantrel::Util::RefCountedHolder<LocalRequest>& request,
                                   const CompletionCallback<void>& callback) {
    // Local requests differ from remote ones in their message class and in being reference
    // counted, so they need their own handler, which casts to LocalResponse. The road is built for
    // operations without a value: it accepts the success selection and completes a void state.
    auto state = std::make_shared<AsyncState<void>>(callback);
    ResponseHandler handler = [state](IResponse& answer) {
        const LocalResponse& response = dynamic_cast<LocalResponse&>(answer);
        return TerminalConnection::DispatchResponse(*state, response,
                                                    LocalChoice::SELECTION_ID_SUCCESS,
                                                    [&](const LocalChoice&) {
                                                        state->SetValue();
                                                        return true;
                                                    });
    };
    // The request must be completely filled in before this point, because the bus gets the object
    // itself and not a copy made here.
    bus.SendLocalRequest(request.Get(), state, handler);
    return state->GetFuture();
}

// A success answer carries no value for these operations, so the choice is ignored; its arrival is
// the result.
void CompleteVoid(AsyncState<void>& state, const RemoteChoice&) { state.SetValue(); }

// Reads worksheet() without a test of its own: it is passed to SendWorksheet together with
// SELECTION_ID_WORKSHEET, so the dispatch has already matched the selection. Keep the two paired.
void CompleteWorksheet(AsyncState<Worksheet>& state, const WorksheetChoice& choice) {
    state.SetValue(WorksheetOf(choice.worksheet()));
}

// The road of the remote operations that return nothing. The explicit <void> is needed: R cannot
// be deduced from a plain function pointer, but once R is fixed the pointer converts to the
// std::function parameter.
std::shared_future<void> SendVoid(IMessageBus& bus, qev::Operation& operation,
                                  const CompletionCallback<void>& callback) {
    return SendRemote<void>(bus, operation, callback, RemoteChoice::SELECTION_ID_SUCCESS,
                            &CompleteVoid);
}

// Fetching, creating and editing a worksheet are all answered with a worksheet record, so they
// share this pairing of expected selection and converter.
std::shared_future<Worksheet> SendWorksheetRecord(IMessageBus& bus, qev::Operation& operation,
                                                  const CompletionCallback<Worksheet>& callback) {
    return SendWorksheet<Worksheet>(bus, operation, callback,
                                    WorksheetChoice::SELECTION_ID_WORKSHEET, &CompleteWorksheet);
}

// The four security edits share their request's shape.
template <class Edit>
void FillSecurityEdit(Edit& edit, const char* id, const std::vector<std::string>& securities) {
    // A template because the edit requests are unrelated types that merely share the id() and
    // securities() accessors. edit refers to the element inside the operation, so filling it
    // changes the request that is about to be sent.
    edit.id() = id;
    CopySecurities(edit.securities(), securities);
}

}  // namespace

// Does not register for bus events: shared_from_this() cannot work until a shared pointer owns the
// object, so the maker calls SubscribeBusEvents afterwards.
TerminalConnection::TerminalConnection(const std::shared_ptr<IMessageBus>& bus) : bus(bus) {}

// The handlers made by SendRemote and SendLocal capture their state but not the connection, so an
// answer that arrives after this destructor can still complete its future. CreateComponent
// differs: its state holds a reference that postpones the destructor.
TerminalConnection::~TerminalConnection() = default;

std::shared_future<void> TerminalConnection::RunFunctionInPanel(
    short panel, const char* mnemonic, const char* tails,
    const std::vector<std::string>& securities,
    const std::vector<Property>& applicationProperties, const CompletionCallback<void>& callback) {
    qev::Operation operation;
    // Selecting an alternative returns a reference to it inside the operation, so the assignments
    // below write directly into the request.
    qev::RunFunctionInPanel& run = operation.request().selectRunFunctionInPanel();
    run.mnemonic() = mnemonic;
    // tails is optional: a null pointer leaves the field untouched, while "" is assigned as an
    // empty text.
    if (tails != nullptr) {
        run.tails() = tails;
    }
    run.panel() = panel;
    CopyStrings(run.securities(), securities);
    ToVariant(run.applicationProperties(), applicationProperties);
    return SendVoid(*bus, operation, callback);
}

std::shared_future<std::vector<Group>> TerminalConnection::GetAllGroups(
    const CompletionCallback<std::vector<Group>>& callback) {
    qev::Operation operation;
    operation.request().selectGetAllGroups();
    return SendRemote<std::vector<Group>>(
        *bus, operation, callback, RemoteChoice::SELECTION_ID_GET_ALL_GROUPS,
        [](AsyncState<std::vector<Group>>& state, const RemoteChoice& choice) {
            // The groups are collected first and the state completed once at the end, with the
            // vector moved in. A terminal without groups yields an empty vector, not a failure.
            std::vector<Group> groups;
            for (const qev::Group& group : choice.getAllGroups().group()) {
                groups.push_back(GroupOf(group));
            }
            state.SetValue(std::move(groups));
        });
}

std::shared_future<Group> TerminalConnection::GetGroupValue(const char* name,
                                                            const CompletionCallback<Group>& callback) {
    qev::Operation operation;
    // The answer comes back as groupValue, which wraps one group with name, type and value; the
    // caller gets that whole group and not just its value text.
    operation.request().selectGetGroupValue().name() = name;
    return SendRemote<Group>(*bus, operation, callback, RemoteChoice::SELECTION_ID_GROUP_VALUE,
                             [](AsyncState<Group>& state, const RemoteChoice& choice) {
                                 state.SetValue(GroupOf(choice.groupValue().group()));
                             });
}

std::shared_future<void> TerminalConnection::SetGroupValue(const char* name, const char* value,
                                                           const char* cookie,
                                                           const CompletionCallback<void>& callback) {
    qev::Operation operation;
    qev::SetGroupValue& set = operation.request().selectSetGroupValue();
    set.name() = name;
    set.value() = value;
    // cookie is a nullable field: makeValue() marks it present and returns the place to write. A
    // null pointer therefore sends no cookie, whereas "" sends a present but empty one.
    if (cookie != nullptr) {
        set.cookie().makeValue() = cookie;
    }
    return SendVoid(*bus, operation, callback);
}

std::shared_future<void> TerminalConnection::SubscribeGroupEvents(
    const GroupEventHandler& handler, const CompletionCallback<void>& callback) {
    {
        // The handler is stored before the request goes out, because an event may reach the
        // delivery thread before this method returns. A second call replaces the first handler.
        // The inner block ends the lock before the bus is called.
        Vantrel::Util::CriticalSectionLock guard(&groupEventLock);
        groupEventHandler = handler;
    }
    qev::Operation operation;
    operation.request().selectSubscribeGroupEvents();
    return SendVoid(*bus, operation, callback);
}

std::shared_future<void> TerminalConnection::UnsubscribeGroupEvents(
    const CompletionCallback<void>& callback) {
    // Declared outside the locked block so that the old handler, with whatever it captured, is
    // destroyed after the lock is released. An event whose copy of the handler was taken before
    // the swap can still call it once this has returned.
    GroupEventHandler released;
    {
        Vantrel::Util::CriticalSectionLock guard(&groupEventLock);
        released.swap(groupEventHandler);
    }
    qev::Operation operation;
    operation.request().selectUnsubscribeGroupEvents();
    return SendVoid(*bus, operation, callback);
}

std::shared_future<std::vector<std::string>> TerminalConnection::IntrospectAvailableComponents(
    const CompletionCallback<std::vector<std::string>>& callback) {
    qev::Operation operation;
    operation.request().selectIntrospectAvailableComponents();
    return SendRemote<std::vector<std::string>>(
        *bus, operation, callback, RemoteChoice::SELECTION_ID_AVAILABLE_COMPONENTS_INTROSPECTION,
        [](AsyncState<std::vector<std::string>>& state, const RemoteChoice& choice) {
            // The names keep the order of the answer; an empty list completes the future with an
            // empty vector.
            std::vector<std::string> names;
            for (const schema::String& name : choice.availableComponentsIntrospection().names()) {
                names.push_back(Text(name));
            }
            state.SetValue(std::move(names));
        });
}

std::shared_future<Component> TerminalConnection::CreateComponent(
    const char* name, const std::vector<Property>& properties,
    const CompletionCallback<Component>& callback) {
    // Taken before anything is sent, so a connection that no shared pointer owns fails here with
    // std::bad_weak_ptr and leaves no request behind.
    std::shared_ptr<TerminalConnection> self = shared_from_this();
    qev::Operation operation;
    qev::CreateComponent& create = operation.request().selectCreateComponent();
    create.name() = name;
    ToVariant(create.applicationProperties(), properties);
    // Uses its own state type instead of SendRemote, because one answer may not be enough: the
    // extra tempState carries the component, timers and connection across further answers and
    // timer callbacks until the window is ready.
    auto state = std::make_shared<CreateComponentState>(callback);
    // Must be set before SendOperation, since the answer may be handled on another thread at once.
    // It keeps the connection alive even if the caller drops its last reference while the
    // component is being created.
    state->tempState.connection = std::move(self);
    ResponseHandler handler = [state](IResponse& answer) {
        return OnCreateComponentResponse(state, answer);
    };
    bus->SendOperation(operation, state, handler);
    return state->GetFuture();
}

std::shared_future<void> TerminalConnection::DestroyComponent(
    const char* cookie, const CompletionCallback<void>& callback) {
    // The hook is given its own std::string built from cookie, so cookie must not be null.
    OnComponentDestroying(std::string(cookie));
    qev::Operation operation;
    operation.request().selectDestroyComponent().cookie() = cookie;
    return SendVoid(*bus, operation, callback);
}

std::shared_future<void> TerminalConnection::ReparentComponent(
    int acid, WindowHandle hWndParent, int frameType, const CompletionCallback<void>& callback) {
    // The holder owns the reference that new creates, so it is not leaked if filling the request
    // throws. The handle below is converted through intptr_t because a pointer cannot be cast
    // statically to int; narrowing keeps the low 32 bits, which are the significant ones of a
    // Win32 window handle.
    Vantrel::Util::RefCountedHolder<LocalRequest> request(new LocalRequest());
    qel::ReparentComponent& reparent = request->message.request().selectReparentComponent();
    reparent.acid() = acid;
    // Window handles travel as 32-bit numbers.
    reparent.hWndParent() = static_cast<int>(reinterpret_cast<std::intptr_t>(hWndParent));
    reparent.frameType() = frameType;
    return SendLocal(*bus, request, callback);
}

std::shared_future<void> TerminalConnection::SetFrameType(int acid, int frameType,
                                                          const CompletionCallback<void>& callback) {
    // Addresses the component by its acid through the local controller, as ReparentComponent does,
    // whereas the property and destroy operations name it by cookie through the remote one.
    Vantrel::Util::RefCountedHolder<LocalRequest> request(new LocalRequest());
    qel::SetFrameType& set = request->message.request().selectSetFrameType();
    set.acid() = acid;
    set.frameType() = frameType;
    return SendLocal(*bus, request, callback);
}

std::shared_future<std::vector<Property>> TerminalConnection::GetProperty(
    const char* cookie, const std::vector<std::string>& names,
    const CompletionCallback<std::vector<Property>>& callback) {
    qev::Operation operation;
    qev::GetProperty& get = operation.request().selectGetProperty();
    get.cookie() = cookie;
    CopyStrings(get.name(), names);
    return SendRemote<std::vector<Property>>(
        *bus, operation, callback, RemoteChoice::SELECTION_ID_COMPONENT_PROPERTY,
        [](AsyncState<std::vector<Property>>& state, const RemoteChoice& choice) {
            // FromVariant fills this local list first; the state is completed only after the
            // conversion has succeeded, so no partly converted list reaches the caller.
            std::vector<Property> properties;
            FromVariant(properties, choice.componentProperty().property());
            state.SetValue(std::move(properties));
        });
}

std::shared_future<void> TerminalConnection::SetProperty(const char* cookie,
                                                         const std::vector<Property>& properties,
                                                         const CompletionCallback<void>& callback) {
    // The counterpart of GetProperty: the list goes through ToVariant into the request, and the
    // answer is a bare success that does not return the properties.
    qev::Operation operation;
    qev::SetProperty& set = operation.request().selectSetProperty();
    set.cookie() = cookie;
    ToVariant(set.property(), properties);
    return SendVoid(*bus, operation, callback);
}

std::shared_future<void> TerminalConnection::DestroyAllComponents(
    const CompletionCallback<void>& callback) {
    // One call stands for all components; OnComponentDestroying is not called for them one by one,
    // so an override that tracks components has to clear everything here.
    OnAllComponentsDestroying();
    qev::Operation operation;
    operation.request().selectDestroyAllComponents();
    return SendVoid(*bus, operation, callback);
}

std::shared_future<std::vector<Worksheet>> TerminalConnection::GetWorksheetList(
    const CompletionCallback<std::vector<Worksheet>>& callback) {
    qev::Operation operation;
    // Worksheet requests are nested twice, a choice inside worksheetConnect, which mirrors the
    // nested answer that SendWorksheet unpacks.
    operation.request().selectWorksheetConnect().selectGetWorksheetList();
    return SendWorksheet<std::vector<Worksheet>>(
        *bus, operation, callback, WorksheetChoice::SELECTION_ID_WORKSHEET_LIST,
        [](AsyncState<std::vector<Worksheet>>& state, const WorksheetChoice& choice) {
            std::vector<Worksheet> worksheets;
            // Each record is converted in full, securities included, by the same function that
            // serves the single-worksheet operations.
            for (const qev::WorksheetRecord& record : choice.worksheetList().worksheets()) {
                worksheets.push_back(WorksheetOf(record));
            }
            state.SetValue(std::move(worksheets));
        });
}

std::shared_future<Worksheet> TerminalConnection::GetWorksheet(
    const char* id, const CompletionCallback<Worksheet>& callback) {
    qev::Operation operation;
    // The selections chain because each returns the alternative it has just made current; the last
    // one exposes the id to fill in.
    operation.request().selectWorksheetConnect().selectGetWorksheet().id() = id;
    return SendWorksheetRecord(*bus, operation, callback);
}

std::shared_future<Worksheet> TerminalConnection::CreateWorksheet(
    const char* name, const std::vector<std::string>& securities,
    const CompletionCallback<Worksheet>& callback) {
    qev::Operation operation;
    // The reference points into operation, which therefore has to stay in scope until the request
    // has been sent. The securities go out in the given order, and the future receives the record
    // the terminal answers with.
    qev::CreateWorksheet& create = operation.request().selectWorksheetConnect().selectCreateWorksheet();
    create.name() = name;
    CopySecurities(create.securities(), securities);
    return SendWorksheetRecord(*bus, operation, callback);
}

std::shared_future<Worksheet> TerminalConnection::ReplaceSecurities(
    const char* id, const std::vector<std::string>& securities,
    const CompletionCallback<Worksheet>& callback) {
    qev::Operation operation;
    // Which select call is made is all that distinguishes this edit from append and remove; the
    // filling and the answer are the same. An empty list is sent as it is.
    FillSecurityEdit(operation.request().selectWorksheetConnect().selectReplaceSecurities(), id,
                     securities);
    return SendWorksheetRecord(*bus, operation, callback);
}

std::shared_future<Worksheet> TerminalConnection::AppendSecurities(
    const char* id, const std::vector<std::string>& securities,
    const CompletionCallback<Worksheet>& callback) {
    qev::Operation operation;
    // The result is the worksheet as the terminal reports it, not a list computed here from the
    // securities passed in.
    FillSecurityEdit(operation.request().selectWorksheetConnect().selectAppendSecurities(), id,
                     securities);
    return SendWorksheetRecord(*bus, operation, callback);
}

std::shared_future<Worksheet> TerminalConnection::RemoveSecurities(
    const char* id, const std::vector<std::string>& securities,
    const CompletionCallback<Worksheet>& callback) {
    qev::Operation operation;
    FillSecurityEdit(operation.request().selectWorksheetConnect().selectRemoveSecurities(), id,
                     securities);
    return SendWorksheetRecord(*bus, operation, callback);
}

// The hooks are empty rather than pure, so the connection can be used directly when no hosting is
// wanted.
void TerminalConnection::OnComponentCreated(const Component&) {}

void TerminalConnection::OnComponentDestroying(const std::string&) {}

void TerminalConnection::OnAllComponentsDestroying() {}

void TerminalConnection::SubscribeBusEvents() {
    // The bus keeps its handlers and the connection keeps the bus; a strong reference captured
    // here would close that circle and neither would be freed.
    const std::weak_ptr<TerminalConnection> weak = shared_from_this();
    bus->AddEventHandler([weak](IMsg& message) {
        // lock() yields a strong reference for the length of the call, so the connection cannot be
        // destroyed in the middle of an event. Once it is gone the message is dropped.
        if (std::shared_ptr<TerminalConnection> self = weak.lock()) {
            self->OnGroupEvent(message);
        }
    });
}

void TerminalConnection::OnGroupEvent(IMsg& message) {
    // The handler is copied under the lock and called after it is released, so a slow handler does
    // not block a thread that subscribes or unsubscribes, and replacing the stored one cannot
    // destroy the copy in use.
    GroupEventHandler handler;
    {
        Vantrel::Util::CriticalSectionLock guard(&groupEventLock);
        handler = groupEventHandler;
    }
    if (!handler) {
        return;
    }
    // The pointer form of the cast gives null for a message without a schema identity, which is
    // then skipped. Id 1 is the remote controller's schema, the one that carries group events.
    const ISchemaMsg* schemaMsg = dynamic_cast<const ISchemaMsg*>(&message);
    if (schemaMsg == nullptr || schemaMsg->GetSchemaId() != 1) {
        return;
    }
    const RemoteResponse& event = dynamic_cast<RemoteResponse&>(message);
    const RemoteChoice& choice = event.message->response();
    // The order of the two tests matters: groupEvent() is read only after the outer selection has
    // proved to be a group event.
    if (choice.selectionId() != RemoteChoice::SELECTION_ID_GROUP_EVENT ||
        choice.groupEvent().selectionId() != qev::GroupEvent::SELECTION_ID_VALUE_CHANGED) {
        return;
    }
    const qev::GroupValueChanged& changed = choice.groupEvent().valueChanged();
    // Worked out once, because the cookie belongs to the event and not to a group. An event with
    // cookie "c7" and two changed groups gives two handler calls, in message order, both with
    // "c7".
    const std::string cookie = changed.cookie().isNull() ? std::string()
                                                          : Text(changed.cookie().value());
    for (const qev::Group& group : changed.groups()) {
        handler(GroupOf(group), cookie);
    }
}

// Unwraps the choice from the event and leaves the decision to DispatchChoice. Being static, it
// can be called from handlers that hold a state but no connection.
bool TerminalConnection::DispatchResponse(IAsyncExceptionState& state,
                                          const RemoteResponse& response, int expected,
                                          const std::function<bool(const RemoteChoice&)>& onExpected) {
    return DispatchChoice<RemoteChoice>(state, response.message->response(), expected, onExpected);
}

bool TerminalConnection::DispatchResponse(IAsyncExceptionState& state,
                                          const LocalResponse& response, int expected,
                                          const std::function<bool(const LocalChoice&)>& onExpected) {
    return DispatchChoice<LocalChoice>(state, response.message->response(), expected, onExpected);
}

// Has its own body because a worksheet answer reports trouble through an error alternative, where
// DispatchChoice looks for a failure. The response is already the inner choice, so there is no
// event to unwrap.
bool TerminalConnection::DispatchResponse(
    IAsyncExceptionState& state, const WorksheetChoice& response, int expected,
    const std::function<bool(const WorksheetChoice&)>& onExpected) {
    const int selection = response.selectionId();
    if (selection == expected) {
        return onExpected(response);
    }
    if (selection == WorksheetChoice::SELECTION_ID_ERROR) {
        // The error is rendered as text here, while the message is still alive, so the exception
        // owns all it needs. Callers get one message string and not the error's separate fields.
        std::ostringstream printed;
        response.error().print(printed, 0, 4);
        Fail(state, "Request failed. " + printed.str());
        return true;
    }
    Fail(state, "Unrecognized response.");
    return true;
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
