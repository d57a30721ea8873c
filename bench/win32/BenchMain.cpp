// kestrine_bench_win32: the win32 bench program.
//
//   kestrine_bench_win32 [--json PATH] [--runs N] [--smoke]
//
// Starts the test terminal in its echo scenario on a private pipe, then
// times, each as the median of N runs (default 15) of a calibrated number of
// operations:
//   win32/round_trip/run_function  the client's full round trip: bus,
//                                  envelope, BER, frame, pipe, the terminal's
//                                  checks and answer, the future
//   win32/raw_pipe_echo/<bytes>    the request frame's bytes (and 64 KiB)
//                                  over a raw overlapped pipe to the same
//                                  terminal process and back
//   win32/frame_parse/<bytes>      the default frame parser taking a frame of
//                                  140 bytes (and 64 KiB) from a buffer
//   win32/memcpy/<bytes>           memcpy of the same bytes
// Writes Google Benchmark's JSON to stdout, or to PATH, and one line per
// figure to standard error. --smoke runs 2 runs of a few operations each and
// checks every answer and echo: exit code 0 when all of it worked, 1 on any
// failure.

#include "BenchReport.h"
#include "BenchTiming.h"
#include "FrameBench.h"
#include "PipeBench.h"

#include <testterminal/TerminalWire.h>
#include <testterminal/TestTerminalProcess.h>

#include <util/Platform.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel {
namespace bench {
namespace {

using ruk::terminalapi::testing::TestTerminalProcess;

const std::size_t kLargeBytes = 64 * 1024;
const std::size_t kSmallFrameBytes = 140;

struct Options {
    std::string jsonPath;  // empty: stdout
    int runs = 15;
    bool smoke = false;
};

// Operations per run: calibrated to about targetMs, or the smoke test's few.
struct Sizing {
    bool smoke;
    long long Operations(const Body& body, double targetMs, long long maxOperations, long long smokeOperations) const {
        if (smoke) {
            body(smokeOperations);  // warms up as the calibration would
            return smokeOperations;
        }
        return Calibrate(body, targetMs, maxOperations);
    }
};

std::string ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--smoke") {
            options->smoke = true;
        } else if ((option == "--json" || option == "--runs") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (option == "--json") {
                options->jsonPath = value;
            } else {
                char* end = nullptr;
                const long runs = std::strtol(value.c_str(), &end, 10);
                if (*end != '\0' || runs < 1 || runs > 1000) return "--runs needs a number of 1 to 1000, got " + value;
                options->runs = static_cast<int>(runs);
            }
        } else {
            return "unknown or incomplete option " + option;
        }
    }
    if (options->smoke) options->runs = 2;
    return {};
}

// The last whole frame the terminal received, from its report.
std::string LastFrame(const std::vector<std::string>& lines) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->rfind("frame ", 0) == 0) return ruk::terminalapi::testing::FromHex(line->substr(6));
    }
    throw std::runtime_error("the terminal's report holds no frame");
}

std::size_t CountStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::size_t count = 0;
    for (const std::string& line : lines) count += line.rfind(prefix, 0) == 0;
    return count;
}

double PerSecond(double count, double ns) { return ns > 0 ? count * 1e9 / ns : 0; }

Figure MakeFigure(const std::string& name, const Measurement& m, std::vector<std::pair<std::string, double>> counters) {
    return Figure{name, m, std::move(counters)};
}

// The sum of N over the report's "echoed N" lines.
unsigned long long EchoedBytes(const std::vector<std::string>& lines) {
    unsigned long long sum = 0;
    for (const std::string& line : lines) {
        if (line.rfind("echoed ", 0) == 0) sum += std::strtoull(line.c_str() + 7, nullptr, 10);
    }
    return sum;
}

