// The BER body of one received schema message.
#include <terminalapi/ReceivedBody.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {

namespace {

std::atomic<int> gHeapBlocksTaken{0};

// Reads the length and refuses one the message cannot hold.
int ReadBodyLength(Vantrel::Util::InMsgStream& stream) {
    const int32_t length = stream.ReadInt32();
    const int left = stream.GetRemaining();
    if (length < 0 || length > left) {
        throw std::runtime_error("Bad message format - BER length " + std::to_string(length) +
                                 " (bytes left in the message: " + std::to_string(left) + ")");
    }
    return length;
}

}  // namespace

ReceivedBody::ReceivedBody(Vantrel::Util::InMsgStream& stream)
    : heap_(), data_(inline_), length_(ReadBodyLength(stream)) {
    if (length_ > kInlineSize) {
        heap_.reset(new char[length_]);
        ++gHeapBlocksTaken;
        data_ = heap_.get();
    }
    stream.ReadBytes(data_, 0, length_);
}

ReceivedBody::~ReceivedBody() = default;

int ReceivedBody::GetHeapBlocksTaken() {
    return gHeapBlocksTaken.load();
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
