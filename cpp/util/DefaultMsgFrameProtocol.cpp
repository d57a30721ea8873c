// The default frame protocol and its process-wide instance.
#include <util/DefaultMsgFrameProtocol.h>

#include <util/DefaultMsgFrameParser.h>

#include <atomic>

namespace Vantrel {
namespace Util {

namespace {

// Supplies both directions of the default framing: one shared generator, and a new parser for each
// CreateParser call, since a parser keeps the state of its own input. Threads racing on first use
// may each build a protocol, but only the one swapped in is kept.
std::atomic<DefaultMsgFrameProtocol*> gDefaultMsgFrameProtocol(nullptr);

}  // namespace

DefaultMsgFrameProtocol::DefaultMsgFrameProtocol() : generator_(new DefaultMsgFrameGenerator()) {}

DefaultMsgFrameProtocol::~DefaultMsgFrameProtocol() { generator_->Release(); }

MsgFrameParser* DefaultMsgFrameProtocol::CreateParser() { return new DefaultMsgFrameParser(); }

MsgFrameGenerator* DefaultMsgFrameProtocol::GetGenerator() { return generator_; }

DefaultMsgFrameProtocol* GetDefaultMsgFrameProtocol() {
    // Acquire pairs with the release half of the exchange, so a thread that sees the pointer also
    // sees the finished protocol.
    DefaultMsgFrameProtocol* installed = gDefaultMsgFrameProtocol.load(std::memory_order_acquire);
    if (installed != nullptr) return installed;
    DefaultMsgFrameProtocol* made = new DefaultMsgFrameProtocol();
    if (gDefaultMsgFrameProtocol.compare_exchange_strong(installed, made,
                                                         std::memory_order_acq_rel)) {
        return made;
    }
    delete made;  // another thread won; installed now holds its protocol
    return installed;
}

}  // namespace Util
}  // namespace Vantrel