// The round trip and the echoes against one terminal process, measured in
// turn; returns the request frame's size through *frameBytes. Every
// calibration and every run has a connection of its own, opened and closed
// outside the timing: the terminal serves one connection at a time.
void MeasurePipes(const Options& options, std::vector<Figure>* figures, std::size_t* frameBytes) {
    const Sizing sizing{options.smoke};
    const int kPhases = 3;  // the round trip, the two echoes
    const int connections = kPhases * (1 + options.runs);
    TestTerminalProcess terminal({"--scenario", "echo", "--connections", std::to_string(connections)});
    if (!terminal.Start(kStepWaitMs)) throw std::runtime_error("the test terminal: " + terminal.Error());

    // The round trip: each connection registers, then run-function requests.
    long long requests = 0;
    int registrations = 0;
    RoundTripClient client;
    const std::function<void()> openBus = [&] {
        client.Open(terminal.PipeName());
        ++registrations;
    };
    const std::function<void()> closeBus = [&] { client.Close(); };
    const Body roundTrip = [&](long long n) {
        client.Run(n);
        requests += n;
    };
    openBus();
    const long long roundTripOps = sizing.Operations(roundTrip, 50, 1 << 14, 10);
    const std::string frame = LastFrame(terminal.ReportLines());
    *frameBytes = frame.size();
    closeBus();
    std::vector<Phase> phases{{roundTrip, openBus, closeBus, roundTripOps}};

    // The raw echoes: the request frame's bytes, and a frame of 64 KiB (the
    // terminal's echo begins with a frame).
    unsigned long long echoed = 0;
    RawEchoClient echo;
    const std::function<void()> connectEcho = [&] { echo.Connect(terminal.PipePath()); };
    const std::function<void()> closeEcho = [&] { echo.Close(); };
    const std::vector<std::string> payloads = {frame, MakeFrame(kLargeBytes)};
    std::vector<std::string> backs(payloads.size());
    for (std::size_t p = 0; p < payloads.size(); ++p) {
        const Body exchange = [&, p](long long n) {
            const std::string& bytes = payloads[p];
            std::string& back = backs[p];
            for (long long i = 0; i < n; ++i) {
                echo.Exchange(bytes, &back);
                if (options.smoke && back != bytes) throw std::runtime_error("the echo changed the bytes");
            }
            if (back != bytes) throw std::runtime_error("the echo changed the bytes");
            echoed += bytes.size() * static_cast<unsigned long long>(n);
        };
        connectEcho();
        const long long ops = sizing.Operations(exchange, 30, 1 << 16, 10);
        closeEcho();
        phases.push_back({exchange, connectEcho, closeEcho, ops});
    }
    const std::vector<Measurement> times = MeasureInTurn(phases, options.runs);

    // The terminal checked every request; its report tells how many came
    // and how many bytes went back.
    DWORD code = 0;
    if (!terminal.WaitForExit(kStepWaitMs, &code)) throw std::runtime_error("the test terminal did not end");
    if (code != 0) throw std::runtime_error("the test terminal ended with code " + std::to_string(code));
    const std::vector<std::string> report = terminal.ReportLines();
    if (CountStartingWith(report, "connected") != static_cast<std::size_t>(connections) ||
        CountStartingWith(report, "request ") != static_cast<std::size_t>(requests) ||
        CountStartingWith(report, "answer ") != static_cast<std::size_t>(requests + registrations)) {
        throw std::runtime_error("the terminal's report does not show " + std::to_string(requests) +
                                 " answered requests on " + std::to_string(connections) + " connections");
    }
    if (EchoedBytes(report) != echoed) {
        throw std::runtime_error("the terminal's report does not show " + std::to_string(echoed) + " bytes echoed");
    }

    const double ratio = times[1].medianNs > 0 ? times[0].medianNs / times[1].medianNs : 0;
    figures->push_back(MakeFigure("win32/round_trip/run_function", times[0],
                                  {{"frame_bytes", static_cast<double>(frame.size())},
                                   {"items_per_second", PerSecond(1, times[0].medianNs)},
                                   {"ratio_to_raw_pipe_echo", ratio}}));
    for (std::size_t p = 0; p < payloads.size(); ++p) {
        const double bytes = static_cast<double>(payloads[p].size());
        figures->push_back(MakeFigure("win32/raw_pipe_echo/" + std::to_string(payloads[p].size()), times[1 + p],
                                      {{"bytes", bytes}, {"bytes_per_second", PerSecond(bytes, times[1 + p].medianNs)}}));
    }
}

