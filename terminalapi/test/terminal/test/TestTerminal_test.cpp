// The test terminal as a process: every scenario and fault knob driven by a
// raw pipe client that sends the client's hand-derived frames; the bytes of
// every answer compared exactly, the report compared line for line, the exit
// code checked. Each case starts its own terminal on a private pipe.

#include <testterminal/TerminalScenario.h>
#include <testterminal/TerminalWire.h>
#include <testterminal/TestTerminalProcess.h>

#include "RawPipeClient.h"
#include "TerminalTestVectors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vantrel::ruk::terminalapi::testing;
namespace v = vantrel::ruk::terminalapi::testing::vectors;
using Lines = std::vector<std::string>;

// How long a case waits to be sure that nothing more arrives.
constexpr DWORD kQuietMs = 200;

// Namespace-scope strings in one source file are initialised in the order of their definitions, so
// these five have to stay above the Lines constants below, which are built from them.
const std::string kRegistrationFrame = FromHex(v::kRegistrationFrame);
const std::string kEnvelopeFrame = FromHex(v::kEnvelopeFrame);
const std::string kRegistrationComplete = FromHex(v::kRegistrationCompleteFrame);
const std::string kSuccess = FromHex(v::kSuccessFrame);
const std::string kEvent = FromHex(v::kEventFrame);

// The report shows a frame's raw hex first and its decoded line second, so a damaged frame can
// still be found in the report when no decoded line follows it.
const Lines kRegistrationHead = {"connected", "frame " + ToHex(kRegistrationFrame), v::kRegistrationLine};
// This has no "connected" line because the run request travels on the connection the registration
// opened.
const Lines kRunHead = {"frame " + ToHex(kEnvelopeFrame), v::kRunLine};

// Groups are copied in order and an empty one adds nothing, so a case can put a shared head before
// its own lines.
Lines Join(std::initializer_list<Lines> groups) {
    Lines all;
    for (const Lines& group : groups) all.insert(all.end(), group.begin(), group.end());
    return all;
}

// The frame of a failure Event answering correlationId c ("01" or "02"),
// with the members after code given as BER hex.
std::string FailureFrame(const char* c, const std::string& textMembers) {
    // The head macro pastes its argument between string literals, so it can't take the variable c.
    // The second digit chooses between two ready-made heads instead, and anything other than "01"
    // gives the head for 02.
    const std::string head = c[1] == '1' ? FromHex(KTT_FAILURE_HEAD("01")) : FromHex(KTT_FAILURE_HEAD("02"));
    // Unlike the fixed answers, a failure varies in size with its texts, so the lengths are
    // computed by the library's own builders. The tail's eight zero octets are four
    // end-of-contents marks, closing the failure, the wrapper, the response and the Event.
    return BuildFrame(BuildSchemaMessage("qev_remote_controller", 2, head + textMembers + FromHex(KTT_FAILURE_TAIL)));
}

// Builds a context-tagged primitive with a one-octet length: tag 2 with "No." gives 82 03 4E 6F
// 2E. The text must stay within 127 octets, because a length octet of 80 or more means another
// form in BER, and the tag must stay below 31 to fit the first octet.
std::string TextMember(int tag, const std::string& text) {
    return std::string(1, static_cast<char>(0x80 + tag)) + static_cast<char>(text.size()) + text;
}

// A terminal and one raw client on its pipe.
struct Session {
    // Construction starts nothing. A case either calls Open for a terminal and one client, or
    // starts the terminal itself and calls Connect once for each client.
    explicit Session(std::vector<std::string> arguments) : terminal(std::move(arguments)) {}

    ::testing::AssertionResult Open() {
        // A start failure is returned with the terminal's own error text, so ASSERT_TRUE on Open
        // shows why the case stopped.
        if (!terminal.Start()) return ::testing::AssertionFailure() << terminal.Error();
        return Connect();
    }
    ::testing::AssertionResult Connect() {
        // Every call makes a new client and drops the previous one, which lets a case with several
        // connections reuse the same Session.
        client = std::make_unique<RawPipeClient>();
        if (!client->Connect(terminal.PipePath())) {
            return ::testing::AssertionFailure() << "cannot open " << terminal.PipePath() << ": " << GetLastError();
        }
        return ::testing::AssertionSuccess();
    }

    // The client is declared after the terminal and is therefore destroyed before it, also when an
    // ASSERT leaves the test early.
    TestTerminalProcess terminal;
    std::unique_ptr<RawPipeClient> client;
};

