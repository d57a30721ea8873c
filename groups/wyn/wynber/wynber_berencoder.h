// wynber_berencoder.h                                                -*-C++-*-
#ifndef INCLUDED_WYNBER_BERENCODER
#define INCLUDED_WYNBER_BERENCODER

// The BER encoder: writes a value of a schema type as BER octets on an
// output stream buffer. It owns the state of one encode (options, nesting
// depth, worst severity, diagnostic text); the octets are written by the
// primitives of wynber_berutil, and the walk over a type's members is the
// type's own encode routine (see wynber_bercodec), which calls back into the
// encoder with the operations below.
//
// Every constructed element is written with the indefinite length and
// closed with end-of-contents octets; the depth is one higher while the
// contents of a sequence, an array or a choice's selection are written.
// A routine that fails reports a line naming what failed and returns -1;
// every enclosing routine adds its own line, innermost first, e.g.
//
//   ERROR: depth=2 tag=(CTX-3) name=request
//   ERROR: depth=1 tag=(UNV-SEQUENCE)
//
// An encoder serves any number of encodes, one at a time, on one thread.

#include <wynber_bercodec.h>
#include <wynber_berconstants.h>
#include <wynber_berencoderoptions.h>
#include <wynber_berutil.h>
#include <wynber_diagnosticstream.h>

#include <pimt_datetimewithoffset.h>

#include <qorma_allocator.h>

#include <streambuf>
#include <utility>

namespace VantrelLP {
namespace wynber {

class BerEncoder {
  public:
    typedef BerDiagnosticStream MemOutStream;

    // Makes an encoder with 'options' (null: the defaults for each encode;
    // the record must outlive the encoder) whose diagnostic text takes its
    // memory from 'allocator' (null: the process default).
    explicit BerEncoder(const BerEncoderOptions *options = nullptr,
                        qorma::Allocator        *allocator = nullptr);

    // Destroys the diagnostic stream, if one was made.
    ~BerEncoder();

    BerEncoder(const BerEncoder &) = delete;
    BerEncoder &operator=(const BerEncoder &) = delete;

    // Writes 'value' to 'streamBuf' as the root sequence: 30 80, its members
    // through 'BerCodec<T>::encodeMembers', 00 00. Starts from severity 0,
    // depth 0 and an empty diagnostic text; synchronises the buffer at the
    // end. Returns 0, or -1 when anything failed (the octets written stay in
    // the buffer for the caller to discard).
    template <class T>
    int encode(std::streambuf *streamBuf, const T &value);

    // Raises the severity to at least 2 and writes an "ERROR" diagnostic
    // line for the element (tag class, tag number, field name or null,
    // array index or -1); returns the severity.
    int reportError(int tagClass, int tagNumber, const char *fieldName = nullptr, int arrayIndex = -1);

    // Writes one diagnostic line "<severityText>: depth=<d> tag=(<tag>)
    // [ name=<fieldName>][[<arrayIndex>]]" and returns the severity.
    int writeDiagnosticLine(const char *severityText,
                            int         tagClass,
                            int         tagNumber,
                            const char *fieldName,
                            int         arrayIndex);

    // Writes a constructed element (tagClass, CONSTRUCTED, tagNumber), the
    // indefinite length, the contents written by 'contents()' (which returns
    // 0 or -1) at one more depth, and end-of-contents. Returns 0 or -1; it
    // reports nothing itself, so a line that 'contents' writes shows the
    // depth of the contents.
    template <class Contents>
    int encodeConstructed(int tagClass, int tagNumber, Contents &&contents);

    // Writes 'array' as one constructed element whose elements are written
    // by 'encodeElement(element)' (0 or -1), or nothing at all when the
    // array is empty and 'EncodeEmptyArrays' is false. When element i fails
    // it reports the element (UNIVERSAL, 'elementTagNumber') and then the
    // array ('tagClass', 'tagNumber', index i), and returns -1 without
    // writing end-of-contents.
    template <class Array, class EncodeElement>
    int encodeArray(const Array   &array,
                    int            tagClass,
                    int            tagNumber,
                    int            elementTagNumber,
                    EncodeElement &&encodeElement);

    // Writes the byte vector (any vector of char) as one PRIMITIVE element:
    // identifier, length, the octets. Every formatting mode takes this form.
    // Reports the element and returns -1 on failure.
    template <class Vector>
    int encodeByteVector(const Vector &vector, int tagClass, int tagNumber, int formattingMode);

    // Write one PRIMITIVE element (tagClass, tagNumber) holding 'value':
    // INTEGER contents, REAL contents, the string's octets unchanged, or the
    // date-time with this encode's options. Return 0 or -1; they report
    // nothing.
    int encodePrimitive(int tagClass, int tagNumber, int value);
    int encodePrimitive(int tagClass, int tagNumber, double value);
    int encodePrimitive(int tagClass, int tagNumber, const pimt::DatetimeWithOffset &value);
    template <class String>
    int encodeString(int tagClass, int tagNumber, const String &value);

