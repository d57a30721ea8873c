// Helpers shared by every libFuzzer target.
#include <KestrineFuzz.h>

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <utility>

namespace KestrineFuzz {

namespace {

// Signed, because blocks allocated before the hooks were installed are subtracted when freed
// without ever having been added. Only differences from a scope's base are used.
std::atomic<long long> gLive{0};
std::atomic<long long> gPeak{0};

void OnMalloc(const volatile void*, std::size_t size) {
    long long live = gLive.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
    long long peak = gPeak.load();
    // A failed exchange reloads peak, so the loop ends once this thread has stored its value or
    // another has stored one at least as high.
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
}

void OnFree(const volatile void* block) {
    if (block == nullptr) return;
    const void* address = const_cast<const void*>(block);
    // The allocator may be asked for a size only for a block it owns.
    if (__sanitizer_get_ownership(address) == 0) return;
    gLive.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(address)));
}

// Evaluated during static initialisation. The result is kept for MemoryScope to check: without the
// hooks Growth() would stay 0 and any limit on it would seem to be met.
const bool gInstalled = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;

}  // namespace

void Check(bool condition) {
    if (!condition) std::abort();
}

MemoryScope::MemoryScope() : base_(gLive.load()) {
    Check(gInstalled);
    gPeak.store(base_);
}

// Measures the peak, not what is held now: from a base of 1000, a rise to 1500 and a fall to 1100
// give 500.
long long MemoryScope::Growth() const { return gPeak.load() - base_; }

PiecewiseInStreamBuf::PiecewiseInStreamBuf(const char* data, std::size_t size,
                                           std::vector<std::size_t> pieces)
    : data_(data), size_(size), offset_(0), pieces_(std::move(pieces)), next_(0) {
    if (pieces_.empty()) pieces_.push_back(1);
    for (std::size_t& piece : pieces_) piece = std::max<std::size_t>(piece, 1);
    // The empty get area sends the first read to underflow. The octets are not copied, so data
    // must outlive the buffer; the cast is there because setg takes char*.
    char* start = const_cast<char*>(data_);
    setg(start, start, start);
}

PiecewiseInStreamBuf::int_type PiecewiseInStreamBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (offset_ >= size_) return traits_type::eof();
    // Sizes 3 and 5 over 10 octets give pieces of 3, 5 and 2, the last cut to what remains.
    std::size_t piece = std::min(pieces_[next_++ % pieces_.size()], size_ - offset_);
    char* start = const_cast<char*>(data_) + offset_;
    offset_ += piece;
    setg(start, start, start + piece);
    return traits_type::to_int_type(*gptr());
}

std::vector<std::size_t> PiecesFromOctets(const std::uint8_t* data, std::size_t size) {
    std::vector<std::size_t> pieces;
    pieces.reserve(size);
    // 0 gives 1, 15 gives 16 and 16 gives 1 again.
    for (std::size_t i = 0; i < size; ++i) pieces.push_back(1 + data[i] % 16);
    return pieces;
}

}  // namespace KestrineFuzz
