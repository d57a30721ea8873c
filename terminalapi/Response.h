// An incoming schema message: one value of a schema type, read from the
// payload of one frame (wire form: see Request.h). MessageFactory makes them.
//
// The instances the client receives:
//   Response<qevlocalcontroller::Event, 0, 1>
//   Response<qevremotecontroller::Event, 1, 2>
//   Response<qevdornmsg::Envelope, 2, 2>
// Their code is compiled once, in the library.
#ifndef VANTREL_RUK_TERMINALAPI_RESPONSE_H
#define VANTREL_RUK_TERMINALAPI_RESPONSE_H

#include <terminalapi/ReceivedBody.h>
#include <terminalapi/SchemaMsg.h>
#include <terminalapi/SchemaNameFromId.h>

#include <messaging/IMsg.h>
#include <util/InMsgStream.h>
#include <util/OutMsgStream.h>
#include <util/RefCountedObject.h>

#include <qevdornmsg_messages.h>
#include <qevlocalcontroller_messages.h>
#include <qevremotecontroller_messages.h>
#include <schemacommon_allocator.h>
#include <schemacommon_bercodec.h>

#include <pimsb_fixedmeminstreambuf.h>
#include <wynber_berdecoder.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// Responses alive in the process: made and not yet destroyed. A test seam
// that shows a failed read leaves none behind.
int GetLiveResponseCount();

namespace detail {
void CountResponseMade();
void CountResponseDestroyed();
}  // namespace detail

// A response of schema SchemaIdValue / SchemaVersionValue holding one T. It is
// made with one reference, and message (with its reference count, in one
// block) empty, from the process default allocator. The correlation id is
// message's correlationId member (-1 in an unsolicited event). No lock: one
// thread at a time; only the reference count is shared.
template <class T, int SchemaIdValue, int SchemaVersionValue>
class Response : public Vantrel::Util::RefCountedObject,
                 public Vantrel::Messaging::IResponse,
                 public SchemaMsg<SchemaIdValue, SchemaVersionValue> {
public:
    Response() : message(std::allocate_shared<T>(VantrelLP::schemacommon::StlAllocator<T>())) {
        detail::CountResponseMade();
    }
    ~Response() override { detail::CountResponseDestroyed(); }

    // Responses are only ever read: throws std::runtime_error
    // "Unexpected Response Serialize".
    void Serialize(Vantrel::Util::OutMsgStream*) override {
        throw std::runtime_error("Unexpected Response Serialize");
    }

    // Reads the BER length and body at the stream's cursor (see ReceivedBody
    // for the length check and the buffer it is read through) and decodes
    // message from them. A body that does not decode throws
    // std::runtime_error "Failed to decode message - " followed by the
    // decoder's diagnostic text; message is then partly filled.
    void Deserialize(Vantrel::Util::InMsgStream* stream) override;

    // Writes "[<schema name>] " and message printed at level 0 with 4 spaces
    // per level.
    void Print(std::ostream& out) override {
        out << "[" << SchemaNameFromId(SchemaIdValue) << "] ";
        message->print(out, 0, 4);
    }

    int32_t GetCorrelationId() override { return message->correlationId(); }
    void SetCorrelationId(int32_t id) override { message->correlationId() = id; }

    // The value received; never null.
    std::shared_ptr<T> message;
};

template <class T, int SchemaIdValue, int SchemaVersionValue>
void Response<T, SchemaIdValue, SchemaVersionValue>::Deserialize(
    Vantrel::Util::InMsgStream* stream) {
    ReceivedBody body(*stream);
    VantrelLP::pimsb::FixedMemInStreamBuf octets(body.Data(),
                                                 static_cast<std::size_t>(body.Length()));
    VantrelLP::wynber::BerDecoder decoder;
    if (decoder.decode(&octets, message.get()) != 0) {
        const std::pair<const char*, const char*> text = decoder.diagnosticText();
        std::string diagnostics;
        if (text.first != nullptr) diagnostics.assign(text.first, text.second);
        throw std::runtime_error("Failed to decode message - " + diagnostics);
    }
}

extern template class Response<VantrelLP::qevlocalcontroller::Event, 0, 1>;
extern template class Response<VantrelLP::qevremotecontroller::Event, 1, 2>;
extern template class Response<VantrelLP::qevdornmsg::Envelope, 2, 2>;

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
