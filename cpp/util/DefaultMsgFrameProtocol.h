// The frame protocol every connection uses unless another is set.
#ifndef VANTREL_UTIL_DEFAULTMSGFRAMEPROTOCOL_H
#define VANTREL_UTIL_DEFAULTMSGFRAMEPROTOCOL_H

#include <util/DefaultMsgFrameGenerator.h>
#include <util/MsgFrameProtocol.h>

namespace Vantrel {
namespace Util {

// Makes DefaultMsgFrameParsers and owns the one DefaultMsgFrameGenerator.
class DefaultMsgFrameProtocol : public MsgFrameProtocol {
public:
    DefaultMsgFrameProtocol();
    DefaultMsgFrameProtocol(const DefaultMsgFrameProtocol&) = delete;
    DefaultMsgFrameProtocol& operator=(const DefaultMsgFrameProtocol&) = delete;
    // Releases the generator.
    ~DefaultMsgFrameProtocol() override;

    // A new DefaultMsgFrameParser; the caller owns its one reference.
    MsgFrameParser* CreateParser() override;
    // The protocol's generator, without a new reference.
    MsgFrameGenerator* GetGenerator() override;

private:
    DefaultMsgFrameGenerator* generator_;  // the protocol's reference
};

// The process-wide default protocol, made on first use (installed by
// compare-and-swap, so every thread gets the same one) and never destroyed.
DefaultMsgFrameProtocol* GetDefaultMsgFrameProtocol();

}  // namespace Util
}  // namespace Vantrel

#endif
