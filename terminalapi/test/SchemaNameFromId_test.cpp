// The identity of the three schemas: names by id, refused ids, and the
// identity every schema message reports.
#include <terminalapi/SchemaNameFromId.h>

#include <terminalapi/SchemaMsg.h>

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace {

// Pins the identity of the three schemas from two sides: ids 0, 1 and 2 lead to fixed process-wide
// names while the other ids tried throw, and message objects report the id, name and version they
// were instantiated with. Names are compared by address too, so a function that handed out a copy
// would fail.
TEST(SchemaNameFromIdTest, NamesOfTheThreeSchemas) {
    struct Case {
        int id;
        const char* name;
        const std::string* text;
    };
    const Case cases[] = {
        {0, "qev_local_controller", &gLocalControllerSchemaName},
        {1, "qev_remote_controller", &gRemoteControllerSchemaName},
        {2, "qev_dorn_msg", &gDornMsgSchemaName},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.name, SchemaNameFromId(c.id)) << c.id;
        // the process-wide text itself, not a copy
        EXPECT_EQ(c.text, &SchemaNameFromId(c.id)) << c.id;
    }
}

TEST(SchemaNameFromIdTest, AnyOtherIdIsRefused) {
    // Both neighbours of the valid range 0 to 2 and both ends of int, so a check of only one bound
    // would be noticed.
    for (int id : {3, -1, INT_MIN, INT_MAX}) {
        try {
            SchemaNameFromId(id);
            // Reached only when nothing was thrown; an exception of an unrelated type passes the
            // handler below and fails the test by itself.
            ADD_FAILURE() << id << " gave a name";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ("Invalid Schema ID", error.what()) << id;
        }
    }
}

TEST(SchemaNameFromIdTest, SchemaMessagesReportTheirIdentity) {
    const SchemaMsg<0, 1> local;
    const SchemaMsg<1, 2> remote;
    const SchemaMsg<2, 2> envelope;
    struct Case {
        // The interface pointer lets three different template instances share one table and sends
        // the calls through the virtual functions.
        const ISchemaMsg* message;
        int id;
        const std::string* name;
        int version;
    };
    const Case cases[] = {
        {&local, 0, &gLocalControllerSchemaName, 1},
        {&remote, 1, &gRemoteControllerSchemaName, 2},
        {&envelope, 2, &gDornMsgSchemaName, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.id, c.message->GetSchemaId());
        EXPECT_EQ(c.name, &c.message->GetSchemaName()) << c.id;
        EXPECT_EQ(c.version, c.message->GetSchemaVersion()) << c.id;
    }
}

}  // namespace
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