// What a case expects after one request frame: exactly these bytes, then
// either the pipe closed by the terminal or nothing more for kQuietMs.
struct Expect {
    // With closed left false, an empty string here means silence: the pipe stays open and no byte
    // arrives.
    std::string bytes;
    bool closed = false;
};

// Used after both the registration and the run request; what tells the two apart in a failure
// message.
void ExpectAnswer(RawPipeClient& client, const Expect& expect, const char* what) {
    // Reading goes on until the pipe ends, so surplus bytes before the close appear in the
    // comparison. The flag then separates a real close from the 5000 ms running out.
    if (expect.closed) {
        bool closed = false;
        EXPECT_EQ(ToHex(client.ReadUntilClosed(5000, &closed)), ToHex(expect.bytes)) << what;
        EXPECT_TRUE(closed) << what;
        return;
    }
    // For an expected silence this reads zero bytes and proves nothing by itself; the one-byte
    // read after it does the work.
    EXPECT_EQ(ToHex(client.Read(expect.bytes.size())), ToHex(expect.bytes)) << what;
    // Asking for one more byte catches an answer that is too long. It waits out kQuietMs whenever
    // the terminal is quiet, so each answer that leaves the pipe open costs the test at least 200
    // ms.
    EXPECT_EQ(ToHex(client.Read(1, kQuietMs)), "") << what << ": more than expected";
    // An empty read could also come from a pipe that has just been closed, so silence counts only
    // while the connection is still open.
    EXPECT_FALSE(client.Closed()) << what;
}

// One run of a fresh terminal: its arguments, the answer to each frame and the resulting report.
// Where sendRun is false, run is left empty and isn't looked at.
struct ScenarioRow {
    const char* name;
    std::vector<std::string> arguments;
    Expect registration;
    bool sendRun;  // send the envelope after the registration's answer
    Expect run;
    Lines lines;   // the report after the registration line
};

