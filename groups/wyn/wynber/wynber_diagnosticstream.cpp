// wynber_diagnosticstream.cpp                                        -*-C++-*-
#include <wynber_diagnosticstream.h>

namespace VantrelLP {
namespace wynber {

// Keeps the base stream pointed at a buffer held in a member, which dies before the base does, so
// both rebuilding and destruction detach the stream first.
BerDiagnosticStream::BerDiagnosticStream(qorma::Allocator *allocator)
: std::ostream(nullptr)
, d_allocator(qorma::allocatorOrDefault(allocator))
{
    d_buffer.emplace(d_allocator);
    rdbuf(&*d_buffer);
}

BerDiagnosticStream::~BerDiagnosticStream()
{
    rdbuf(nullptr);
}

void BerDiagnosticStream::clearText()
{
    rdbuf(nullptr);
    d_buffer.reset();
    d_buffer.emplace(d_allocator);
    // Attaching a buffer also resets the state flags, clearing the badbit left by the null one.
    rdbuf(&*d_buffer);
}

std::pair<const char *, const char *> BerDiagnosticStream::text() const
{
    const char *begin = d_buffer->data();
    return std::make_pair(begin, begin + d_buffer->length());
}

}  // close namespace wynber
}  // close namespace VantrelLP
