// The message bus on the session's own terminal pipe, without the test seam:
// the name it opens is "<session id>:terminal_api" behind the transport's
// "\\.\pipe\", as the connection's message log shows. Serialised with every
// other user of that name by the ctest resource lock
// kestrine_terminal_api_pipe.
#include <terminalapi/MessageBus.h>

#include <MessageBusTestSupport.h>
#include <MessageBusTestVectors.h>
#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {
namespace {

using testing::TestTerminalProcess;

// The log lines whose connection part (after the time stamp) is name and
// whose direction is direction.
std::vector<std::string> MessageLogLines(const std::vector<std::string>& lines, const std::string& name,
                                         const std::string& direction) {
    std::vector<std::string> found;
    const std::string middle = "] " + name + direction + "\n";
    for (const std::string& line : lines) {
        if (!line.empty() && line[0] == '[' && line.find(middle) != std::string::npos) found.push_back(line);
    }
    return found;
}

TEST(MessageBusClientPipeTest, OpensTheSessionsTerminalPipe) {
    Vantrel::UtilTest::LogCapture log;
    BusSession session({}, TestTerminalProcess::kClientPipe);
    ASSERT_TRUE(session.OpenAndRegister());
    auto answers = std::make_shared<AnswerLog>();
    RequestState sink;
    session.SendRun(answers, sink.state);
    ASSERT_TRUE(answers->WaitForCount(1));
    session.bus.reset();
    EXPECT_EQ(session.terminal.Stop(kWaitMs), 0u);

    const std::vector<std::string> frames = LinesStartingWith(session.terminal.ReportLines(), "frame ");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], "frame " + ReportHex(kRegistrationFrame));
    EXPECT_EQ(frames[1], "frame " + ReportHex(kEnvelopeFrame));

    // Windows session 1: the pipe "1:terminal_api", which the transport
    // opens as \\.\pipe\1:terminal_api.
    const std::vector<std::string> lines = log.Lines();
    const std::string name = "[pipe][1:terminal_api][client]";
    const std::vector<std::string> sent = MessageLogLines(lines, name, " Sent msg:");
    const std::vector<std::string> received = MessageLogLines(lines, name, " Received msg:");
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NE(sent[0].find(" Sent msg:\n[qev_remote_controller] "), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find(" Sent msg:\n[qev_dorn_msg] "), std::string::npos) << sent[1];
    EXPECT_NE(received[0].find(" Received msg:\n[qev_remote_controller] "), std::string::npos) << received[0];
}

}  // namespace
}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
