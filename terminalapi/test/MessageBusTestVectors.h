// The frames the message bus writes on the launcher's road, derived by hand
// as upper-case hex text with a blank between octets: the registration as a
// plain remote-controller schema message, and the run request inside its
// envelope. The BER bodies are those of the schema tests (the remote
// controller's registration and runFunctionInPanel operations, the envelope
// carrying the latter); the identity is MessageBusTestSupport.h's.
#ifndef VANTREL_RUK_TERMINALAPI_TEST_MESSAGEBUSTESTVECTORS_H
#define VANTREL_RUK_TERMINALAPI_TEST_MESSAGEBUSTESTVECTORS_H

#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {

// member 0 appId, 18 (0x12) octets; member 1 sessionId, 38 (0x26) octets
#define MBT_APP_ID " 80 12 7B 41 37 45 31 39 42 30 34 43 32 44 38 46 36 33 35 7D"
#define MBT_SESSION_ID                                                     \
    " 81 26 7B 35 42 31 44 37 43 32 45 2D 39 41 34 30 2D 34 45 36 46 2D"   \
    " 38 43 33 42 2D 32 44 37 45 31 46 30 41 39 42 36 34 7D"
// "qev_remote_controller", 21 (0x15) octets
#define MBT_REMOTE_NAME " 71 65 76 5F 72 65 6D 6F 74 65 5F 63 6F 6E 74 72 6F 6C 6C 65 72"

// The registration Operation, 98 (0x62) octets: 2 + 20 + 40 + 3 + 4 + 2 +
// 2 + 12 + 4 + 4 + 3 + 2.
#define MBT_REGISTRATION_BER                                               \
    " 30 80" MBT_APP_ID MBT_SESSION_ID                                     \
    " 82 01 01"                  /* 2 correlationId 1 */                   \
    " A3 80 A0 80"               /* 3 request, its inner wrapper */        \
    " AC 80"                     /*   selection 12 register */             \
    " A0 80"                     /*     0 clientVersion */                 \
    " 80 01 02 81 01 00 82 01 00 83 01 00" /* major 2, minor, build,     \
                                              revision 0 */                \
    " 00 00 00 00"               /*   end of clientVersion, of register */ \
    " 00 00 00 00"               /* end of wrapper, of request */          \
    " 84 01 02"                  /* 4 schemaVersion 2 */                   \
    " 00 00"

// The frame: payload 1 + 4 + 21 + 4 + 4 + 98 = 132 (0x84) octets, 140 in all.
constexpr const char* kRegistrationFrame =
    "84 00 00 00"                            // payload length
    " 00"                                    // marker
    " 15 00 00 00" MBT_REMOTE_NAME           // schema name
    " 02 00 00 00"                           // version 2
    " 62 00 00 00"                           // BER length 98
    MBT_REGISTRATION_BER
    " 55 55 55 55";                          // tail

// The run request Operation, 105 (0x69) octets.
#define MBT_RUN_BER                                                        \
    " 30 80" MBT_APP_ID MBT_SESSION_ID                                     \
    " 82 01 02"                  /* 2 correlationId 2 */                   \
    " A3 80 A0 80"               /* 3 request, its inner wrapper */        \
    " A0 80"                     /*   selection 0 runFunctionInPanel */    \
    " 80 04 57 55 58 4F"         /*     0 mnemonic "WUXO" */               \
    " 81 04 4D 5A 54 41"         /*     1 tails "MZTA" */                  \
    " 82 01 01"                  /*     2 panel 1 */                       \
    " A3 80 00 00 A4 80 00 00"   /*     3 securities, 4 properties */      \
    " 00 00 00 00 00 00"         /*   end of selection, wrapper, request */\
    " 84 01 02"                  /* 4 schemaVersion 2 */                   \
    " 00 00"

// The envelope around it, 203 (0xCB) octets: 2 + 20 + 40 + 3 + 23 + 3 + 3 +
// 2 + 105 + 2.
#define MBT_ENVELOPE_BER                                                   \
    " 30 80" MBT_APP_ID MBT_SESSION_ID                                     \
    " 82 01 02"                  /* 2 correlationId 2, the operation's */  \
    " 83 15" MBT_REMOTE_NAME     /* 3 payloadSchemaName */                 \
    " 84 01 02"                  /* 4 payloadSchemaVersion 2 */            \
    " 85 01 00"                  /* 5 payloadMsgType 0 */                  \
    " 86 69" MBT_RUN_BER         /* 6 payload, 105 octets */               \
    " 00 00"

// The frame: payload 1 + 4 + 12 + 4 + 4 + 203 = 228 (0xE4) octets, 236 in
// all.
constexpr const char* kEnvelopeFrame =
    "E4 00 00 00"                            // payload length
    " 00"                                    // marker
    " 0C 00 00 00 71 65 76 5F 64 6F 72 6E 5F 6D 73 67"  // "qev_dorn_msg"
    " 02 00 00 00"                           // version 2
    " CB 00 00 00"                           // BER length 203
    MBT_ENVELOPE_BER
    " 55 55 55 55";                          // tail

// Hex text as the test terminal's report writes it: without the blanks.
inline std::string ReportHex(const char* spaced) {
    std::string compact;
    for (const char* c = spaced; *c != '\0'; ++c) {
        if (*c != ' ') compact += *c;
    }
    return compact;
}

}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
