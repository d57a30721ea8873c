/*
 * Checks the small helpers around a connection: the display name of its settings, the refusal of
 * unknown stream types, the layout of error texts, IPv4 address resolution and the sorting of
 * completion codes into outcomes. Fixed inputs go in and exact results are compared, so a changed
 * text or default shows up here first. The tests share no state of their own, but the address
 * tests need a fixture because Windows requires its socket library to be started around them.
 */
#include <messaging/CompletionStatus.h>
#include <messaging/ConnectionInfo.h>
#include <messaging/MessagingUtil.h>
#include <messaging/StreamFactory.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace Vantrel {
namespace Messaging {
namespace {

// Odd numbers fall back instead of failing: type 7 prints in the tcp form, and role 2 prints as
// client. An empty host leaves its colon, so port 65535 gives [tcp][:65535][server].
TEST(ConnectionInfoTest, DisplayNames) {
    struct Case {
        int type;
        int role;
        const char* pipe;
        const char* host;
        uint16_t port;
        const char* expected;
    } cases[] = {
        {Pipe, Client, "1:terminal_api", "", 0, "[pipe][1:terminal_api][client]"},
        {Pipe, Server, "abc", "", 0, "[pipe][abc][server]"},
        {Pipe, 2, "abc", "", 0, "[pipe][abc][client]"},  // only 1 means server
        {Tcp, Client, "", "127.0.0.1", 8443, "[tcp][127.0.0.1:8443][client]"},
        {Tcp, Server, "", "", 65535, "[tcp][:65535][server]"},
        {7, Client, "", "h", 1, "[tcp][h:1][client]"},
    };
    for (const Case& c : cases) {
        ConnectionInfo info;
        info.connectionType = c.type;
        info.role = c.role;
        info.pipeName = c.pipe;
        info.host = c.host;
        info.port = c.port;
        EXPECT_EQ(c.expected, info.ToString());
    }
}

TEST(ConnectionInfoTest, Defaults) {
    ConnectionInfo info;
    EXPECT_EQ(-1, info.connectTimeoutMs);
    EXPECT_FALSE(info.useNullDacl);
    EXPECT_TRUE(info.useBsdApi);
    EXPECT_EQ(0, info.port);
    EXPECT_TRUE(info.pipeName.empty() && info.securityDescriptor.empty() && info.host.empty());
}

TEST(StreamFactoryTest, RefusesUnknownConnectionTypes) {
    for (int type : {2, -1, 100}) {
        ConnectionInfo info;
        info.connectionType = type;
        try {
            StreamFactory::Instance()->CreateStream(info);
            // Reached only when CreateStream returned instead of throwing.
            ADD_FAILURE() << "type " << type;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ("Invalid connection type", e.what());
        }
    }
    EXPECT_EQ(StreamFactory::Instance(), StreamFactory::Instance());
}

// Zero has no 0x prefix, other digits are lower case, and a code with the top bit set prints as
// unsigned.
TEST(ErrorTextTest, HexCodes) {
    EXPECT_EQ("0", FormatHexCode(0));
    EXPECT_EQ("0x274d", FormatHexCode(10061));
    EXPECT_EQ("0xc000014b", FormatHexCode(0xC000014Bu));
}

TEST(ErrorTextTest, LayoutAroundTheSystemText) {
    // The system text differs between platforms and languages, so it is fetched at run time and
    // only the layout around it is fixed.
    std::string system = FormatSystemMessage(10061);
    EXPECT_EQ("connect failed ec:0x274d - " + system + " ( cpp\\socket\\TcpSocket line:120 )",
              FormatSocketError("connect failed", 10061, "cpp\\socket\\TcpSocket", 120));
    EXPECT_EQ("bind ec:0 - " + FormatSystemMessage(0) + " ( p line:7 )",
              FormatSocketError("bind", 0, "p", 7));
    // The code goes in twice: "5" is printed as it stands, while the number 5 selects the system
    // text. The caller's prefix must bring its own "ec:".
    EXPECT_EQ("Failed to create pipe. ec:5 - " + FormatSystemMessage(5) +
                  " ( cpp\\pipe\\NamedPipe line:215 )",
              FormatErrorText("Failed to create pipe. ec:", "5", 5, "cpp\\pipe\\NamedPipe", 215));
}

#ifdef _WIN32
// Win32 only: the host form has no texts for Windows codes.
TEST(ErrorTextTest, SystemTextKeepsItsLineBreakAndUnknownCodesHaveNone) {
    std::string text = FormatSystemMessage(2);
    // Stops here on an empty text, because back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ('\n', text.back());
    EXPECT_EQ("", FormatSystemMessage(0x2FFFFFFF));
}
#endif

TEST(IsNullOrEmptyTest, Table) {
    EXPECT_TRUE(IsNullOrEmpty(nullptr));
    EXPECT_TRUE(IsNullOrEmpty(""));
    EXPECT_FALSE(IsNullOrEmpty("a"));
    EXPECT_FALSE(IsNullOrEmpty(" "));
}

class ResolveAddressTest : public ::testing::Test {
protected:
#ifdef _WIN32
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    }
    void TearDown() override { WSACleanup(); }
#endif
};

TEST_F(ResolveAddressTest, EmptyHostIsAnyAddressAndPortsAreInNetworkOrder) {
    // The cast gives both list elements one type; a bare nullptr beside "" would not compile.
    for (const char* host : {static_cast<const char*>(nullptr), ""}) {
        sockaddr_in address;
        // The two bytes of 0x1234 differ, so a port left in host order would be noticed on a
        // little-endian machine.
        ResolveAddress(host, 0x1234, &address);
        EXPECT_EQ(AF_INET, address.sin_family);
        EXPECT_EQ(htons(0x1234), address.sin_port);
        EXPECT_EQ(0u, address.sin_addr.s_addr);
    }
}

TEST_F(ResolveAddressTest, DottedAddress) {
    sockaddr_in address;
    ResolveAddress("127.0.0.1", 80, &address);
    EXPECT_EQ(htonl(0x7F000001), address.sin_addr.s_addr);
    EXPECT_EQ(htons(80), address.sin_port);
}

TEST_F(ResolveAddressTest, UnknownHostThrows) {
    sockaddr_in address;
    try {
        // The .invalid domain is reserved and has no hosts, so the lookup must fail.
        ResolveAddress("no-such-host.invalid", 80, &address);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("invalid host name", e.what());
    }
}

// A nonzero status is not enough to mean failure: 234 and 0x80000005 count as success, and 109 and
// 0xC000014B as the peer closing.
TEST(CompletionStatusTest, BothSpellingsMeanTheSame) {
    struct Case {
        uint32_t status;
        CompletionOutcome outcome;
    } cases[] = {
        {0, CompletionOutcome::kSuccess},
        {234, CompletionOutcome::kSuccess},
        {0x80000005u, CompletionOutcome::kSuccess},
        {109, CompletionOutcome::kPeerClosed},
        {0xC000014Bu, CompletionOutcome::kPeerClosed},
        {995, CompletionOutcome::kFailure},
        {0xC0000120u, CompletionOutcome::kFailure},
        {0xC0000010u, CompletionOutcome::kFailure},
        {1, CompletionOutcome::kFailure},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.outcome, ClassifyCompletionStatus(c.status)) << std::hex << c.status;
    }
}

}  // namespace
}  // namespace Messaging
}  // namespace Vantrel
