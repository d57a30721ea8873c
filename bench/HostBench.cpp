// The host benchmarks, each beside its baseline in the same run:
//   BER encode of the run-function operation and decode of its properties
//     (through the property array, a type of both directions) with 0, 8, 64
//     and 512 properties, against memcpy of the same octets;
//   the schema message written and read around it, against the bare BER
//     encode and decode;
//   frame generation and parsing of 140-byte and 64 KiB payloads, against
//     memcpy of the same frame bytes.
// Every benchmark reports "octets" (bytes per operation), bytes_per_second
// and "heap_calls" (global operator new calls per operation). The names are
// what scripts/bench_table.py pairs: "<kind>/<size>" beside "memcpy/<octets>"
// or the bare BER figure of the same property count.
#include "BenchSupport.h"

#include <schemacommon_bercodec.h>
#include <terminalapi/MessageFactory.h>
#include <terminalapi/Request.h>
#include <terminalapi/SchemaNameFromId.h>

#include <messaging/IMsg.h>
#include <pimma_bufferedsequentialallocator.h>
#include <pimsb_fixedmeminstreambuf.h>
#include <pimsb_memoutstreambuf.h>
#include <util/DefaultMsgFrameParser.h>
#include <util/InMsgStream.h>
#include <util/OutMsgStream.h>
#include <wynber_berdecoder.h>
#include <wynber_berencoder.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace rc = VantrelLP::qevremotecontroller;
namespace ta = vantrel::ruk::terminalapi;
using kestrine_bench::BenchBuffer;
using kestrine_bench::HeapCallCount;
using Vantrel::Util::DefaultMsgFrameParser;
using Vantrel::Util::IBuffer;
using Vantrel::Util::InMsgStream;
using Vantrel::Util::OutMsgStream;

const int kPropertyCounts[] = {0, 8, 64, 512};
const int kFramePayloads[] = {140, 65536};
// The slices a 64 KiB frame arrives in.
const size_t kReadSize = 16384;

void Finish(benchmark::State& state, const HeapCallCount& heap, size_t octets) {
    heap.Report(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(octets));
    state.counters["octets"] = static_cast<double>(octets);
}

// The source and the target start at different offsets within a page, as
// two unrelated buffers do (equal offsets slow some processors' copies).
void Memcpy(benchmark::State& state, size_t octets) {
    std::vector<char> from(octets + 4096, 'x');
    std::vector<char> to(octets + 4096);
    char* source = from.data() + (4096 - reinterpret_cast<uintptr_t>(from.data()) % 4096);
    char* target = to.data() + (4096 - reinterpret_cast<uintptr_t>(to.data()) % 4096) / 2 + 64;
    HeapCallCount heap;
    for (auto _ : state) {
        benchmark::DoNotOptimize(source);
        std::memcpy(target, source, octets);
        benchmark::ClobberMemory();
    }
    Finish(state, heap, octets);
}

// --- BER ---------------------------------------------------------------------

// As a request encodes: into a stack buffer that overflows into heap blocks.
void BerEncode(benchmark::State& state, int count) {
    const rc::Operation operation = kestrine_bench::MakeRunFunction(count);
    size_t octets = 0;
    HeapCallCount heap;
    for (auto _ : state) {
        char stackBuffer[ta::kRequestEncodeStackSize];
        VantrelLP::pimma::BufferedSequentialAllocator allocator(stackBuffer, sizeof stackBuffer,
                                                                nullptr);
        VantrelLP::pimsb::MemOutStreamBuf encoding(&allocator);
        VantrelLP::wynber::BerEncoder encoder;
        if (encoder.encode(&encoding, operation) != 0) state.SkipWithError("encode failed");
        octets = encoding.length();
        benchmark::DoNotOptimize(encoding.data());
    }
    Finish(state, heap, octets);
}