// In these reports "disconnected" means the client left first, and "closed" that the terminal
// ended the connection; "stalled" marks a terminal that stops answering but keeps the pipe open.
TEST(TestTerminalTest, Scenarios) {
    const std::string quoted = "Say \"no\" \\ twice\\";  // survives the command line unchanged
    // The --drop-after count runs over all bytes written, not over one frame: with event-first,
    // 152 is the event's 150 bytes plus 2 of the answer, hence partial=2/121. A count beyond the
    // answer, 500 against 121, lets it out whole and then closes. The garbage row announces 4
    // payload bytes and puts other bytes where the tail belongs; huge-length announces 2147483647.
    // In the stall-at row the run request is still read and reported after "stalled", but gets no
    // answer.
    const ScenarioRow rows[] = {
        {"answer", {}, {kRegistrationComplete}, true, {kSuccess},
         Join({{"answer correlationId=1 registrationComplete"}, kRunHead,
               {"answer correlationId=2 success", "disconnected"}})},
        {"refuse", {"--scenario", "refuse"},
         {FailureFrame("01", TextMember(2, kRefuseMessage))}, false, {},
         {"answer correlationId=1 failure", "disconnected"}},
        {"fail", {"--scenario", "fail"}, {kRegistrationComplete}, true,
         {FailureFrame("02", TextMember(2, kFailMessage))},
         Join({{"answer correlationId=1 registrationComplete"}, kRunHead,
               {"answer correlationId=2 failure", "disconnected"}})},
        {"fail with both texts", {"--scenario", "fail", "--message", quoted, "--plain-message", "plain text"},
         {kRegistrationComplete}, true, {FailureFrame("02", TextMember(1, "plain text") + TextMember(2, quoted))},
         Join({{"answer correlationId=1 registrationComplete"}, kRunHead,
               {"answer correlationId=2 failure", "disconnected"}})},
        {"fail without human message", {"--scenario", "fail", "--no-message"}, {kRegistrationComplete}, true,
         {FailureFrame("02", "")},
         Join({{"answer correlationId=1 registrationComplete"}, kRunHead,
               {"answer correlationId=2 failure", "disconnected"}})},
        {"wrong-kind", {"--scenario", "wrong-kind"}, {FromHex(v::kSuccessToRegistrationFrame)}, false, {},
         {"answer correlationId=1 success", "disconnected"}},
        {"wrong-kind at the run", {"--scenario", "wrong-kind", "--phase", "run"}, {kRegistrationComplete}, true,
         {FromHex(v::kRegistrationCompleteToRunFrame)},
         Join({{"answer correlationId=1 registrationComplete"}, kRunHead,
               {"answer correlationId=2 registrationComplete", "disconnected"}})},
        {"wrong-id", {"--scenario", "wrong-id"}, {FromHex(v::kWrongIdFrame)}, false, {},
         {"answer correlationId=1001 registrationComplete", "disconnected"}},
        {"wrong-id at the run", {"--scenario", "wrong-id", "--phase", "run"}, {kRegistrationComplete}, true,
         {FromHex(v::kWrongIdRunFrame)},
         Join({{"answer correlationId=1 registrationComplete"}, kRunHead,
               {"answer correlationId=1002 success", "disconnected"}})},
        {"event-first", {"--scenario", "event-first"}, {kEvent + kRegistrationComplete}, true, {kEvent + kSuccess},
         Join({{"event correlationId=-1 componentEvent", "answer correlationId=1 registrationComplete"}, kRunHead,
               {"event correlationId=-1 componentEvent", "answer correlationId=2 success", "disconnected"}})},
        {"silent", {"--scenario", "silent"}, {""}, false, {}, {"stalled", "disconnected"}},
        {"silent at the run", {"--scenario", "silent", "--phase", "run"}, {kRegistrationComplete}, true, {""},
         Join({{"answer correlationId=1 registrationComplete"}, kRunHead, {"stalled", "disconnected"}})},
        {"close", {"--scenario", "close"}, {"", true}, false, {}, {"closed"}},
        {"close at the run", {"--scenario", "close", "--phase", "run"}, {kRegistrationComplete}, true, {"", true},
         Join({{"answer correlationId=1 registrationComplete"}, kRunHead, {"closed"}})},
        {"close-mid-frame", {"--scenario", "close-mid-frame"}, {kRegistrationComplete.substr(0, 60), true}, false,
         {}, {"answer correlationId=1 registrationComplete partial=60/121", "closed"}},
        {"garbage", {"--scenario", "garbage"}, {FromHex("04 00 00 00 47 41 52 42 41 47 45 21")}, false, {},
         {"garbage", "stalled", "disconnected"}},
        {"huge-length", {"--scenario", "huge-length"}, {FromHex("FF FF FF 7F")}, false, {},
         {"huge-length", "stalled", "disconnected"}},
        {"huge-length, then closed", {"--scenario", "huge-length", "--drop-after", "4"},
         {FromHex("FF FF FF 7F"), true}, false, {}, {"huge-length", "closed"}},
        {"drop-after at the run", {"--drop-after", "10", "--phase", "run"}, {kRegistrationComplete}, true,
         {kSuccess.substr(0, 10), true},
         Join({{"answer correlationId=1 registrationComplete"}, kRunHead,
               {"answer correlationId=2 success partial=10/121", "closed"}})},
        {"drop-after beyond the answer", {"--drop-after", "500"}, {kRegistrationComplete, true}, false, {},
         {"answer correlationId=1 registrationComplete", "closed"}},
        {"drop-after across two frames", {"--scenario", "event-first", "--drop-after", "152"},
         {kEvent + kRegistrationComplete.substr(0, 2), true}, false, {},
         {"event correlationId=-1 componentEvent", "answer correlationId=1 registrationComplete partial=2/121",
          "closed"}},
        {"echo, to a client that registers", {"--scenario", "echo"}, {kRegistrationComplete}, true, {kSuccess},
         Join({{"answer correlationId=1 registrationComplete"}, kRunHead,
               {"answer correlationId=2 success", "disconnected"}})},
        {"stall-at", {"--stall-at", "7"}, {kRegistrationComplete.substr(0, 7)}, true, {""},
         Join({{"answer correlationId=1 registrationComplete partial=7/121", "stalled"}, kRunHead,
               {"disconnected"}})},
    };
    // A failed ASSERT returns from the whole test and skips the remaining rows, while a failed
    // EXPECT lets the next row run.
    for (const ScenarioRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row has its own process, so neither the exit code nor the report can carry anything
        // over from the row before.
        Session session(row.arguments);
        ASSERT_TRUE(session.Open());
        RawPipeClient& client = *session.client;
        ASSERT_TRUE(client.Write(kRegistrationFrame));
        ExpectAnswer(client, row.registration, "registration");
        if (row.sendRun) {
            // The stall-at row gets here after only 7 bytes of the registration's answer, which
            // shows that the terminal goes on reading while it has stopped writing.
            ASSERT_TRUE(client.Write(kEnvelopeFrame));
            ExpectAnswer(client, row.run, "run");
        }
        // The client has to leave before Stop, since its leaving is what produces the
        // "disconnected" line at the end of many of these reports.
        client.Close();
        // Faults the arguments asked for don't count as failed checks, so even the garbage and
        // close rows end with 0.
        EXPECT_EQ(session.terminal.Stop(), 0u);
        EXPECT_FALSE(session.terminal.Killed());
        // The report is read after Stop, when the process has ended and can add no more lines.
        EXPECT_EQ(session.terminal.ReportLines(), Join({kRegistrationHead, row.lines}));
    }
}

