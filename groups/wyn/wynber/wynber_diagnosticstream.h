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

}  // close namespace wynber
}  // close namespace VantrelLP

#endif
