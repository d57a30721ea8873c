// Helpers for the schema-message tests.
#include <SchemaMsgTestSupport.h>

#include <util/OutMsgStream.h>
#include <util/RefCountedObject.h>

#include <sstream>
#include <stdexcept>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {

using Vantrel::UtilTest::Bytes;

// Builds schema messages as plain octet strings, puts them in a frame, and turns that frame into a
// pooled in-stream spread over several buffers. Int32Octets is the base of the lengths and
// versions; header, message and frame each wrap what the step before made, and Open cuts the frame
// where a test wants a buffer border. The last two helpers go the other way and return what a
// message writes.
std::string Int32Octets(int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    std::string octets;
    // Shifting the unsigned copy keeps negative values well defined: -1 gives four FF octets, and
    // 258 gives 02 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) octets += static_cast<char>(bits >> shift);
    return octets;
}

std::string SchemaHeader(const std::string& name, int32_t version, char marker) {
    return std::string(1, marker) + Int32Octets(static_cast<int32_t>(name.size())) + name +
           Int32Octets(version);
}

std::string SchemaMessage(const std::string& name, int32_t version, const std::string& body,
                          char marker) {
    return SchemaHeader(name, version, marker) + Int32Octets(static_cast<int32_t>(body.size())) +
           body;
}

std::string Framed(const std::string& payload) {
    return Int32Octets(static_cast<int32_t>(payload.size())) + payload + std::string(4, '\x55');
}

Vantrel::Util::InMsgStream* InStreamSource::Open(const std::string& payload,
                                                 const std::vector<size_t>& cuts) {
    const std::string frame = Framed(payload);
    std::vector<Vantrel::Util::IBuffer*> buffers;
    size_t from = 0;
    // One turn more than there are cuts, so the last slice ends at the frame's end. A 3-octet
    // payload makes an 11-octet frame, and a cut at 5 gives slices of 5 and 6 octets.
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t to = i < cuts.size() ? cuts[i] : frame.size();
        if (to <= from || to > frame.size()) throw std::invalid_argument("cuts must ascend");
        buffers.push_back(pool_.MakeFilled(Bytes(frame.begin() + from, frame.begin() + to), 2));
        from = to;
    }
    // Init is passed the index of the last octet in the last buffer, not a length: for the
    // 11-octet frame cut at 5 that is 6 - 1 = 5.
    const int lastLength = static_cast<int>(frame.size() - (cuts.empty() ? 0 : cuts.back()));
    Vantrel::Util::InMsgStream* stream = Vantrel::Util::gInMsgStreamPool.Allocate(false);
    try {
        stream->Init(buffers, 0, lastLength - 1, 4, 4);
    } catch (...) {
        stream->Release();
        for (Vantrel::Util::IBuffer* buffer : buffers) buffer->Release();
        throw;
    }
    // Gives back the references from MakeFilled; from here on the stream's own references keep the
    // buffers alive.
    for (Vantrel::Util::IBuffer* buffer : buffers) buffer->Release();
    return stream;
}

std::string SerializedFrame(Vantrel::Messaging::IMsg& msg) {
    Vantrel::Util::OutMsgStream* stream = Vantrel::Util::gOutMsgStreamPool.Allocate(false);
    Vantrel::Util::ScopedRelease release(stream);
    msg.Serialize(stream);
    stream->Finish();
    const Bytes octets = Vantrel::UtilTest::BytesOf(*stream);
    return std::string(octets.begin(), octets.end());
}

std::string Printed(Vantrel::Messaging::IMsg& msg) {
    std::ostringstream out;
    msg.Print(out);
    return out.str();
}

}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
