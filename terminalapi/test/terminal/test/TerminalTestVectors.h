// Byte vectors derived by hand for the test terminal's tests: what the
// client sends on the launcher's road (the registration Operation, the
// runFunctionInPanel Operation and the envelope carrying it, each also as a
// whole frame) and the Event answers the terminal must write. Hex text, with
// blanks between octets.
#ifndef KESTRINE_TESTTERMINAL_TEST_TERMINALTESTVECTORS_H
#define KESTRINE_TESTTERMINAL_TEST_TERMINALTESTVECTORS_H

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace testing {
namespace vectors {

constexpr const char* kAppId = "{A7E19B04C2D8F635}";
constexpr const char* kSessionId = "{5B1D7C2E-9A40-4E6F-8C3B-2D7E1F0A9B64}";

// member 0 appId, 18 (0x12) octets; member 1 sessionId, 38 (0x26) octets
#define KTT_APP_ID " 80 12 7B 41 37 45 31 39 42 30 34 43 32 44 38 46 36 33 35 7D"
#define KTT_SESSION_ID                                                         \
    " 81 26 7B 35 42 31 44 37 43 32 45 2D 39 41 34 30 2D 34 45 36 46 2D"       \
    " 38 43 33 42 2D 32 44 37 45 31 46 30 41 39 42 36 34 7D"
// "qev_remote_controller", 21 (0x15) octets; "qev_dorn_msg", 12 (0x0C)
#define KTT_REMOTE_NAME " 71 65 76 5F 72 65 6D 6F 74 65 5F 63 6F 6E 74 72 6F 6C 6C 65 72"
#define KTT_DORN_NAME " 71 65 76 5F 64 6F 72 6E 5F 6D 73 67"

// The registration Operation: correlationId 1, request register
// {clientVersion 2.0.0.0}, schemaVersion 2; 98 (0x62) octets.
#define KTT_REGISTRATION_BER                                                   \
    "30 80" KTT_APP_ID KTT_SESSION_ID                                          \
    " 82 01 01"                 /* 2 correlationId 1 */                        \
    " A3 80 A0 80"              /* 3 request, inner wrapper */                 \
    " AC 80"                    /*   selection 12 register */                  \
    " A0 80"                    /*     0 clientVersion */                      \
    " 80 01 02 81 01 00 82 01 00 83 01 00" /* 2 0 0 0 */                      \
    " 00 00 00 00"              /*   end of clientVersion, of register */      \
    " 00 00 00 00"              /* end of wrapper, of request */               \
    " 84 01 02"                 /* 4 schemaVersion 2 */                        \
    " 00 00"
constexpr const char* kRegistrationBer = KTT_REGISTRATION_BER;

// The registration as the client's frame: payload 1 + 4 + 21 + 4 + 4 + 98
// = 132 (0x84) bytes; 140 bytes in all.
constexpr const char* kRegistrationFrame =
    "84 00 00 00"                       // payload length
    " 00 15 00 00 00" KTT_REMOTE_NAME   // marker, schema name
    " 02 00 00 00 62 00 00 00 "         // version 2, BER length 98
    KTT_REGISTRATION_BER
    " 55 55 55 55";

// The run request Operation: correlationId 2, runFunctionInPanel {"WUXO",
// "MZTA", panel 1, no securities, no properties}, schemaVersion 2; 105
// (0x69) octets.
#define KTT_RUN_BER                                                            \
    "30 80" KTT_APP_ID KTT_SESSION_ID                                          \
    " 82 01 02 A3 80 A0 80"     /* correlationId 2, request, wrapper */        \
    " A0 80"                    /* selection 0 runFunctionInPanel */           \
    " 80 04 57 55 58 4F"        /*   mnemonic "WUXO" */                        \
    " 81 04 4D 5A 54 41"        /*   tails "MZTA" */                           \
    " 82 01 01"                 /*   panel 1 */                                \
    " A3 80 00 00 A4 80 00 00"  /*   securities, applicationProperties */      \
    " 00 00 00 00 00 00"        /* end of selection, wrapper, request */       \
    " 84 01 02 00 00"
constexpr const char* kRunBer = KTT_RUN_BER;

// The envelope carrying it: 203 (0xCB) octets.
#define KTT_ENVELOPE_BER                                                       \
    "30 80" KTT_APP_ID KTT_SESSION_ID                                          \
    " 82 01 02"                 /* 2 correlationId 2 */                        \
    " 83 15" KTT_REMOTE_NAME    /* 3 payloadSchemaName */                      \
    " 84 01 02"                 /* 4 payloadSchemaVersion 2 */                 \
    " 85 01 00"                 /* 5 payloadMsgType 0 */                       \
    " 86 69 " KTT_RUN_BER       /* 6 payload, 105 octets */                    \
    " 00 00"
constexpr const char* kEnvelopeBer = KTT_ENVELOPE_BER;

// The envelope as the client's frame: payload 1 + 4 + 12 + 4 + 4 + 203 = 228
// (0xE4) bytes; 236 bytes in all.
constexpr const char* kEnvelopeFrame =
    "E4 00 00 00"
    " 00 0C 00 00 00" KTT_DORN_NAME
    " 02 00 00 00 CB 00 00 00 "
    KTT_ENVELOPE_BER
    " 55 55 55 55";

// Answers: an Event {appId, sessionId, correlationId, response} with the
// client's identity; every one of these is 79 (0x4F) octets, a payload of
// 113 (0x71) bytes and a frame of 121.
#define KTT_EVENT(correlation, selection)                                      \
    "30 80" KTT_APP_ID KTT_SESSION_ID " 82 01 " correlation                    \
    " A3 80 A0 80 " selection " 80 00 00" /* response, wrapper, selection */   \
    " 00 00 00 00"                         /* end of wrapper, of response */   \
    " 00 00"
#define KTT_EVENT_FRAME(ber)                                                   \
    "71 00 00 00 00 15 00 00 00" KTT_REMOTE_NAME " 02 00 00 00 4F 00 00 00 "   \
    ber " 55 55 55 55"

// registrationComplete (selection 10, A0 + 10 = AA) to correlationId 1
constexpr const char* kRegistrationCompleteBer = KTT_EVENT("01", "AA");
constexpr const char* kRegistrationCompleteFrame = KTT_EVENT_FRAME(KTT_EVENT("01", "AA"));
// success (selection 0) to correlationId 2
constexpr const char* kSuccessBer = KTT_EVENT("02", "A0");
constexpr const char* kSuccessFrame = KTT_EVENT_FRAME(KTT_EVENT("02", "A0"));
// success to correlationId 1 (wrong-kind at the registration)
constexpr const char* kSuccessToRegistrationFrame = KTT_EVENT_FRAME(KTT_EVENT("01", "A0"));
// registrationComplete to correlationId 2 (wrong-kind at the run request)
constexpr const char* kRegistrationCompleteToRunFrame = KTT_EVENT_FRAME(KTT_EVENT("02", "AA"));

// registrationComplete to correlationId 1001 (03 E9 in two octets): the
// Event is one octet longer, 80 (0x50), the payload 114 (0x72).
constexpr const char* kWrongIdFrame =
    "72 00 00 00 00 15 00 00 00" KTT_REMOTE_NAME " 02 00 00 00 50 00 00 00"
    " 30 80" KTT_APP_ID KTT_SESSION_ID " 82 02 03 E9"
    " A3 80 A0 80 AA 80 00 00 00 00 00 00 00 00"
    " 55 55 55 55";

// success to correlationId 1002 (03 EA), as kWrongIdFrame otherwise.
constexpr const char* kWrongIdRunFrame =
    "72 00 00 00 00 15 00 00 00" KTT_REMOTE_NAME " 02 00 00 00 50 00 00 00"
    " 30 80" KTT_APP_ID KTT_SESSION_ID " 82 02 03 EA"
    " A3 80 A0 80 A0 80 00 00 00 00 00 00 00 00"
    " 55 55 55 55";

// The unsolicited event: correlationId -1 (FF), response componentEvent
// (selection 9: A9) holding its own wrapper and componentDestroyed
// (selection 2: A2) {cookie "test-terminal-event", 19 (0x13) octets}; 108
// (0x6C) octets, a payload of 142 (0x8E), a frame of 150.
constexpr const char* kEventFrame =
    "8E 00 00 00 00 15 00 00 00" KTT_REMOTE_NAME " 02 00 00 00 6C 00 00 00"
    " 30 80" KTT_APP_ID KTT_SESSION_ID " 82 01 FF"
    " A3 80 A0 80 A9 80 A0 80 A2 80"
    " 80 13 74 65 73 74 2D 74 65 72 6D 69 6E 61 6C 2D 65 76 65 6E 74"
    " 00 00 00 00 00 00"        // end of componentDestroyed, its wrapper, selection 9
    " 00 00 00 00"              // end of the response's wrapper, of the response
    " 00 00"
    " 55 55 55 55";

// The octets of a failure Event before and after its humanMessage text, for
// correlationId c: the selection failure (A1) {0 code 1, 2 humanMessage}.
#define KTT_FAILURE_HEAD(c) "30 80" KTT_APP_ID KTT_SESSION_ID " 82 01 " c " A3 80 A0 80 A1 80 80 01 01"
#define KTT_FAILURE_TAIL " 00 00 00 00 00 00 00 00"

// The report lines of the registration and of the run request above.
constexpr const char* kRegistrationLine =
    "registration correlationId=1 appId={A7E19B04C2D8F635} sessionId={5B1D7C2E-9A40-4E6F-8C3B-2D7E1F0A9B64}"
    " schemaVersion=2 clientVersion=2.0.0.0";
constexpr const char* kRunLine =
    "request correlationId=2 schema=qev_dorn_msg version=2 payloadSchema=qev_remote_controller"
    " payloadVersion=2 msgType=0 runFunctionInPanel mnemonic=WUXO tails=MZTA panel=1 securities=[]"
    " applicationProperties=[]";

}  // namespace vectors
}  // namespace testing
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
