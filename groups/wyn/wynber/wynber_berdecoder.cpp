// wynber_berdecoder.cpp                                              -*-C++-*-
#include <wynber_berdecoder.h>

#include <new>

namespace VantrelLP {
namespace wynber {
namespace {

// Serves both as the severity recorded in the decoder and as the failure result of the frame
// operations, so callers test for nonzero.
const int k_ERROR_SEVERITY = 2;

// Substitutes default options for one decode when the decoder has none and
// clears the decode's input on every way out.
class DecodeScope {
  public:
    // Takes the addresses of the decoder's pointers so that the destructor can change them.
    // d_substituted records whether the options were null, which the pointer no longer tells once
    // it is replaced.
    DecodeScope(const BerDecoderOptions **options, std::streambuf **streamBuf)
    : d_options(options)
    , d_substituted(*options == nullptr)
    , d_streamBuf(streamBuf)
    {
        if (d_substituted) {
            *d_options = &d_defaults;
        }
    }

    ~DecodeScope()
    {
        // d_defaults dies with this object, so the decoder must not keep pointing at it. Options
        // given by the caller stay in place.
        if (d_substituted) {
            *d_options = nullptr;
        }
        *d_streamBuf = nullptr;
    }

    DecodeScope(const DecodeScope &) = delete;
    DecodeScope &operator=(const DecodeScope &) = delete;

