// The terminal's remote-control API, as the client's users see it.
//
// Twenty asynchronous operations: run functions in panels, list the
// available components, create, reparent and destroy hosted components and
// set their frame type, read and write component properties, read and write
// groups and receive group events, read and edit worksheets. Each operation
// sends one request to the terminal and returns a std::shared_future of its
// result; its last parameter is an optional completion callback (empty for
// none), called at most once on the completing thread after the result is
// stored (see AsyncState.h). What goes wrong before the request leaves (a bus
// that is not connected, a property that cannot be converted) is thrown to
// the caller; what goes wrong afterwards (a failure or unexpected answer, a
// lost connection) is stored in the future.
#ifndef VANTREL_RUK_TERMINALAPI_ITERMINALCONNECTION_H
#define VANTREL_RUK_TERMINALAPI_ITERMINALCONNECTION_H

#include <terminalapi/Component.h>
#include <terminalapi/Group.h>
#include <terminalapi/Property.h>
#include <terminalapi/WindowHandle.h>
#include <terminalapi/Worksheet.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// The completion callback of an operation whose result is R.
template <class R>
using CompletionCallback = std::function<void(std::shared_future<R>&)>;

// Receives each changed group of a group event, with the event's cookie ("" when it
// carries none).
typedef std::function<void(const Group& group, const std::string& cookie)> GroupEventHandler;

// Texts given as const char* are copied up to their terminating zero and must
// not be null unless said otherwise.
class ITerminalConnection {
public:
    virtual ~ITerminalConnection() = default;

    // Runs the function mnemonic with tails (null: none) in panel, with the
    // securities and the application properties. Throws std::domain_error
    // "Invalid data type." for a property without a value.
    virtual std::shared_future<void> RunFunctionInPanel(
        short panel, const char* mnemonic, const char* tails,
        const std::vector<std::string>& securities,
        const std::vector<Property>& applicationProperties,
        const CompletionCallback<void>& callback) = 0;

    // Every group of the terminal, in its order.
    virtual std::shared_future<std::vector<Group>> GetAllGroups(
        const CompletionCallback<std::vector<Group>>& callback) = 0;

    // The group called name.
    virtual std::shared_future<Group> GetGroupValue(const char* name,
                                                    const CompletionCallback<Group>& callback) = 0;

    // Sets the group called name to value; cookie may be null (then none is
    // sent).
    virtual std::shared_future<void> SetGroupValue(const char* name, const char* value,
                                                   const char* cookie,
                                                   const CompletionCallback<void>& callback) = 0;

    // Installs handler (replacing an earlier one) before the request is sent;
    // it stays installed whatever the answer is, and receives group events
    // until UnsubscribeGroupEvents.
    virtual std::shared_future<void> SubscribeGroupEvents(
        const GroupEventHandler& handler, const CompletionCallback<void>& callback) = 0;

    // Removes the group-event handler before the request is sent, whatever
    // the answer is.
    virtual std::shared_future<void> UnsubscribeGroupEvents(
        const CompletionCallback<void>& callback) = 0;

    // The names of the components the terminal can create.
    virtual std::shared_future<std::vector<std::string>> IntrospectAvailableComponents(
        const CompletionCallback<std::vector<std::string>>& callback) = 0;

    // Creates the component called name with the properties; the future
    // receives it once its window exists, has a size and its terminal frame
    // has been hidden. Throws std::bad_weak_ptr on a connection that no
    // shared pointer owns, std::domain_error "Invalid data type." for a
    // property without a value.
    virtual std::shared_future<Component> CreateComponent(
        const char* name, const std::vector<Property>& properties,
        const CompletionCallback<Component>& callback) = 0;

    // Destroys the component of cookie.
    virtual std::shared_future<void> DestroyComponent(const char* cookie,
                                                      const CompletionCallback<void>& callback) = 0;

    // Moves the component acid into the window hWndParent (null: out of its
    // window) with frameType.
    virtual std::shared_future<void> ReparentComponent(int acid, WindowHandle hWndParent,
                                                       int frameType,
                                                       const CompletionCallback<void>& callback) = 0;

    // Sets the frame type of the component acid.
    virtual std::shared_future<void> SetFrameType(int acid, int frameType,
                                                  const CompletionCallback<void>& callback) = 0;

    // The properties called names of the component of cookie.
    virtual std::shared_future<std::vector<Property>> GetProperty(
        const char* cookie, const std::vector<std::string>& names,
        const CompletionCallback<std::vector<Property>>& callback) = 0;

    // Sets properties on the component of cookie. Throws std::domain_error
    // "Invalid data type." for a property without a value.
    virtual std::shared_future<void> SetProperty(const char* cookie,
                                                 const std::vector<Property>& properties,
                                                 const CompletionCallback<void>& callback) = 0;

    // Destroys every component of this client.
    virtual std::shared_future<void> DestroyAllComponents(
        const CompletionCallback<void>& callback) = 0;

    // The worksheets of the terminal's worksheet service.
    virtual std::shared_future<std::vector<Worksheet>> GetWorksheetList(
        const CompletionCallback<std::vector<Worksheet>>& callback) = 0;

    // The worksheet id.
    virtual std::shared_future<Worksheet> GetWorksheet(
        const char* id, const CompletionCallback<Worksheet>& callback) = 0;

    // A new worksheet called name holding securities.
    virtual std::shared_future<Worksheet> CreateWorksheet(
        const char* name, const std::vector<std::string>& securities,
        const CompletionCallback<Worksheet>& callback) = 0;

    // The worksheet id with its securities replaced by securities.
    virtual std::shared_future<Worksheet> ReplaceSecurities(
        const char* id, const std::vector<std::string>& securities,
        const CompletionCallback<Worksheet>& callback) = 0;

    // The worksheet id with securities appended.
    virtual std::shared_future<Worksheet> AppendSecurities(
        const char* id, const std::vector<std::string>& securities,
        const CompletionCallback<Worksheet>& callback) = 0;

    // The worksheet id with securities removed.
    virtual std::shared_future<Worksheet> RemoveSecurities(
        const char* id, const std::vector<std::string>& securities,
        const CompletionCallback<Worksheet>& callback) = 0;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
