// wynber_berencoder.cpp                                              -*-C++-*-
#include <wynber_berencoder.h>

#include <new>

namespace VantrelLP {
namespace wynber {
namespace {

// Substitutes default options for one encode when the encoder has none and
// clears the encode's state on every way out.
class EncodeScope {
  public:
    // Holds pointers to the encoder's own members, so the encoder must outlive the scope. Whether
    // options were missing is recorded before they are replaced, because afterwards the pointer is
    // no longer null.
    EncodeScope(const BerEncoderOptions **options, std::streambuf **streamBuf, int *depth)
    : d_options(options)
    , d_substituted(*options == nullptr)
    , d_streamBuf(streamBuf)
    , d_depth(depth)
    {
        if (d_substituted) {
            *d_options = &d_defaults;
        }
    }

    // Puts the null option pointer back before 'd_defaults' is destroyed, so the encoder never
    // keeps a pointer into a dead scope.
    ~EncodeScope()
    {
        if (d_substituted) {
            *d_options = nullptr;
        }
        *d_depth = 0;
        // The member is cleared before the buffer is synchronised, so the encoder already counts
        // as idle while 'pubsync' runs.
        std::streambuf *streamBuf = *d_streamBuf;
        *d_streamBuf = nullptr;
        if (streamBuf) {
            streamBuf->pubsync();
        }
    }

    EncodeScope(const EncodeScope &) = delete;
    EncodeScope &operator=(const EncodeScope &) = delete;