  private:
    BerDecoderOptions         d_defaults;
    const BerDecoderOptions **d_options;
    bool                      d_substituted;
    std::streambuf          **d_streamBuf;
};

const char *classText(int tagClass)
{
    switch (tagClass) {
      case BerConstants::e_UNIVERSAL: return "UNV-";
      case BerConstants::e_APPLICATION: return "APP-";
      case BerConstants::e_CONTEXT: return "CTX-";
      case BerConstants::e_PRIVATE: return "PRV-";
      default: return "***-";
    }
}

const char *formText(int tagForm)
{
    switch (tagForm) {
      case BerConstants::e_PRIMITIVE: return "P-";
      case BerConstants::e_CONSTRUCTED: return "C-";
      default: return "*-";
    }
}

// Checks the root element's tag: UNIVERSAL 16 (its form is checked by the
// type's sequence decoder).
int checkRootTag(BerElementFrame &root)
{
    if (root.tagClass() != BerConstants::e_UNIVERSAL) {
        return root.reportError("Expected UNIVERSAL tag class");
    }
    if (root.tagNumber() != BerUniversalTagNumber::e_SEQUENCE) {
        return root.reportError("Unexpected tag number");
    }
    return 0;
}

}  // close unnamed namespace

// ---------------------------------------------------------------------------
// BerDecoder

BerDecoder::BerDecoder(const BerDecoderOptions *options, qorma::Allocator *allocator)
: d_options(options)
, d_allocator(qorma::allocatorOrDefault(allocator))
, d_diagnostics(d_allocator)
, d_severity(0)
, d_streamBuf(nullptr)
, d_depth(0)
, d_skippedCount(0)
, d_innermostFrame(nullptr)
{
}

BerDecoder::~BerDecoder() = default;

// Runs one decode: clears the state of the previous one, opens the root frame, checks its tag,
// hands it to the type's decoder and finishes it, each step only if those before returned 0. The
// diagnostic text is cleared at the start, so it can still be read after the call.
int BerDecoder::decodeRoot(std::streambuf *streamBuf, RootCallback members)
{
    d_streamBuf = streamBuf;
    d_depth = 0;
    d_severity = 0;
    d_skippedCount = 0;
    d_diagnostics.clearText();
    d_innermostFrame = nullptr;
    // Must be declared before 'root': destruction runs in reverse, so the root frame closes while
    // options and input are still set. readTagAndLength dereferences the options without a null
    // check.
    DecodeScope scope(&d_options, &d_streamBuf);

    BerElementFrame root(this);
    int rc = root.readTagAndLength();
    if (rc == 0) {
        rc = checkRootTag(root);
    }
    if (rc == 0) {
        rc = members.call(members.context, root);
    }
    if (rc == 0) {
        rc = root.finishElement();
    }
    return rc;
}

int BerDecoder::reportError(const char *message)
{
    if (d_severity < k_ERROR_SEVERITY) {
        d_severity = k_ERROR_SEVERITY;
    }
    MemOutStream &stream = diagnosticStream();
    stream << "ERROR" << ": " << message << '\n';
    stream.flush();
    return d_severity;
}

BerDecoder::MemOutStream &BerDecoder::diagnosticStream()
{
    return d_diagnostics.stream();
}

std::pair<const char *, const char *> BerDecoder::diagnosticText() const
{
    return d_diagnostics.text();
}

// ---------------------------------------------------------------------------
// BerElementFrame

BerElementFrame::BerElementFrame(BerDecoder *decoder)
: d_decoder(decoder)
, d_parent(decoder->d_innermostFrame)
, d_tagClass(0)
, d_tagForm(0)
, d_tagNumber(0)
, d_length(0)
, d_headerOctets(0)
, d_contentOctets(0)
, d_endOfContentsOctets(0)
, d_formattingMode(d_parent ? d_parent->d_formattingMode : 0)
, d_fieldName(nullptr)
{
    // d_parent was taken in the initializer list, before this frame became innermost, so the root
    // has a null parent and depth 1.
    ++d_decoder->d_depth;
    d_decoder->d_innermostFrame = this;
}

// Rolls the octets up whether or not the element succeeded. A child with 2 header, 3 content and 2
// end-of-contents octets adds 7 to its parent, whose length check and reported positions depend on
// that total.
BerElementFrame::~BerElementFrame()
{
    if (d_parent) {
        d_parent->d_contentOctets += d_headerOctets + d_contentOctets + d_endOfContentsOctets;
    }
    d_decoder->d_innermostFrame = d_parent;
    --d_decoder->d_depth;
}

int BerElementFrame::readTagAndLength()
{
    const BerDecoderOptions &options = *d_decoder->options();
    // The depth already includes this frame, so a MaxDepth of 1 admits the root alone. The check
    // also bounds the recursion in skipElement.
    if (d_decoder->depth() > options.MaxDepth) {
        return reportError("Max depth exceeded");
    }
    std::streambuf *streamBuf = d_decoder->streamBuffer();
    if (readIdentifierOctets(streamBuf, &d_tagClass, &d_tagForm, &d_tagNumber, &d_headerOctets) != 0) {
        return reportError("Error reading BER tag");
    }
    if (readLengthOctets(streamBuf, &d_length, &d_headerOctets) != 0) {
        return reportError("Error reading BER length");
    }
    if (options.TraceLevel > 0) {
        printTrace(d_decoder->diagnosticStream(), d_decoder->depth(), 2, "Enter ");
    }
    return 0;
}

int BerElementFrame::finishElement()
{
    if (d_length == BerConstants::k_INDEFINITE_LENGTH) {
        if (readEndOfContents(d_decoder->streamBuffer(), &d_endOfContentsOctets) != 0) {
            return reportError("Error reading end-of-contents octets");
        }
    }
    else if (d_contentOctets != d_length) {
        // Catches contents that are too long as well as too short: a child of 7 octets in a parent
        // of length 5 ends the hasMoreContent loop, then fails here.
        return reportError("Expected length is not equal to consumed length");
    }
    if (d_decoder->options()->TraceLevel > 0) {
        printTrace(d_decoder->diagnosticStream(), d_decoder->depth(), 2, "Leave ");
    }
    return 0;
}

bool BerElementFrame::hasMoreContent()
{
    if (d_length != BerConstants::k_INDEFINITE_LENGTH) {
        return d_contentOctets < d_length;
    }
    typedef std::streambuf::traits_type Traits;
    // sgetc looks at the octet without taking it, so the end-of-contents octets are still there
    // for finishElement to read.
    const Traits::int_type next = d_decoder->streamBuffer()->sgetc();
    return Traits::eq_int_type(next, Traits::eof()) || Traits::to_char_type(next) != '\0';
}

int BerElementFrame::skipElement()
{
    if (!d_decoder->options()->SkipUnknownElements) {
        return reportError("Unknown element (skipping is disabled)");
    }
    if (d_length != BerConstants::k_INDEFINITE_LENGTH) {
        char run[1024];
        // A length of 2500 is consumed as 1024, 1024 and 452 octets, so memory use does not grow
        // with the length.
        while (d_contentOctets < d_length) {
            const std::int64_t left = d_length - d_contentOctets;
            const int n = left < 1024 ? static_cast<int>(left) : 1024;
            const std::streamsize got = d_decoder->streamBuffer()->sgetn(run, n);
            // Counted before the check, so after a short read the reported position covers the
            // octets that did arrive.
            d_contentOctets += got;
            if (got != n) {
                return reportError("Error reading stream while skipping field");
            }
        }
        return 0;
    }
    // Without a length, the end is found by walking nested elements, and a PRIMITIVE element has
    // none.
    if (d_tagForm == BerConstants::e_PRIMITIVE) {
        return reportError("Only CONSTRUCTED fields with INDEFINITE length can be skipped");
    }
    // Nested elements are not counted as skipped; the caller counts the whole element once.
    while (hasMoreContent()) {
        BerElementFrame nested(d_decoder);
        int rc = nested.readTagAndLength();
        if (rc == 0) {
            rc = nested.skipElement();
        }
        if (rc == 0) {
            rc = nested.finishElement();
        }
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

int BerElementFrame::reportError(const char *message)
{
    d_decoder->reportError(message);
    BerDecoder::MemOutStream &stream = d_decoder->diagnosticStream();
    // Matches this frame's level only while it is innermost, so routines close a child's frame
    // before reporting on the parent. With the child still open, a frame at depth 2 would be
    // printed as 3.
    int level = d_decoder->depth();
    for (const BerElementFrame *frame = this; frame; frame = frame->d_parent, --level) {
        frame->printTrace(stream, level, 0, " within ");
    }
    return k_ERROR_SEVERITY;
}

void BerElementFrame::printTrace(std::ostream &stream,
                                 int           level,
                                 int           spacesPerLevel,
                                 const char   *prefix) const
{
    if (spacesPerLevel != 0) {
        // Widened before multiplying so that the product cannot overflow. Level 25 at 2 per level
        // gives 50, held to 40.
        long long blanks = static_cast<long long>(level) * spacesPerLevel;
        blanks = blanks < 0 ? 0 : blanks > 40 ? 40 : blanks;
        for (long long i = 0; i < blanks; ++i) {
            stream << ' ';
        }
    }
    // Positions are derived, not stored: every ancestor contributes its header and the contents
    // consumed so far. Under a root with 2 header octets and no contents yet, a child that has
    // read 2 header octets spans 2 to 4.
    std::int64_t start = 0;
    for (const BerElementFrame *frame = d_parent; frame; frame = frame->d_parent) {
        start += frame->d_headerOctets + frame->d_contentOctets;
    }
    const std::int64_t end = start + d_headerOctets + d_contentOctets + d_endOfContentsOctets;
    stream << prefix << " depth=" << level << " pos=(" << start << ',' << end << ") tag=("
           << classText(d_tagClass) << formText(d_tagForm);
    // A text starting with '(' is not used as a name; the number is printed instead.
    if (d_tagClass == BerConstants::e_UNIVERSAL && universalTagName(d_tagNumber)[0] != '(') {
        stream << universalTagName(d_tagNumber);
    }
    else {
        stream << d_tagNumber;
    }
    stream << ") len=" << d_length;
    if (d_fieldName) {
        stream << " name=" << d_fieldName;
    }
    stream << '\n';
    stream.flush();
}

long long BerElementFrame::maxSequenceSize() const
{
    return d_decoder->options()->MaxSequenceSize;
}

int BerElementFrame::decodeOctetElement(char *octet)
{
    int rc;
    {
        // Inherits this frame's formatting mode, from which readOctetElementValue picks the
        // expected tag. The block closes the element before the error below is reported on this
        // frame.
        BerElementFrame element(d_decoder);
        rc = element.readTagAndLength();
        if (rc == 0) {
            rc = element.readOctetElementValue(octet);
        }
        if (rc == 0) {
            rc = element.finishElement();
        }
    }
    if (rc != 0) {
        reportError("Error in decoding array element");
    }
    return rc;
}

int BerElementFrame::readOctetElementValue(char *octet)
{
    if (d_tagClass != BerConstants::e_UNIVERSAL) {
        return reportError("Expected UNIVERSAL tag class");
    }
    // The low three bits decide: mode 2 expects INTEGER, modes 4 and 12 expect UTF8String.
    const int expected = (d_formattingMode & 7) == 4 ? BerUniversalTagNumber::e_UTF8_STRING
                                                       : BerUniversalTagNumber::e_INT;
    if (d_tagNumber != expected) {
        return reportError("Unexpected tag number");
    }
    if (d_tagForm != BerConstants::e_PRIMITIVE) {
        return reportError("Expected PRIMITIVE tag type for simple type");
    }
    char octets[2];
    // The length test comes first, so sgetn cannot write past the two octets. Two octets need a
    // leading zero, as INTEGER has for 128 to 255: 00 C8 yields C8, while 01 00 is refused.
    if ((d_length != 1 && d_length != 2) ||
        d_decoder->streamBuffer()->sgetn(octets, d_length) != d_length ||
        (d_length == 2 && octets[0] != '\0')) {
        return reportError("Error reading value for simple type");
    }
    *octet = octets[d_length - 1];
    d_contentOctets = d_length;
    return 0;
}

}  // close namespace wynber
}  // close namespace VantrelLP
