// The BER body of one received schema message, taken out of the in-stream.
//
// The body follows the schema header as an Int32 length L and L bytes. It is
// read into a 2048-byte buffer inside the object (on the reader's stack)
// when L is at most 2048, else into a heap block of exactly L bytes, so that
// ordinary messages need no heap block for their bytes. L is the peer's word:
// it is checked against the bytes the message still holds before any memory
// is chosen for it.
#ifndef VANTREL_RUK_TERMINALAPI_RECEIVEDBODY_H
#define VANTREL_RUK_TERMINALAPI_RECEIVEDBODY_H

#include <util/InMsgStream.h>

#include <memory>

namespace vantrel {
namespace ruk {
namespace terminalapi {

class ReceivedBody {
public:
    // Bodies of up to this many bytes are read into the object itself.
    static const int kInlineSize = 2048;

    // Reads L (an Int32) at the stream's cursor, then the L bytes. A negative
    // L, or one beyond the bytes left in the message after it, throws
    // std::runtime_error "Bad message format - BER length <L> (bytes left in
    // the message: <n>)" before anything is allocated or read past the
    // length. A stream that ends inside the length throws the stream's own
    // error.
    explicit ReceivedBody(Vantrel::Util::InMsgStream& stream);
    ReceivedBody(const ReceivedBody&) = delete;
    ReceivedBody& operator=(const ReceivedBody&) = delete;
    // Frees the heap block, if one was taken.
    ~ReceivedBody();

    const char* Data() const { return data_; }
    int Length() const { return length_; }

    // Heap blocks taken by all bodies of the process so far: a test seam
    // that shows which buffer a body was read through.
    static int GetHeapBlocksTaken();

private:
    char inline_[kInlineSize];
    std::unique_ptr<char[]> heap_;  // null unless the body did not fit inline_
    char* data_;
    int length_;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
