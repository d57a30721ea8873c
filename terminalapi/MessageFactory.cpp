// The client's message factory.
#include <terminalapi/MessageFactory.h>

#include <terminalapi/Response.h>
#include <terminalapi/SchemaNameFromId.h>

#include <stdexcept>
#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {

namespace {

using Vantrel::Messaging::IMsg;

// A new, empty response of the schema named name.
IMsg* MakeResponseFor(const std::string& name) {
    if (name == gLocalControllerSchemaName) {
        return new Response<VantrelLP::qevlocalcontroller::Event, 0, 1>();
    }
    if (name == gRemoteControllerSchemaName) {
        return new Response<VantrelLP::qevremotecontroller::Event, 1, 2>();
    }
    if (name == gDornMsgSchemaName) {
        return new Response<VantrelLP::qevdornmsg::Envelope, 2, 2>();
    }
    // An unknown name ends here before any response is allocated, with the message body still
    // unread in the stream.
    throw std::runtime_error("Invalid schema name");
}

}  // namespace

Vantrel::Util::IRefCountedObject* MessageFactory::GetRefCountedObject() {
    return this;
}

IMsg* MessageFactory::CreateMsg(Vantrel::Util::InMsgStream* stream) {
    // The byte and the integer are not used, but both must be read, in this order around the name,
    // to leave the stream at the start of the body.
    stream->ReadByte();
    std::string name;
    stream->ReadString(name);
    stream->ReadInt32();
    // The holder frees the response if Deserialize throws; on success Detach passes the reference
    // to the caller.
    Vantrel::Util::RefCountedHolder<IMsg> response(MakeResponseFor(name));
    response->Deserialize(stream);
    return response.Detach();
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