  private:
    // Lives as long as the scope, which spans the whole encode, so the substituted pointer stays
    // valid for every member written.
    BerEncoderOptions         d_defaults;
    const BerEncoderOptions **d_options;
    bool                      d_substituted;
    std::streambuf          **d_streamBuf;
    int                      *d_depth;
};

// Writes the tag text of a diagnostic line: class prefix and number.
void writeTagText(std::ostream &stream, int tagClass, int tagNumber)
{
    switch (tagClass) {
      case BerConstants::e_UNIVERSAL: {
        const char *name = universalTagName(tagNumber);
        stream << "UNV-";
        // 'universalTagName' answers an unknown number with a text starting with '('. Such a tag
        // falls through to the number, e.g. "UNV-99", while a known one ends here as "UNV-INT".
        if (name[0] != '(') {
            stream << name;
            return;
        }
      } break;
      case BerConstants::e_APPLICATION: stream << "APP-"; break;
      case BerConstants::e_CONTEXT: stream << "CTX-"; break;
      case BerConstants::e_PRIVATE: stream << "PRV-"; break;
      default: stream << "\?\?\?-"; break;
    }
    stream << tagNumber;
}

}  // close unnamed namespace

// 'd_allocator' is declared before 'd_diagnostics' and therefore initialised first; the diagnostic
// stream is handed the resolved allocator, not the possibly null argument.
BerEncoder::BerEncoder(const BerEncoderOptions *options, qorma::Allocator *allocator)
: d_options(options)
, d_allocator(qorma::allocatorOrDefault(allocator))
, d_diagnostics(d_allocator)
, d_severity(0)
, d_streamBuf(nullptr)
, d_depth(0)
{
}

BerEncoder::~BerEncoder() = default;

// Severity and text are reset at the start and not at the end, so the caller can still read both
// after the encode returns.
int BerEncoder::encodeRoot(std::streambuf *streamBuf, Callback members)
{
    d_streamBuf = streamBuf;
    d_severity = 0;
    d_diagnostics.clearText();
    // The root counts as the first constructed encoding: its own line shows
    // depth 1 and its members' lines depth 2.
    d_depth = 1;
    // Must stay alive until after 'reportError' below: its destructor sets the depth to 0, and the
    // root's line has to show depth 1.
    EncodeScope scope(&d_options, &d_streamBuf, &d_depth);

    const int rc = encodeConstructedImpl(
        BerConstants::e_UNIVERSAL, BerUniversalTagNumber::e_SEQUENCE, members);
    if (rc != 0) {
        reportError(BerConstants::e_UNIVERSAL, BerUniversalTagNumber::e_SEQUENCE);
        return -1;
    }
    return 0;
}

// Writes the header, the contents and the two closing octets in that order. When the contents
// fail, the closing octets are left out and the element stays unfinished in the buffer.
int BerEncoder::encodeConstructedImpl(int tagClass, int tagNumber, Callback contents)
{
    if (writeIdentifierOctets(d_streamBuf, tagClass, BerConstants::e_CONSTRUCTED, tagNumber) != 0 ||
        writeIndefiniteLength(d_streamBuf) != 0) {
        return -1;
    }
    {
        // Confined to the inner block so that the depth is back at the element's own level before
        // the caller reports it, on success and failure alike.
        BerEncoderDepthGuard guard(this);
        if (contents() != 0) {
            return -1;
        }
    }
    return writeEndOfContents(d_streamBuf);
}

// Shared by the byte vector and string templates, which put the octets themselves; a negative
// length fails after the identifier is already written.
int BerEncoder::writePrimitiveHeader(int tagClass, int tagNumber, int length)
{
    if (writeIdentifierOctets(d_streamBuf, tagClass, BerConstants::e_PRIMITIVE, tagNumber) != 0) {
        return -1;
    }
    return writeLengthOctets(d_streamBuf, length);
}

// The value writer supplies length and contents together, so CTX-3 holding 5 becomes 83 01 05.
int BerEncoder::encodePrimitive(int tagClass, int tagNumber, int value)
{
    if (writeIdentifierOctets(d_streamBuf, tagClass, BerConstants::e_PRIMITIVE, tagNumber) != 0) {
        return -1;
    }
    return writeInt32Value(d_streamBuf, value);
}

int BerEncoder::encodePrimitive(int tagClass, int tagNumber, double value)
{
    if (writeIdentifierOctets(d_streamBuf, tagClass, BerConstants::e_PRIMITIVE, tagNumber) != 0) {
        return -1;
    }
    return writeRealValue(d_streamBuf, value);
}

// Passes the encode's options on, since they choose between the text and the binary form and set
// the fraction digits.
int BerEncoder::encodePrimitive(int tagClass, int tagNumber, const pimt::DatetimeWithOffset &value)
{
    if (writeIdentifierOctets(d_streamBuf, tagClass, BerConstants::e_PRIMITIVE, tagNumber) != 0) {
        return -1;
    }
    return writeDatetimeWithOffset(d_streamBuf, value, d_options);
}

// Only ever raises the severity; it stays at 2 for the enclosing elements that add their own lines
// while the failure travels outwards.
int BerEncoder::reportError(int tagClass, int tagNumber, const char *fieldName, int arrayIndex)
{
    if (d_severity < 2) {
        d_severity = 2;
    }
    writeDiagnosticLine("ERROR", tagClass, tagNumber, fieldName, arrayIndex);
    return d_severity;
}

// Leaves the severity alone. A null name or a negative index drops that part of the line, so index
// 0 is still printed as "[0]".
int BerEncoder::writeDiagnosticLine(const char *severityText,
                                    int         tagClass,
                                    int         tagNumber,
                                    const char *fieldName,
                                    int         arrayIndex)
{
    MemOutStream &stream = diagnosticStream();
    stream << severityText << ": depth=" << d_depth << " tag=(";
    writeTagText(stream, tagClass, tagNumber);
    stream << ')';
    if (fieldName) {
        stream << " name=" << fieldName;
    }
    if (arrayIndex >= 0) {
        stream << '[' << arrayIndex << ']';
    }
    stream << '\n';
    stream.flush();
    return d_severity;
}

BerEncoder::MemOutStream &BerEncoder::diagnosticStream()
{
    return d_diagnostics.stream();
}

std::pair<const char *, const char *> BerEncoder::diagnosticText() const
{
    return d_diagnostics.text();
}

}  // close namespace wynber
}  // close namespace VantrelLP
