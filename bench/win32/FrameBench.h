// The in-process figures of the bench program: the default frame parser
// taking one whole frame from a received buffer, beside memcpy of the same
// bytes.
#ifndef KESTRINE_BENCH_FRAMEBENCH_H
#define KESTRINE_BENCH_FRAMEBENCH_H

#include <string>

namespace vantrel {
namespace bench {

// A default frame of frameBytes bytes in all (at least 9): the length, a
// payload of frameBytes - 8 patterned bytes, the tail.
std::string MakeFrame(std::size_t frameBytes);

// Parses a frame, or copies its bytes, operations times over; one instance
// per figure.
class FrameParseLoop {
public:
    explicit FrameParseLoop(const std::string& frame) : frame_(frame) {}
    // Each operation queues the frame's buffer on one parser and takes the
    // frame's stream out; throws unless every Parse gives a stream of the
    // frame's payload length.
    void Run(long long operations);

private:
    std::string frame_;
};

class MemcpyLoop {
public:
    explicit MemcpyLoop(const std::string& frame) : frame_(frame), copy_(frame.size(), '\0') {}
    // Each operation copies the frame's bytes into a buffer of the loop's.
    void Run(long long operations);
    // Whether the last copy holds the frame's bytes.
    bool CopyMatches() const { return copy_ == frame_; }

private:
    std::string frame_;
    std::string copy_;
};

}  // namespace bench
}  // namespace vantrel

#endif
