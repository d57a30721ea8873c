// The client's message factory: turns the payload of an arrived frame into
// the response of its schema.
#ifndef VANTREL_RUK_TERMINALAPI_MESSAGEFACTORY_H
#define VANTREL_RUK_TERMINALAPI_MESSAGEFACTORY_H

#include <terminalapi/ClassBase.h>

#include <messaging/IMsg.h>
#include <util/InMsgStream.h>
#include <util/RefCountedObject.h>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// Made with one reference for each bus open and held by the end point. No
// state: any thread may use it.
class MessageFactory : public Vantrel::Util::RefCountedObject,
                       public Vantrel::Messaging::IMsgFactory,
                       public ClassBase {
public:
    // Its own count.
    Vantrel::Util::IRefCountedObject* GetRefCountedObject() override;

    // Reads a schema message from the stream's cursor: the marker byte and
    // the version are read and not examined; the schema name, compared byte
    // for byte, chooses the response
    //   "qev_local_controller"   Response<qevlocalcontroller::Event, 0, 1>
    //   "qev_remote_controller"  Response<qevremotecontroller::Event, 1, 2>
    //   "qev_dorn_msg"           Response<qevdornmsg::Envelope, 2, 2>
    // which then reads its body (Response::Deserialize). Returns it with one
    // reference, which the caller owns. Throws, leaving no response behind:
    //   std::runtime_error "Invalid schema name" for any other name (an empty
    //   one too), before a response is made;
    //   the response's failures (a bad BER length, "Failed to decode
    //   message - ..."), the response released;
    //   the stream's own error for a message that ends early.
    Vantrel::Messaging::IMsg* CreateMsg(Vantrel::Util::InMsgStream* stream) override;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
