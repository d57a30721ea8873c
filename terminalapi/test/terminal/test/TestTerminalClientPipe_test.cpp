// The test terminal on the client's own pipe, "\\.\pipe\<session id>:terminal_api",
// found the way the client's connect finds it (WaitNamedPipeA, then the
// open). Serialised with every other user of that name by the ctest
// resource lock kestrine_terminal_api_pipe.

#include <testterminal/TerminalWire.h>
#include <testterminal/TestTerminalProcess.h>

#include "RawPipeClient.h"
#include "TerminalTestVectors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vantrel::ruk::terminalapi::testing;
namespace v = vantrel::ruk::terminalapi::testing::vectors;

TEST(TestTerminalClientPipeTest, ServesTheSessionsPipe) {
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    const std::string path = "\\\\.\\pipe\\" + std::to_string(session) + ":terminal_api";

    TestTerminalProcess terminal({}, TestTerminalProcess::kClientPipe);
    EXPECT_EQ(terminal.PipeName(), "");
    EXPECT_EQ(terminal.PipePath(), path);
    ASSERT_TRUE(terminal.Start()) << terminal.Error();
    ASSERT_TRUE(WaitNamedPipeA(path.c_str(), 1000)) << GetLastError();

    RawPipeClient client;
    ASSERT_TRUE(client.Connect(path));
    ASSERT_TRUE(client.Write(FromHex(v::kRegistrationFrame)));
    EXPECT_EQ(ToHex(client.Read(121)), ToHex(FromHex(v::kRegistrationCompleteFrame)));
    client.Close();
    EXPECT_EQ(terminal.Stop(), 0u);
    const std::vector<std::string> lines = terminal.ReportLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], v::kRegistrationLine);
    EXPECT_EQ(lines[3], "answer correlationId=1 registrationComplete");
}

}  // namespace