// One frame and the number of bytes to wait for after it. Zero means that no answer is awaited.
struct Sent {
    std::string bytes;
    std::size_t answer;  // the size of the answer awaited before going on
};

// A row with nothing in sent connects and leaves at once, which is itself reported as a failed
// check.
struct CheckRow {
    const char* name;
    std::vector<Sent> sent;  // in order
    Lines lines;             // the report after "connected"
};

// Two kinds of fault are told apart. A wrong name, version or id in a well-formed frame is
// reported and the request is still answered; a frame that is cut short or has a bad length or
// tail gets no answer and ends the connection. Both make the exit code 1.
TEST(TestTerminalTest, FailedChecksAreReportedAndSetTheExitCode) {
    std::string wrongName = kRegistrationFrame;
    // The name begins at byte 9, after 4 bytes of payload length, 1 marker and 4 of name length.
    // It has 21 letters, so its last is at 9 + 20, and r becomes s without changing any length.
    wrongName[9 + 20] = 's';  // the last letter of the schema name
    std::string wrongVersion = kRegistrationFrame;
    // The version follows the name directly, at 9 + 21 = 30, and is little-endian, so this byte
    // alone turns 2 into 3.
    wrongVersion[9 + 21] = 3;  // the low byte of the schema version
    std::string innerId = kEnvelopeFrame;
    // The envelope's own correlationId has the same three octets but is followed by 83, its schema
    // name. Adding A3 80 to the pattern makes it match only inside the payload.
    const std::size_t inner = innerId.find(FromHex("82 01 02 A3 80"));  // the Operation's correlationId
    ASSERT_NE(inner, std::string::npos);
    // Offset 2 skips the tag and the length. The new id also takes one octet, so both enclosing
    // lengths stay right and the id mismatch is the only fault.
    innerId[inner + 2] = 3;
    std::string badTail = kRegistrationFrame;
    // The report prints the tail in byte order, so changing the last byte gives 55555554; read as
    // a little-endian number it would be 54555555.
    badTail.back() = 0x54;

    // The length row sends a header alone: 01 00 00 01 is 16777217, one above the limit, and it is
    // refused without waiting for a payload. The truncated rows depend on the client's close,
    // which turns an incomplete read into a report line.
    const CheckRow rows[] = {
        {"wrong schema name", {{wrongName, 121}},
         {"frame " + ToHex(wrongName), v::kRegistrationLine,
          "check-failed registration: schema name \"qev_remote_controlles\", expected \"qev_remote_controller\"",
          "answer correlationId=1 registrationComplete", "disconnected"}},
        {"wrong schema version", {{wrongVersion, 121}},
         {"frame " + ToHex(wrongVersion), v::kRegistrationLine,
          "check-failed registration: schema version 3, expected 2", "answer correlationId=1 registrationComplete",
          "disconnected"}},
        {"envelope and operation ids differ", {{kRegistrationFrame, 121}, {innerId, 121}},
         {"frame " + ToHex(kRegistrationFrame), v::kRegistrationLine, "answer correlationId=1 registrationComplete",
          "frame " + ToHex(innerId), v::kRunLine,
          "check-failed request: Operation.correlationId 3 differs from Envelope.correlationId 2",
          "answer correlationId=2 success", "disconnected"}},
        {"truncated frame", {{kRegistrationFrame.substr(0, 50), 0}},
         {"check-failed frame: the client closed after 50 of 140 bytes", "disconnected"}},
        {"truncated header", {{kRegistrationFrame.substr(0, 3), 0}},
         {"check-failed frame: the client closed after 3 of 4 header bytes", "disconnected"}},
        {"wrong tail", {{badTail, 0}},
         {"frame " + ToHex(badTail), "check-failed frame: tail 55555554, expected 55555555", "closed"}},
        {"length above the limit", {{FromHex("01 00 00 01"), 0}},
         {"check-failed frame: payload length 16777217 above 16777216", "closed"}},
        {"length 0", {{FromHex("00 00 00 00 55 55 55 55"), 0}}, {"check-failed frame: payload length 0", "closed"}},
        {"no registration", {}, {"check-failed connection: the client closed without registering", "disconnected"}},
    };
    for (const CheckRow& row : rows) {
        SCOPED_TRACE(row.name);
        Session session({});
        ASSERT_TRUE(session.Open());
        for (const Sent& sent : row.sent) {
            ASSERT_TRUE(session.client->Write(sent.bytes));
            // Only the size is compared here. The report lines show which answer was written, and
            // waiting for it keeps a following frame from being sent early.
            EXPECT_EQ(session.client->Read(sent.answer).size(), sent.answer);
        }
        session.client->Close();
        // Stop returns the process's exit code: 1 although some of these rows were answered in
        // full.
        EXPECT_EQ(session.terminal.Stop(), 1u);
        // The shared registration head can't be used, because several rows fail before a whole
        // frame or a decoded line can be reported.
        EXPECT_EQ(session.terminal.ReportLines(), Join({{"connected"}, row.lines}));
    }
}

