// wynber_berdecoder.h                                                -*-C++-*-
#ifndef INCLUDED_WYNBER_BERDECODER
#define INCLUDED_WYNBER_BERDECODER

// The BER decoder: fills a value of a schema type from BER octets read from
// an input stream buffer. It owns the state of one decode (options, nesting
// depth, worst severity, diagnostic text, count of skipped elements) and the
// chain of 'BerElementFrame' records, one per element being decoded, on the
// stack of the routine decoding it. The walk over a type's members is the
// type's own decode routine (see wynber_bercodec), built on the frame
// operations below and the readers of wynber_berutil.
//
// How a decode routine uses a frame, for each member of a sequence:
//
//   while (sequenceFrame.hasMoreContent()) {
//       BerElementFrame member(&decoder);      // opens; closes on scope exit
//       if (int rc = member.readTagAndLength()) return rc;
//       ... check the tag; member.setFieldName(...) and
//       member.setFormattingMode(...) from the member's description; read
//       the value (simple readers: then member.setContentOctets(length));
//       or member.skipElement() and decoder.incrementSkippedCount() ...
//       if (int rc = member.finishElement()) return rc;
//   }
//
// Every check reports through 'BerElementFrame::reportError' on the frame
// where it failed, which writes "ERROR: <message>" and one " within " line
// per open frame, innermost first, e.g.
//
//   ERROR: Expected PRIMITIVE tag type for simple type
//    within  depth=2 pos=(2,4) tag=(CTX-C-2) len=-1 name=correlationId
//    within  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1
//
// and returns 2; every enclosing routine returns that result unchanged.
//
// Memory taken is never chosen by the input alone: nesting is bounded by
// 'MaxDepth', arrays and octet strings by 'MaxSequenceSize', and octet
// strings, strings and text date-times by the octets actually present.

#include <wynber_bercodec.h>
#include <wynber_berconstants.h>
#include <wynber_berdecoderoptions.h>
#include <wynber_berutil.h>
#include <wynber_diagnosticstream.h>

#include <qorma_allocator.h>

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <utility>

namespace VantrelLP {
namespace wynber {

class BerElementFrame;

class BerDecoder {
  public:
    typedef BerDiagnosticStream MemOutStream;

    // Makes a decoder with 'options' (null: the defaults for each decode;
    // the record must outlive the decoder) whose diagnostic text takes its
    // memory from 'allocator' (null: the process default).
    explicit BerDecoder(const BerDecoderOptions *options = nullptr,
                        qorma::Allocator        *allocator = nullptr);

    // Destroys the diagnostic stream, if one was made.
    ~BerDecoder();

    BerDecoder(const BerDecoder &) = delete;
    BerDecoder &operator=(const BerDecoder &) = delete;

    // Resets '*value' and fills it from the root element read from
    // 'streamBuf' (UNIVERSAL 16; its members through
    // 'BerCodec<T>::decodeMembers'). Octets after the root are not read.
    // Returns 0, or 2 on failure with the lines in the diagnostic text and
    // '*value' partly filled.
    template <class T>
    int decode(std::streambuf *streamBuf, T *value);

    // Raises the severity to at least 2, writes "ERROR: <message>" and a
    // newline to the diagnostic stream, and returns the severity.
    int reportError(const char *message);

    // Returns the diagnostic stream, made on first call.
    MemOutStream &diagnosticStream();

    // Returns the begin and end of the diagnostic text written so far;
    // empty when no diagnostic stream was made.
    std::pair<const char *, const char *> diagnosticText() const;

    // Returns the options of the decode in progress (never null during a
    // decode), else those given at construction.
    const BerDecoderOptions *options() const { return d_options; }

    // Returns the input of the decode in progress, null outside one.
    std::streambuf *streamBuffer() const { return d_streamBuf; }

    // Returns the number of open frames.
    int depth() const { return d_depth; }

    // Returns the worst severity of the current or last decode (0 or 2).
    int severity() const { return d_severity; }

    // Returns the number of unknown elements skipped in the current decode.
    int skippedCount() const { return d_skippedCount; }

    // Counts one more skipped unknown element.
    void incrementSkippedCount() { ++d_skippedCount; }

    // Returns the most recently opened frame, null when none is open.
    BerElementFrame *innermostFrame() const { return d_innermostFrame; }

  private:
    friend class BerElementFrame;

    // A callable on the root frame seen through a plain function pointer.
    struct RootCallback {
        int (*call)(void *, BerElementFrame &);
        void *context;
    };

    // The non-template part of 'decode'.
    int decodeRoot(std::streambuf *streamBuf, RootCallback members);

    const BerDecoderOptions *d_options;    // not owned; defaults during a decode
    qorma::Allocator        *d_allocator;  // for the diagnostic stream
    BerLazyDiagnosticStream  d_diagnostics;  // built on first report
    int               d_severity;
    std::streambuf   *d_streamBuf;  // null outside a decode
    int               d_depth;
    int               d_skippedCount;
    BerElementFrame  *d_innermostFrame;
};

// The decoder's record of one element being decoded: its tag, length and
// octet bookkeeping. Opened by construction on the stack of the routine
// decoding the element and closed by destruction, on every way out; frames
// nest strictly.
class BerElementFrame {
  public:
    // Opens a frame under the decoder's innermost frame: counts one more
    // depth, copies the parent's formatting mode (0 at the root).
    explicit BerElementFrame(BerDecoder *decoder);

