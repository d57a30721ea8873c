// wynber_diagnosticstream.h                                          -*-C++-*-
#ifndef INCLUDED_WYNBER_DIAGNOSTICSTREAM
#define INCLUDED_WYNBER_DIAGNOSTICSTREAM

// The text stream in which the BER encoder and decoder collect their
// diagnostic lines: a standard output stream over a growable memory stream
// buffer whose blocks come from the codec object's allocator.

#include <pimsb_memoutstreambuf.h>

#include <qorma_allocator.h>

#include <optional>
#include <ostream>
#include <utility>

namespace VantrelLP {
namespace wynber {

// An output text stream over allocator memory whose text can be read and
// emptied.
class BerDiagnosticStream : public std::ostream {
  public:
    // Makes an empty stream whose text memory comes from 'allocator'
    // (the process default when null).
    explicit BerDiagnosticStream(qorma::Allocator *allocator);

    ~BerDiagnosticStream() override;

    BerDiagnosticStream(const BerDiagnosticStream &) = delete;
    BerDiagnosticStream &operator=(const BerDiagnosticStream &) = delete;

    // Empties the text and returns its memory to the allocator; clears the
    // stream's state flags.
    void clearText();

    // Returns the begin and end of the text written so far.
    std::pair<const char *, const char *> text() const;

  private:
    qorma::Allocator *d_allocator;
    std::optional<pimsb::MemOutStreamBuf> d_buffer;  // rebuilt by 'clearText'
};

// The diagnostic text of one codec object: its stream is built on first use,
// inside the object, so that a codec that never reports takes no memory.
class BerLazyDiagnosticStream {
  public:
    // Makes a holder whose stream will take its memory from 'allocator'.
    explicit BerLazyDiagnosticStream(qorma::Allocator *allocator) : d_allocator(allocator) {}

    BerLazyDiagnosticStream(const BerLazyDiagnosticStream &) = delete;
    BerLazyDiagnosticStream &operator=(const BerLazyDiagnosticStream &) = delete;

    // Returns the stream, building it on first use.
    BerDiagnosticStream &stream()
    {
        if (!d_stream) {
            d_stream.emplace(d_allocator);
        }
        return *d_stream;
    }

    // Empties the text when the stream exists.
    void clearText()
    {
        if (d_stream) {
            d_stream->clearText();
        }
    }

    // Returns the begin and end of the text; both null before first use.
    std::pair<const char *, const char *> text() const
    {
        return d_stream ? d_stream->text() : std::pair<const char *, const char *>(nullptr, nullptr);
    }

  private:
    qorma::Allocator *d_allocator;
    std::optional<BerDiagnosticStream> d_stream;
};

}  // close namespace wynber
}  // close namespace VantrelLP

#endif
