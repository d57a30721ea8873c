// An exchangeable frame protocol: a parser per connection, one shared generator.
#ifndef VANTREL_UTIL_MSGFRAMEPROTOCOL_H
#define VANTREL_UTIL_MSGFRAMEPROTOCOL_H

#include <util/MsgFrameGenerator.h>
#include <util/MsgFrameParser.h>

namespace Vantrel {
namespace Util {

// A pair of frame generator and parser factory. Not reference counted.
class MsgFrameProtocol {
public:
    // A new parser in its initial state; the caller owns its one reference.
    virtual MsgFrameParser* CreateParser() = 0;
    // The protocol's generator, without a new reference: a holder that keeps
    // it takes its own.
    virtual MsgFrameGenerator* GetGenerator() = 0;
    virtual ~MsgFrameProtocol() = default;
};

}  // namespace Util
}  // namespace Vantrel

#endif