void MeasureFrames(const Options& options, std::vector<Figure>* figures) {
    const Sizing sizing{options.smoke};
    for (const std::size_t size : {kSmallFrameBytes, kLargeBytes}) {
        const std::string frame = MakeFrame(size);
        FrameParseLoop parse(frame);
        MemcpyLoop copy(frame);
        const Body parseBody = [&](long long n) { parse.Run(n); };
        const Body copyBody = [&](long long n) { copy.Run(n); };
        const long long parseOps = sizing.Operations(parseBody, 20, 1 << 24, 1000);
        const long long copyOps = sizing.Operations(copyBody, 20, 1 << 24, 1000);
        const std::vector<Measurement> times =
            MeasureInTurn({{parseBody, {}, {}, parseOps}, {copyBody, {}, {}, copyOps}}, options.runs);
        const Measurement& parseTime = times[0];
        const Measurement& copyTime = times[1];
        if (!copy.CopyMatches()) throw std::runtime_error("memcpy did not copy the frame");
        const double bytes = static_cast<double>(size);
        figures->push_back(MakeFigure("win32/frame_parse/" + std::to_string(size), parseTime,
                                      {{"bytes", bytes},
                                       {"bytes_per_second", PerSecond(bytes, parseTime.medianNs)},
                                       {"ratio_to_memcpy", copyTime.medianNs > 0 ? parseTime.medianNs / copyTime.medianNs : 0}}));
        figures->push_back(MakeFigure("win32/memcpy/" + std::to_string(size), copyTime,
                                      {{"bytes", bytes}, {"bytes_per_second", PerSecond(bytes, copyTime.medianNs)}}));
    }
}

std::string Now() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return text;
}

// Wine's version, or "" on Windows.
std::string WineVersion() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    typedef const char*(__cdecl * VersionFunction)();
    VersionFunction version =
        ntdll ? reinterpret_cast<VersionFunction>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
              : nullptr;
    return version ? version() : "";
}

std::vector<ContextMember> Context(const Options& options, const char* executable, std::size_t frameBytes) {
    char host[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD hostSize = sizeof host;
    if (!GetComputerNameA(host, &hostSize)) host[0] = '\0';
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    int64_t frequency = 0;
    Vantrel::Util::QueryCounterFrequency(&frequency);
    return {
        {"date", JsonString(Now())},
        {"host_name", JsonString(host)},
        {"executable", JsonString(executable)},
        {"num_cpus", std::to_string(system.dwNumberOfProcessors)},
#ifdef NDEBUG
        {"library_build_type", JsonString("release")},
#else
        {"library_build_type", JsonString("debug")},
#endif
        {"timer", JsonString("QueryPerformanceCounter")},
        {"timer_frequency_hz", std::to_string(frequency)},
        {"runs_per_figure", std::to_string(options.runs)},
        {"smoke", options.smoke ? "true" : "false"},
        {"wine_version", JsonString(WineVersion())},
        {"terminal", JsonString("kestrine_test_terminal --scenario echo")},
        {"request_frame_bytes", std::to_string(frameBytes)},
    };
}

void WriteOutput(const Options& options, const std::string& json) {
    if (options.jsonPath.empty()) {
        std::fwrite(json.data(), 1, json.size(), stdout);
        std::fflush(stdout);
        return;
    }
    FILE* file = std::fopen(options.jsonPath.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + options.jsonPath);
    const bool written = std::fwrite(json.data(), 1, json.size(), file) == json.size();
    if (std::fclose(file) != 0 || !written) throw std::runtime_error("cannot write " + options.jsonPath);
}

int Main(int argc, char** argv) {
    Options options;
    const std::string usage = ParseOptions(argc, argv, &options);
    if (!usage.empty()) {
        std::fprintf(stderr, "kestrine_bench_win32: %s\nusage: kestrine_bench_win32 [--json PATH] [--runs N] [--smoke]\n",
                     usage.c_str());
        return 2;
    }
    try {
        std::vector<Figure> figures;
        std::size_t frameBytes = 0;
        MeasurePipes(options, &figures, &frameBytes);
        MeasureFrames(options, &figures);
        for (const Figure& figure : figures) std::fprintf(stderr, "%s\n", HumanLine(figure).c_str());
        WriteOutput(options, JsonReport(Context(options, argv[0], frameBytes), figures));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrine_bench_win32: %s\n", e.what());
        return 1;
    }
}

}  // namespace
}  // namespace bench
}  // namespace vantrel

int main(int argc, char** argv) {
    // A fault must end the process, never wait on a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    return vantrel::bench::Main(argc, argv);
}