// One process serves three clients in turn, and the report must show each connection complete
// before the next begins.
TEST(TestTerminalTest, ServesConnectionsOneAfterAnother) {
    Session session({"--connections", "3"});
    // Start is called without Open, since Open would use up one of the three connections before
    // the loop.
    ASSERT_TRUE(session.terminal.Start());
    Lines expected;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(session.Connect());
        ASSERT_TRUE(session.client->Write(kRegistrationFrame));
        EXPECT_EQ(ToHex(session.client->Read(kRegistrationComplete.size())), ToHex(kRegistrationComplete));
        ASSERT_TRUE(session.client->Write(kEnvelopeFrame));
        EXPECT_EQ(ToHex(session.client->Read(kSuccess.size())), ToHex(kSuccess));
        session.client->Close();
        // The expected report grows by one full conversation per round, so lines that are lost,
        // repeated or mixed between clients show up in the final comparison.
        expected = Join({expected, kRegistrationHead, {"answer correlationId=1 registrationComplete"}, kRunHead,
                         {"answer correlationId=2 success", "disconnected"}});
    }
    // 99 is a value the terminal isn't expected to return, so a code that was never filled in
    // can't pass as success.
    DWORD code = 99;
    // Stop isn't called: the process has to end by itself once its count of connections is used
    // up.
    EXPECT_TRUE(session.terminal.WaitForExit(10000, &code)) << "the terminal ends after its third client";
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(session.terminal.ReportLines(), expected);
}

