// Helpers for the schema-message tests: hand-made schema messages as octet
// text, in-streams over them as the frame parser hands them out, and the
// octets a message writes.
#ifndef VANTREL_RUK_TERMINALAPI_TEST_SCHEMAMSGTESTSUPPORT_H
#define VANTREL_RUK_TERMINALAPI_TEST_SCHEMAMSGTESTSUPPORT_H

#include <messaging/IMsg.h>
#include <util/InMsgStream.h>

#include <MsgFramingTestSupport.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {

// The four octets of an Int32, least significant first.
std::string Int32Octets(int32_t value);

// The schema header: marker, the name as a String, the version.
std::string SchemaHeader(const std::string& name, int32_t version, char marker = 0);

// A whole schema message: the header, the body's length, the body.
std::string SchemaMessage(const std::string& name, int32_t version, const std::string& body,
                          char marker = 0);

// The default frame around payload: its length, payload, 55 55 55 55.
std::string Framed(const std::string& payload);

// In-streams over framed payloads, in buffers of a pool that counts them.
class InStreamSource {
public:
    // A pooled stream (one reference for the caller) over payload (at least
    // one octet), framed and cut into one buffer per slice at the ascending
    // offsets cuts into the frame (none: one buffer).
    Vantrel::Util::InMsgStream* Open(const std::string& payload,
                                     const std::vector<size_t>& cuts = {});

    // Buffers not yet given back (a stream holds its own).
    int BuffersAlive() const { return pool_.Alive(); }

private:
    Vantrel::UtilTest::CountingBufferPool pool_;
};

// Serializes msg into a pooled out-stream with the default frame and returns
// every octet of the finished frame.
std::string SerializedFrame(Vantrel::Messaging::IMsg& msg);

// What msg->Print writes.
std::string Printed(Vantrel::Messaging::IMsg& msg);

}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
