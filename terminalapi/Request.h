// An outgoing schema message: one value of a schema type, written to a
// message stream as the payload of one frame.
//
// Wire form (integers Int32: 4 bytes, little-endian, two's complement):
//
//   offset   size  field
//   0        1     marker, 0
//   1        4     N, the length of the schema name
//   5        N     the schema name, no terminator
//   5 + N    4     the schema version
//   9 + N    4     L, the length of the BER encoding
//   13 + N   L     the value BER-encoded as a UNIVERSAL SEQUENCE
//
// The instances the client sends:
//   Request<qevlocalcontroller::Operation, 0, 1>
//   Request<qevremotecontroller::Operation, 1, 2>
//   Request<qevdornmsg::Envelope, 2, 2>
// Their code is compiled once, in the library.
#ifndef VANTREL_RUK_TERMINALAPI_REQUEST_H
#define VANTREL_RUK_TERMINALAPI_REQUEST_H

#include <terminalapi/SchemaMsg.h>
#include <terminalapi/SchemaNameFromId.h>

#include <messaging/IMsg.h>
#include <util/InMsgStream.h>
#include <util/OutMsgStream.h>
#include <util/RefCountedObject.h>

#include <qevdornmsg_messages.h>
#include <qevlocalcontroller_messages.h>
#include <qevremotecontroller_messages.h>
#include <schemacommon_bercodec.h>

#include <pimma_bufferedsequentialallocator.h>
#include <pimsb_memoutstreambuf.h>
#include <wynber_berencoder.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// Bytes of the stack buffer that an encode uses before it takes heap blocks.
const int kRequestEncodeStackSize = 4096;

// A request of schema SchemaIdValue / SchemaVersionValue holding one T. It is
// made with one reference (its creator's) and message empty, in the process
// default allocator; the sender fills message, sends the request once and
// releases it. The correlation id is message's correlationId member. No
// lock: one thread at a time; only the reference count is shared.
template <class T, int SchemaIdValue, int SchemaVersionValue>
class Request : public Vantrel::Util::RefCountedObject,
                public Vantrel::Messaging::IRequest,
                public SchemaMsg<SchemaIdValue, SchemaVersionValue> {
public:
    Request() : cancelled(false), oneWay(false), message() {}

    // Writes the schema header and the BER encoding of message. The encoding
    // is made in a 4096-byte buffer on the stack that overflows into heap
    // blocks; they are freed before returning. A value the encoder refuses
    // throws std::runtime_error "Failed to encode request"; the header is
    // then already written (the caller discards the stream).
    void Serialize(Vantrel::Util::OutMsgStream* stream) override;

    // Requests are only ever written: throws std::runtime_error
    // "Unexpected Request Deserialize".
    void Deserialize(Vantrel::Util::InMsgStream*) override {
        throw std::runtime_error("Unexpected Request Deserialize");
    }

    // Writes "[<schema name>] " and message printed at level 0 with 4 spaces
    // per level.
    void Print(std::ostream& out) override {
        out << "[" << SchemaNameFromId(SchemaIdValue) << "] ";
        message.print(out, 0, 4);
    }

    int32_t GetCorrelationId() override { return message.correlationId(); }
    void SetCorrelationId(int32_t id) override { message.correlationId() = id; }
    bool IsCancelled() override { return cancelled; }
    void SetCancelled(bool value) override { cancelled = value; }
    bool IsOneWay() override { return oneWay; }
    void SetOneWay(bool value) override { oneWay = value; }

private:
    bool cancelled;
    bool oneWay;

public:
    // The value sent; filled by the sender.
    T message;
};

template <class T, int SchemaIdValue, int SchemaVersionValue>
void Request<T, SchemaIdValue, SchemaVersionValue>::Serialize(Vantrel::Util::OutMsgStream* stream) {
    stream->WriteByte(0);
    stream->WriteString(SchemaNameFromId(SchemaIdValue));
    stream->WriteInt32(SchemaVersionValue);

    char stackBuffer[kRequestEncodeStackSize];
    VantrelLP::pimma::BufferedSequentialAllocator allocator(stackBuffer, sizeof stackBuffer,
                                                            nullptr);
    VantrelLP::pimsb::MemOutStreamBuf encoding(&allocator);
    VantrelLP::wynber::BerEncoder encoder;
    if (encoder.encode(&encoding, message) != 0 ||
        encoding.length() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::runtime_error("Failed to encode request");
    }
    const int length = static_cast<int>(encoding.length());
    stream->WriteInt32(length);
    stream->WriteBytes(encoding.data(), 0, length);
}

extern template class Request<VantrelLP::qevlocalcontroller::Operation, 0, 1>;
extern template class Request<VantrelLP::qevremotecontroller::Operation, 1, 2>;
extern template class Request<VantrelLP::qevdornmsg::Envelope, 2, 2>;

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