    // Closes the frame: adds its header, content and end-of-contents octets
    // to the parent's content octets and makes the parent innermost.
    ~BerElementFrame();

    BerElementFrame(const BerElementFrame &) = delete;
    BerElementFrame &operator=(const BerElementFrame &) = delete;

    // Reads the element's identifier and length; fails with "Max depth
    // exceeded" when the frame is deeper than 'MaxDepth', "Error reading BER
    // tag" or "Error reading BER length". Writes an "Enter " trace line when
    // 'TraceLevel' is above 0. Returns 0 or 2.
    int readTagAndLength();

    // Checks the element's end: end-of-contents octets for the indefinite
    // length, consumed octets equal to the length otherwise. Writes a
    // "Leave " trace line when 'TraceLevel' is above 0. Returns 0 or 2.
    int finishElement();

    // Returns whether contents remain: consumed below the length, or, for
    // the indefinite length, the next octet is not 0x00 (true at the end of
    // the stream, so that the next read fails).
    bool hasMoreContent();

    // Consumes an element the type does not know: definite contents in runs
    // of at most 1024 octets, a CONSTRUCTED indefinite element with all of
    // its nested elements. Returns 0 or 2.
    int skipElement();

    // Writes 'message' and the chain of open frames to the diagnostic text;
    // returns 2.
    int reportError(const char *message);

    // Writes one trace line for this frame at 'level' to 'stream', indented
    // by min(level x spacesPerLevel, 40) blanks.
    void printTrace(std::ostream &stream, int level, int spacesPerLevel, const char *prefix) const;

    // Reads an OCTET STRING, or a CONSTRUCTED array of single-octet INTEGER
    // elements (UTF8String when the formatting mode's low bits are 4), into
    // '*vector' (any vector of char). Returns 0 or 2.
    template <class Vector>
    int decodeByteVector(Vector *vector);

    BerDecoder *decoder() const { return d_decoder; }
    BerElementFrame *parent() const { return d_parent; }
    int tagClass() const { return d_tagClass; }
    int tagForm() const { return d_tagForm; }
    int tagNumber() const { return d_tagNumber; }

    // Returns the contents length, -1 for the indefinite length.
    int length() const { return d_length; }

    int headerOctets() const { return d_headerOctets; }
    std::int64_t contentOctets() const { return d_contentOctets; }
    int endOfContentsOctets() const { return d_endOfContentsOctets; }
    int formattingMode() const { return d_formattingMode; }
    const char *fieldName() const { return d_fieldName; }

    // Records the member's formatting mode and name (shown in diagnostics).
    void setFormattingMode(int mode) { d_formattingMode = mode; }
    void setFieldName(const char *name) { d_fieldName = name; }

    // Records contents consumed by a simple-value reader.
    void setContentOctets(std::int64_t octets) { d_contentOctets = octets; }
    void addContentOctets(std::int64_t octets) { d_contentOctets += octets; }

  private:
    // Reads one single-octet element of a CONSTRUCTED byte vector.
    int decodeOctetElement(char *octet);

    // Checks and reads the contents of this single-octet element.
    int readOctetElementValue(char *octet);

    // Checks the form of an OCTET STRING and reads it into 'octets'.
    template <class Vector>
    int readOctetString(Vector *vector);

    // Returns the octet-count limit of arrays and octet strings.
    long long maxSequenceSize() const;

    BerDecoder      *d_decoder;
    BerElementFrame *d_parent;
    int              d_tagClass;
    int              d_tagForm;
    int              d_tagNumber;
    int              d_length;
    int              d_headerOctets;
    std::int64_t     d_contentOctets;
    int              d_endOfContentsOctets;
    int              d_formattingMode;
    const char      *d_fieldName;
};

// ---------------------------------------------------------------------------
// Templates

template <class T>
int BerDecoder::decode(std::streambuf *streamBuf, T *value)
{
    value->reset();
    auto members = [](void *context, BerElementFrame &root) {
        return BerCodec<T>::decodeMembers(root, *static_cast<T *>(context));
    };
    return decodeRoot(streamBuf, RootCallback{members, value});
}

template <class Vector>
int BerElementFrame::readOctetString(Vector *vector)
{
    if (d_length < 0) {
        return reportError("'vector<char>' with indefinite length is not supported at this time");
    }
    if (d_length > maxSequenceSize()) {
        return reportError("'vector<char>' length more than limit");
    }
    Vector octets(vector->get_allocator());
    if (readOctetRun(d_decoder->streamBuffer(), d_length, &octets) != 0) {
        return reportError("Stream error while reading 'vector<char>'");
    }
    vector->swap(octets);
    d_contentOctets += d_length;
    return 0;
}

template <class Vector>
int BerElementFrame::decodeByteVector(Vector *vector)
{
    if (d_tagForm == BerConstants::e_PRIMITIVE) {
        return readOctetString(vector);
    }
    while (hasMoreContent()) {
        if (static_cast<long long>(vector->size()) >= maxSequenceSize()) {
            return reportError("Array size exceeds the limit");
        }
        char octet;
        if (const int rc = decodeOctetElement(&octet)) {
            return rc;
        }
        vector->push_back(octet);
    }
    return 0;
}

}  // close namespace wynber
}  // close namespace VantrelLP

#endif
