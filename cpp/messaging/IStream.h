// The transport byte stream under a connection, and the factory of streams.
#ifndef VANTREL_MESSAGING_ISTREAM_H
#define VANTREL_MESSAGING_ISTREAM_H

#include <util/AsyncResult.h>
#include <util/RefCountedObject.h>

#include <cstdint>

namespace Vantrel {
namespace Messaging {

class ConnectionInfo;

// One transport end: a named pipe or a TCP socket. Data, offset and count
// address the caller's bytes; an operation reads into or writes from
// data + offset, count bytes, without copying them. Every Begin operation
// returns a result that its End operation ends (waiting for it and
// rethrowing its failure); the callback, state and context are those of
// Util::AsyncResult. A read that completes with 0 bytes means the peer ended
// the stream.
class IStream : public virtual Util::IRefCountedObject {
public:
    // The display name ("[pipe][1:terminal_api][client]"), owned by the
    // stream. A stream may name itself anew once connected (a socket adds
    // its addresses); every text it handed out stays valid for its life.
    virtual const char* GetName() = 0;
    virtual bool IsConnected() = 0;
    // Connects and waits.
    virtual void Connect() = 0;
    virtual Util::IAsyncResult* BeginConnect(Util::AsyncCallback callback, void* state,
                                             void* context) = 0;
    virtual void EndConnect(Util::IAsyncResult* result) = 0;
    virtual void Close() = 0;
    virtual int32_t Read(char* data, int32_t offset, int32_t count) = 0;
    virtual Util::IAsyncResult* BeginRead(char* data, int32_t offset, int32_t count,
                                          Util::AsyncCallback callback, void* state,
                                          void* context) = 0;
    // The bytes read: 0 when the peer ended the stream.
    virtual int32_t EndRead(Util::IAsyncResult* result) = 0;
    virtual void Write(const char* data, int32_t offset, int32_t count) = 0;
    virtual Util::IAsyncResult* BeginWrite(const char* data, int32_t offset, int32_t count,
                                           Util::AsyncCallback callback, void* state,
                                           void* context) = 0;
    virtual void EndWrite(Util::IAsyncResult* result) = 0;

protected:
    ~IStream() = default;
};

// Makes the stream a connection description asks for.
class IStreamFactory {
public:
    // A new stream; the caller owns its one reference.
    virtual IStream* CreateStream(const ConnectionInfo& info) = 0;

protected:
    ~IStreamFactory() = default;
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