    // Returns the options of the encode in progress (never null during an
    // encode), else those given at construction.
    const BerEncoderOptions *options() const { return d_options; }

    // Returns the output of the encode in progress, null outside one.
    std::streambuf *streamBuffer() const { return d_streamBuf; }

    // Returns the number of constructed encodings in progress.
    int depth() const { return d_depth; }

    // Returns the worst severity of the current or last encode (0 or 2).
    int severity() const { return d_severity; }

    // Returns the diagnostic stream, made on first use.
    MemOutStream &diagnosticStream();

    // Returns the begin and end of the diagnostic text; empty when no line
    // was ever written.
    std::pair<const char *, const char *> diagnosticText() const;

  private:
    friend class BerEncoderDepthGuard;

    // A callable seen through a plain function pointer.
    struct Callback {
        int (*call)(void *);
        void *context;
        int operator()() const { return call(context); }
    };
    template <class F>
    static Callback callback(F &f)
    {
        return Callback{[](void *c) { return (*static_cast<F *>(c))(); },
                        const_cast<void *>(static_cast<const void *>(&f))};
    }

    // The non-template part of 'encode'.
    int encodeRoot(std::streambuf *streamBuf, Callback members);

    // The non-template part of 'encodeConstructed'.
    int encodeConstructedImpl(int tagClass, int tagNumber, Callback contents);

    // Writes the header of a PRIMITIVE element.
    int writePrimitiveHeader(int tagClass, int tagNumber, int length);

    const BerEncoderOptions *d_options;    // not owned; defaults during an encode
    qorma::Allocator        *d_allocator;  // for the diagnostic stream
    BerLazyDiagnosticStream  d_diagnostics;  // built on first report
    int             d_severity;
    std::streambuf *d_streamBuf;  // null outside an encode
    int             d_depth;
};

// A scope in which the encoder's depth is one higher: the constructor adds
// 1 and the destructor takes it back on every way out.
class BerEncoderDepthGuard {
  public:
    explicit BerEncoderDepthGuard(BerEncoder *encoder) : d_encoder(encoder) { ++d_encoder->d_depth; }
    ~BerEncoderDepthGuard() { --d_encoder->d_depth; }
    BerEncoderDepthGuard(const BerEncoderDepthGuard &) = delete;
    BerEncoderDepthGuard &operator=(const BerEncoderDepthGuard &) = delete;

  private:
    BerEncoder *d_encoder;
};

// ---------------------------------------------------------------------------
// Templates

template <class T>
int BerEncoder::encode(std::streambuf *streamBuf, const T &value)
{
    auto members = [this, &value]() { return BerCodec<T>::encodeMembers(*this, value); };
    return encodeRoot(streamBuf, callback(members));
}

template <class Contents>
int BerEncoder::encodeConstructed(int tagClass, int tagNumber, Contents &&contents)
{
    return encodeConstructedImpl(tagClass, tagNumber, callback(contents));
}

template <class Array, class EncodeElement>
int BerEncoder::encodeArray(const Array   &array,
                            int            tagClass,
                            int            tagNumber,
                            int            elementTagNumber,
                            EncodeElement &&encodeElement)
{
    if (array.empty() && d_options && !d_options->EncodeEmptyArrays) {
        return 0;
    }
    auto elements = [&]() {
        int index = 0;
        for (const auto &element : array) {
            if (encodeElement(element) != 0) {
                reportError(BerConstants::e_UNIVERSAL, elementTagNumber);
                reportError(tagClass, tagNumber, nullptr, index);
                return -1;
            }
            ++index;
        }
        return 0;
    };
    return encodeConstructed(tagClass, tagNumber, elements);
}

template <class Vector>
int BerEncoder::encodeByteVector(const Vector &vector, int tagClass, int tagNumber, int)
{
    const int size = static_cast<int>(vector.size());
    if (vector.size() > 0x7FFFFFFFu || writePrimitiveHeader(tagClass, tagNumber, size) != 0 ||
        (size > 0 && d_streamBuf->sputn(vector.data(), size) != size)) {
        reportError(tagClass, tagNumber);
        return -1;
    }
    return 0;
}

template <class String>
int BerEncoder::encodeString(int tagClass, int tagNumber, const String &value)
{
    const int size = static_cast<int>(value.size());
    if (value.size() > 0x7FFFFFFFu || writePrimitiveHeader(tagClass, tagNumber, size) != 0) {
        return -1;
    }
    return size == 0 || d_streamBuf->sputn(value.data(), size) == size ? 0 : -1;
}

}  // close namespace wynber
}  // close namespace VantrelLP

#endif