// As a response decodes: into a fresh value in the default allocator.
void BerDecode(benchmark::State& state, int count) {
    const std::string octets =
        kestrine_bench::EncodePropertyArray(kestrine_bench::MakePropertyArray(count));
    HeapCallCount heap;
    for (auto _ : state) {
        rc::PropertyArray array;
        VantrelLP::pimsb::FixedMemInStreamBuf in(octets.data(), octets.size());
        VantrelLP::wynber::BerDecoder decoder;
        if (decoder.decode(&in, &array) != 0 || static_cast<int>(array.values().size()) != count) {
            state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(array.values().data());
    }
    Finish(state, heap, octets.size());
}

// --- Schema messages ---------------------------------------------------------

typedef ta::Request<rc::Operation, 1, 2> RunRequest;

void SchemaWrite(benchmark::State& state, int count) {
    RunRequest* request = new RunRequest;
    request->message = kestrine_bench::MakeRunFunction(count);
    size_t octets = 0;
    HeapCallCount heap;
    for (auto _ : state) {
        OutMsgStream* stream = Vantrel::Util::gOutMsgStreamPool.Allocate(false);
        request->Serialize(stream);
        stream->Finish();
        octets = static_cast<size_t>(stream->GetTotal());
        stream->Release();
    }
    Finish(state, heap, octets);
    request->Release();
}

std::string Int32Octets(int32_t value) {
    std::string octets(4, '\0');
    for (int i = 0; i < 4; ++i) octets[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return octets;
}

std::string Framed(const std::string& payload) {
    return Int32Octets(static_cast<int32_t>(payload.size())) + payload + "\x55\x55\x55\x55";
}

// The frame of a schema message holding the event with count properties.
std::string SchemaEventFrame(int count) {
    const std::string body = kestrine_bench::PropertyEventOctets(count);
    const std::string& name = ta::SchemaNameFromId(1);
    const std::string payload = std::string(1, '\0') + Int32Octets(static_cast<int32_t>(name.size())) +
                                name + Int32Octets(2) + Int32Octets(static_cast<int32_t>(body.size())) +
                                body;
    return Framed(payload);
}

void SchemaRead(benchmark::State& state, int count) {
    BenchBuffer buffer(SchemaEventFrame(count));
    IBuffer* pointer = &buffer;
    DefaultMsgFrameParser* parser = new DefaultMsgFrameParser;
    ta::MessageFactory* factory = new ta::MessageFactory;
    HeapCallCount heap;
    for (auto _ : state) {
        parser->AddBuffers(&pointer, 1);
        InMsgStream* stream = parser->Parse();
        if (stream == nullptr) {
            state.SkipWithError("no frame");
            break;
        }
        Vantrel::Messaging::IMsg* msg = factory->CreateMsg(stream);
        msg->Release();
        stream->Release();
    }
    Finish(state, heap, static_cast<size_t>(buffer.GetLength()));
    factory->Release();
    parser->Release();
}

// --- Frames ------------------------------------------------------------------

void FrameGenerate(benchmark::State& state, int payloadSize) {
    const std::string payload(static_cast<size_t>(payloadSize), 'p');
    size_t octets = 0;
    HeapCallCount heap;
    for (auto _ : state) {
        OutMsgStream* stream = Vantrel::Util::gOutMsgStreamPool.Allocate(false);
        stream->WriteBytes(payload.data(), 0, payloadSize);
        stream->Finish();
        octets = static_cast<size_t>(stream->GetTotal());
        stream->Release();
    }
    Finish(state, heap, octets);
}

// Frames as reads deliver them: a 140-byte frame in one buffer, a 64 KiB one
// in 16 KiB slices. Each pass hands the parser the frame's buffers, takes the
// in-stream and releases it.
void FrameParse(benchmark::State& state, int payloadSize) {
    const std::string frame = Framed(std::string(static_cast<size_t>(payloadSize), 'p'));
    std::vector<std::unique_ptr<BenchBuffer>> slices;
    for (size_t from = 0; from < frame.size(); from += kReadSize) {
        slices.emplace_back(new BenchBuffer(frame.substr(from, kReadSize)));
    }
    std::vector<IBuffer*> pointers;
    for (auto& slice : slices) pointers.push_back(slice.get());
    DefaultMsgFrameParser* parser = new DefaultMsgFrameParser;
    HeapCallCount heap;
    for (auto _ : state) {
        parser->AddBuffers(pointers.data(), static_cast<int>(pointers.size()));
        InMsgStream* stream = parser->Parse();
        if (stream == nullptr) {
            state.SkipWithError("no frame");
            break;
        }
        benchmark::DoNotOptimize(stream->GetPayloadLength());
        stream->Release();
    }
    Finish(state, heap, frame.size());
    parser->Release();
}

void Register() {
    std::vector<size_t> copies;
    for (int count : kPropertyCounts) {
        const std::string name = std::to_string(count);
        benchmark::RegisterBenchmark(("ber_encode/" + name).c_str(), BerEncode, count);
        benchmark::RegisterBenchmark(("ber_decode/" + name).c_str(), BerDecode, count);
        benchmark::RegisterBenchmark(("schema_write/" + name).c_str(), SchemaWrite, count);
        benchmark::RegisterBenchmark(("schema_read/" + name).c_str(), SchemaRead, count);
        copies.push_back(kestrine_bench::EncodeOperation(kestrine_bench::MakeRunFunction(count)).size());
        copies.push_back(
            kestrine_bench::EncodePropertyArray(kestrine_bench::MakePropertyArray(count)).size());
    }
    for (int payload : kFramePayloads) {
        const std::string name = std::to_string(payload);
        benchmark::RegisterBenchmark(("frame_generate/" + name).c_str(), FrameGenerate, payload);
        benchmark::RegisterBenchmark(("frame_parse/" + name).c_str(), FrameParse, payload);
        copies.push_back(static_cast<size_t>(payload) + 8);
    }
    std::vector<size_t> registered;
    for (size_t octets : copies) {
        bool seen = false;
        for (size_t r : registered) seen = seen || r == octets;
        if (seen) continue;
        registered.push_back(octets);
        benchmark::RegisterBenchmark(("memcpy/" + std::to_string(octets)).c_str(), Memcpy, octets);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