TEST(TestTerminalTest, EchoWritesBackAConnectionThatDoesNotRegister) {
    Session session({"--scenario", "echo", "--connections", "2"});
    ASSERT_TRUE(session.terminal.Start()) << session.terminal.Error();
    // The first connection registers and is answered; the second begins with
    // a request frame and gets every byte back, in reads of any size.
    ASSERT_TRUE(session.Connect());
    ASSERT_TRUE(session.client->Write(kRegistrationFrame));
    EXPECT_EQ(ToHex(session.client->Read(kRegistrationComplete.size())), ToHex(kRegistrationComplete));
    // Leaving after the registration finishes the first of the two connections and lets the
    // terminal go on to the second.
    session.client->Close();
    ASSERT_TRUE(session.Connect());
    // At 70000 bytes the data is larger than 64 KiB and far longer than one frame, so echoing
    // can't depend on frame boundaries.
    std::string tail(70000, '\0');
    // The i * 7 term alone repeats every 256 bytes; i / 251 shifts it slowly, so that bytes 0 and
    // 256 are 0 and 1. A piece that is repeated, lost or out of place therefore differs from the
    // original.
    for (std::size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<char>(i * 7 + i / 251);
    ASSERT_TRUE(session.client->Write(kEnvelopeFrame));
    EXPECT_EQ(ToHex(session.client->Read(kEnvelopeFrame.size())), ToHex(kEnvelopeFrame));
    // In pieces: the client reads only between its writes.
    const std::size_t kPiece = 7000;
    // 70000 is exactly ten pieces of 7000, so every read asks for a full piece. Waiting for each
    // echo keeps unread data from building up in both directions.
    for (std::size_t at = 0; at < tail.size(); at += kPiece) {
        ASSERT_TRUE(session.client->Write(tail.substr(at, kPiece)));
        // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing thousands of binary
        // bytes.
        EXPECT_TRUE(session.client->Read(kPiece) == tail.substr(at, kPiece)) << "the piece at " << at;
    }
    EXPECT_EQ(ToHex(session.client->Read(1, kQuietMs)), "") << "more than was sent";
    session.client->Close();
    DWORD code = 99;
    EXPECT_TRUE(session.terminal.WaitForExit(10000, &code)) << "the terminal ends after its second client";
    EXPECT_EQ(code, 0u);
    // The echoed count covers the whole connection including its first frame: 236 + 70000 = 70236.
    // That frame is shown only as hex, without a decoded request line or a failed check for the
    // missing registration.
    EXPECT_EQ(session.terminal.ReportLines(),
              Join({kRegistrationHead, {"answer correlationId=1 registrationComplete", "disconnected"},
                    {"connected", "frame " + ToHex(kEnvelopeFrame),
                     "echoed " + std::to_string(kEnvelopeFrame.size() + tail.size()), "disconnected"}}));
}

TEST(TestTerminalTest, LateTerminalCreatesItsPipeAfterTheDelay) {
    Session session({"--scenario", "late", "--delay-ms", "400"});
    // The time is taken before the process starts, so the measured span includes the whole delay.
    // The tick count advances in steps of roughly 10 to 16 ms, which is why the bound below allows
    // 20 ms less than 400.
    const ULONGLONG start = GetTickCount64();
    // This start returns without waiting for the pipe, so the wait for readiness is a separate
    // call with its own limit.
    ASSERT_TRUE(session.terminal.StartWithoutWaiting());
    ASSERT_TRUE(session.terminal.WaitReady(10000)) << session.terminal.Error();
    // A lower bound only: the terminal sleeps before it creates the pipe.
    EXPECT_GE(GetTickCount64() - start, 400u - 20u);
    ASSERT_TRUE(session.Connect());
    ASSERT_TRUE(session.client->Write(kRegistrationFrame));
    EXPECT_EQ(ToHex(session.client->Read(kRegistrationComplete.size())), ToHex(kRegistrationComplete));
    session.client->Close();
    EXPECT_EQ(session.terminal.Stop(), 0u);
    EXPECT_EQ(session.terminal.ReportLines(),
              Join({kRegistrationHead, {"answer correlationId=1 registrationComplete", "disconnected"}}));
}

// "loud" is no scenario, so the process ends with code 2 before making a pipe. Start has to notice
// that exit and name the code, and a later Stop returns the same code without counting it as a
// kill.
TEST(TestTerminalProcessTest, ATerminalThatCannotStartIsReported) {
    TestTerminalProcess terminal({"--scenario", "loud"});
    EXPECT_FALSE(terminal.Start());
    EXPECT_EQ(terminal.Error(), "the terminal exited with code 2 before its pipe was ready");
    EXPECT_EQ(terminal.Stop(), 2u);
    EXPECT_FALSE(terminal.Killed());
}

TEST(TestTerminalProcessTest, ATerminalThatDoesNotEndIsKilled) {
    // With --connections 0 and no client, the terminal keeps running until it is stopped from
    // outside.
    TestTerminalProcess terminal({"--connections", "0"});
    ASSERT_TRUE(terminal.Start()) << terminal.Error();
    DWORD code = 0;
    // A wait of 0 ms only asks whether the process has ended, and it must still be running here
    // for the kill below to mean anything.
    EXPECT_FALSE(terminal.WaitForExit(0, &code));
    // A grace time of 0 leaves no chance for an orderly end, so Stop has to kill the process and
    // return its special code.
    EXPECT_EQ(terminal.Stop(0), TestTerminalProcess::kKilledExitCode);
    EXPECT_TRUE(terminal.Killed());
    // Stopping again must return the remembered result, not fail on a process that is already
    // gone.
    EXPECT_EQ(terminal.Stop(), TestTerminalProcess::kKilledExitCode);
    EXPECT_EQ(terminal.ReportLines(), Lines());
}

// Run only as the child of the next test: starts a terminal, writes its
// process id to the file the parent names, and ends the process at once,
// without any destructor.
TEST(TestTerminalProcessTest, DISABLED_ChildThatDiesHoldingATerminal) {
    char path[MAX_PATH] = {};
    // The call returns 0 when the variable isn't set, so running this test by hand without the
    // parent fails here before a terminal is started.
    ASSERT_GT(GetEnvironmentVariableA("KESTRINE_ORPHAN_TEST_FILE", path, sizeof path), 0u);
    static TestTerminalProcess terminal({"--connections", "0"});
    ASSERT_TRUE(terminal.Start()) << terminal.Error();
    // The stream is a temporary that is flushed and closed at the end of this statement. That has
    // to happen before ExitProcess, which would leave buffered text unwritten.
    std::ofstream(path) << terminal.ProcessId() << "\n";
    ExitProcess(0);
}

// Starts this same executable as a child that dies while holding a terminal, then waits for that
// terminal's process id to end. It shows that a crashed test run leaves no terminal behind.
TEST(TestTerminalProcessTest, ATerminalEndsWithItsTestProcess) {
    char self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    // The name is relative. The child is started with this process's current directory, so both
    // sides reach the same file.
    const std::string file = TestTerminalProcess::UniqueName("orphan") + ".txt";
    // The variable is set in this process because the child is created with a null environment,
    // which means it inherits the parent's.
    ASSERT_TRUE(SetEnvironmentVariableA("KESTRINE_ORPHAN_TEST_FILE", file.c_str()));
    std::string line = TestTerminalProcess::CommandLine(
        {self, "--gtest_also_run_disabled_tests",
         "--gtest_filter=TestTerminalProcessTest.DISABLED_ChildThatDiesHoldingATerminal"});
    // The child's own test output goes nowhere.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    // The standard handles are used only with STARTF_USESTDHANDLES, and they reach the child only
    // because the NUL handle is inheritable and CreateProcessA is told to inherit.
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION child = {};
    const BOOL started = CreateProcessA(self, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    // The child holds its own inherited copy, so this one can be closed at once, and before the
    // assertion so that a failed start doesn't leak it.
    CloseHandle(nul);
    ASSERT_TRUE(started);
    CloseHandle(child.hThread);
    const DWORD waited = WaitForSingleObject(child.hProcess, 30000);
    // A child that hangs is ended before the assertion below can leave the test, so it isn't left
    // running.
    if (waited != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 1);
    CloseHandle(child.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0);

    // Stays 0 when the file is missing or holds no number, which the assertion below reports.
    DWORD id = 0;
    std::ifstream(file) >> id;
    // The file is removed before the id is checked, so a failing run doesn't leave it in the
    // directory.
    DeleteFileA(file.c_str());
    ASSERT_NE(id, 0u) << "the child wrote no process id";
    // SYNCHRONIZE is needed to wait on the process and PROCESS_TERMINATE to end it if it outlives
    // the wait.
    HANDLE terminal = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
    if (terminal == nullptr) return;  // gone already
    // The end of the terminal may come slightly after that of its parent, so it gets up to 10
    // seconds. After that it is killed, and the test still fails because ended keeps the result of
    // the wait.
    const DWORD ended = WaitForSingleObject(terminal, 10000);
    if (ended != WAIT_OBJECT_0) TerminateProcess(terminal, 1);
    CloseHandle(terminal);
    EXPECT_EQ(ended, WAIT_OBJECT_0) << "the terminal outlived its test process";
}

TEST(TestTerminalProcessTest, CommandLineQuoting) {
    EXPECT_EQ(TestTerminalProcess::CommandLine({"Z:\\a b\\t.exe", "plain", "two words", "", "q\"r", "end\\",
                                                "sp ace\\", "a\\\\\"b"}),
              "\"Z:\\a b\\t.exe\" plain \"two words\" \"\" \"q\\\"r\" end\\ \"sp ace\\\\\" \"a\\\\\\\\\\\"b\"");
    const std::string path = TestTerminalProcess::ExecutablePath();
    // The backslash and the file name make 27 characters, so a longer name with the same ending
    // would fail.
    EXPECT_EQ(path.substr(path.size() - 27), "\\kestrine_test_terminal.exe");
    EXPECT_EQ(path.find('/'), std::string::npos);
}

}  // namespace
