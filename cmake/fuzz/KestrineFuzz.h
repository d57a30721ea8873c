// Helpers shared by every libFuzzer target (kestrine_fuzzer links them in):
// a gauge of the heap held by the code under test, and an input stream
// buffer that hands out its octets in pieces of sizes chosen by the caller.
#ifndef KESTRINE_FUZZ_KESTRINEFUZZ_H
#define KESTRINE_FUZZ_KESTRINEFUZZ_H

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <vector>

namespace KestrineFuzz {

// Ends the run (a finding) when condition does not hold.
void Check(bool condition);

// The bytes of heap blocks alive in the process, counted through the
// sanitizer's allocation hooks (installed before main). A scope notes the
// count when it starts; Growth() is the most held above that since then.
// One scope at a time (a new one restarts the peak).
class MemoryScope {
public:
    MemoryScope();
    MemoryScope(const MemoryScope&) = delete;
    MemoryScope& operator=(const MemoryScope&) = delete;

    long long Growth() const;

private:
    long long base_;
};

// A non-seekable input buffer over [data, data + size) that shows its octets
// a piece at a time: the pieces take the sizes in turn (each at least 1;
// none given means one octet at a time). Every read that crosses a piece's
// end goes through underflow, as a reader of a stream sees it.
class PiecewiseInStreamBuf : public std::streambuf {
public:
    PiecewiseInStreamBuf(const char* data, std::size_t size, std::vector<std::size_t> pieces);

protected:
    int_type underflow() override;

private:
    const char* data_;
    std::size_t size_;
    std::size_t offset_;  // the end of the piece shown
    std::vector<std::size_t> pieces_;
    std::size_t next_;
};

// Piece sizes 1 to 16 drawn from the octets themselves, one per octet: cuts
// that move as the fuzzer changes the input, without a format of their own.
std::vector<std::size_t> PiecesFromOctets(const std::uint8_t* data, std::size_t size);

}  // namespace KestrineFuzz

#endif
