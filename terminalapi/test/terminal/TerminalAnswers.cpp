/*
 * Builds the terminal's Event answers as BER and wraps them into frames. The builders hand
 * EventBer a lambda that writes the response selection, and EventBer writes the fields common to
 * all Events around it. The result is bare BER; EventFrame must then put it into the
 * remote-controller schema message and the frame before it can go on the pipe.
 */
#include <testterminal/TerminalAnswers.h>

#include <testterminal/BerWriter.h>
#include <testterminal/TerminalWire.h>

#include <functional>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace testing {

namespace {

// An Event whose response choice holds the selection that writeSelection
// writes (its own identifier included).
std::string EventBer(const EventHeader& header, const std::function<void(BerWriter&)>& writeSelection) {
    BerWriter writer;
    writer.Begin(TagClass::Universal, 16)
        .Text(0, header.appId)
        .Text(1, header.sessionId)
        .Int(2, header.correlationId)
        .BeginContext(3)   // response
        .BeginContext(0);  // its inner wrapper
    // writeSelection must close all that it opens, since the three End calls below match the inner
    // wrapper, the response and the sequence.
    writeSelection(writer);
    writer.End().End().End();
    return writer.Octets();
}

std::string EmptySelection(const EventHeader& header, int selection) {
    return EventBer(header, [&](BerWriter& w) { w.BeginContext(selection).End(); });
}

}  // namespace

std::string SuccessEventBer(const EventHeader& header) { return EmptySelection(header, kSuccessSelection); }

std::string RegistrationCompleteEventBer(const EventHeader& header) {
    return EmptySelection(header, kRegistrationCompleteSelection);
}

std::string FailureEventBer(const EventHeader& header, const FailureContent& failure) {
    // The tags stay fixed when a text is absent: with only a human message the failure holds
    // members 0 and 2.
    return EventBer(header, [&](BerWriter& w) {
        w.BeginContext(kFailureSelection).Int(0, failure.code);
        if (failure.hasMessage) w.Text(1, failure.message);
        if (failure.hasHumanMessage) w.Text(2, failure.humanMessage);
        w.End();
    });
}

std::string ComponentDestroyedEventBer(const EventHeader& header, const std::string& cookie) {
    return EventBer(header, [&](BerWriter& w) {
        w.BeginContext(kComponentEventSelection)
            .BeginContext(0)   // the component event's inner wrapper
            .BeginContext(2)   // componentDestroyed
            .Text(0, cookie)
            .End()
            .End()
            .End();
    });
}

std::string EventFrame(const std::string& eventBer) {
    return BuildFrame(BuildSchemaMessage(kRemoteSchemaName, kRemoteSchemaVersion, eventBer));
}

}  // namespace testing
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
