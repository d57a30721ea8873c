// The failure a frame parser reports for damaged input.
#ifndef VANTREL_UTIL_BADMSGFORMATEXCEPTION_H
#define VANTREL_UTIL_BADMSGFORMATEXCEPTION_H

#include <stdexcept>
#include <string>

namespace Vantrel {
namespace Util {

// Thrown by MsgFrameParser::Parse when the received bytes are no valid frame;
// what() is the parser's text. The connection answers it with Resync.
class BadMsgFormatException : public std::runtime_error {
public:
    explicit BadMsgFormatException(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace Util
}  // namespace Vantrel

#endif
