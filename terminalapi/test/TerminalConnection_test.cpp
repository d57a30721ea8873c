// The terminal connection against a fake bus: the request of every
// operation, the mapping of every answer to a value, the failure texts, the
// refused and unconvertible requests, the hooks, group events and the lost
// connection.
#include <terminalapi/TerminalConnection.h>

#include <ConnectionTestSupport.h>
#include <FakeMessageBus.h>
#include <PropertyTestSupport.h>

#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <qevdornmsg_messages.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace {

namespace qev = VantrelLP::qevremotecontroller;
namespace qel = VantrelLP::qevlocalcontroller;

using test::CountedCallback;
using test::FakeMessageBus;
using test::LocalFailure;
using test::LocalSuccess;
using test::Outcome;
using test::PrintedRequest;
using test::RemoteEvent;
using test::RemoteFailure;
using test::RemoteSuccess;
using Vantrel::UtilTest::ThrownText;

// A connection as the connect road makes it: owned by a shared pointer, its
// bus events subscribed.
class TerminalConnectionTest : public ::testing::Test {
protected:
    TerminalConnectionTest()
        : bus(std::make_shared<FakeMessageBus>()),
          connection(std::make_shared<TerminalConnection>(bus)) {
        // Subscribing is a second step because it needs the owning shared pointer, which does not
        // exist yet while the connection's own constructor runs. Without an owner the call throws
        // std::bad_weak_ptr, as CreateComponentNeedsAnOwner shows.
        connection->SubscribeBusEvents();
    }

    // The correlation id of the last request sent.
    int LastId() const { return bus->Last().correlationId; }

    // Held by the fixture and handed to the connection. Tests read the sent requests from it and
    // feed answers and events back through it. It is declared before the connection because the
    // connection's initializer uses it.
    std::shared_ptr<FakeMessageBus> bus;
    // The fixture's owning reference. Tests about the end of a connection reset it and then go on
    // using the bus.
    std::shared_ptr<TerminalConnection> connection;
};

// Passing a default PropertyValue gives a named property without a value, which is the
// unconvertible input of AnEmptyPropertyThrowsBeforeAnythingIsSent.
Property NamedProperty(const std::string& name, const PropertyValue& value) {
    Property property;
    property.name = name;
    property.value = value;
    return property;
}

// ---------------------------------------------------------------------------
// Requests

struct RequestCase {
    // Only labels the case in a failure message; it takes no part in the comparison.
    const char* operation;
    // Takes the interface, so each case goes through the virtual operation and not through a
    // member of the concrete class.
    std::function<void(ITerminalConnection&)> call;
    // True when the request must go to the local controller, false for the remote one.
    bool local;
    // The whole request as PrintedRequest renders it, so a missing, extra or reordered element
    // fails the comparison too.
    const char* printed;
};

TEST_F(TerminalConnectionTest, EachOperationSendsItsRequest) {
    // The handle travels as an integer and is printed in decimal: 0x12345 is 65536 + 8192 + 768 +
    // 64 + 5 = 74565, the hWndParent expected below.
    const HWND parent = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x00012345));
    // The trailing {} in each call is an empty callback, so the requests are sent without one. All
    // cases run in this order on one connection and none is answered, so pending requests pile up
    // from case to case.
    const std::vector<RequestCase> cases = {
        {"RunFunctionInPanel, null tails, empty vectors",
         [](ITerminalConnection& c) { c.RunFunctionInPanel(1, "WUXO", nullptr, {}, {}, {}); }, false,
         "[ runFunctionInPanel = [ mnemonic = \"WUXO\" tails = \"\" panel = 1 securities = [ ] "
         "applicationProperties = [ ] ] ]"},
        {"RunFunctionInPanel, everything given",
         [](ITerminalConnection& c) {
             // A negative panel number is passed on as it is, with no range check: -3 is printed
             // as -3. Securities keep the order in which they are given.
             c.RunFunctionInPanel(-3, "WUXO", "MZTA", {"IBM US Equity", "VOD LN Equity"},
                                  {NamedProperty("depth", test::IntValue(5))}, {});
         },
         false,
         "[ runFunctionInPanel = [ mnemonic = \"WUXO\" tails = \"MZTA\" panel = -3 securities = [ "
         "\"IBM US Equity\" \"VOD LN Equity\" ] applicationProperties = [ [ name = \"depth\" value "
         "= [ theInt = 5 ] ] ] ] ]"},
        {"GetAllGroups", [](ITerminalConnection& c) { c.GetAllGroups({}); }, false,
         "[ getAllGroups =  ]"},
        {"GetGroupValue", [](ITerminalConnection& c) { c.GetGroupValue("Currency", {}); }, false,
         "[ getGroupValue = [ name = \"Currency\" ] ]"},
        {"SetGroupValue with a cookie",
         [](ITerminalConnection& c) { c.SetGroupValue("Currency", "EUR", "ck1", {}); }, false,
         "[ setGroupValue = [ name = \"Currency\" value = \"EUR\" cookie = ck1 ] ]"},
        {"SetGroupValue with a null cookie",
         [](ITerminalConnection& c) { c.SetGroupValue("Currency", "EUR", nullptr, {}); }, false,
         "[ setGroupValue = [ name = \"Currency\" value = \"EUR\" cookie = NULL ] ]"},
        {"SubscribeGroupEvents",
         [](ITerminalConnection& c) { c.SubscribeGroupEvents([](const Group&, const std::string&) {}, {}); },
         false, "[ subscribeGroupEvents =  ]"},
        {"UnsubscribeGroupEvents", [](ITerminalConnection& c) { c.UnsubscribeGroupEvents({}); }, false,
         "[ unsubscribeGroupEvents =  ]"},
        {"IntrospectAvailableComponents",
         [](ITerminalConnection& c) { c.IntrospectAvailableComponents({}); }, false,
         "[ introspectAvailableComponents =  ]"},
        {"CreateComponent",
         [](ITerminalConnection& c) {
             c.CreateComponent("Chart", {NamedProperty("title", test::TextValue("t"))}, {});
         },
         false,
         "[ createComponent = [ name = \"Chart\" hotspots = [ ] applicationProperties = [ [ name = "
         "\"title\" value = [ theString = \"t\" ] ] ] ] ]"},
        {"DestroyComponent", [](ITerminalConnection& c) { c.DestroyComponent("ck2", {}); }, false,
         "[ destroyComponent = [ cookie = \"ck2\" ] ]"},
        {"ReparentComponent",
         [parent](ITerminalConnection& c) { c.ReparentComponent(41, parent, 2, {}); }, true,
         "[ reparentComponent = [ acid = 41 hWndParent = 74565 frameType = 2 ] ]"},
        {"SetFrameType", [](ITerminalConnection& c) { c.SetFrameType(41, 3, {}); }, true,
         "[ setFrameType = [ acid = 41 frameType = 3 ] ]"},
        {"GetProperty",
         [](ITerminalConnection& c) { c.GetProperty("ck3", {"width", "height"}, {}); }, false,
         "[ getProperty = [ cookie = \"ck3\" name = [ \"width\" \"height\" ] ] ]"},
        {"SetProperty",
         [](ITerminalConnection& c) {
             // 1.5 is exact in binary, so its printed form does not depend on rounding.
             c.SetProperty("ck3", {NamedProperty("width", test::DoubleValue(1.5))}, {});
         },
         false,
         "[ setProperty = [ cookie = \"ck3\" property = [ [ name = \"width\" value = [ theDouble = "
         "1.5 ] ] ] ] ]"},
        {"DestroyAllComponents", [](ITerminalConnection& c) { c.DestroyAllComponents({}); }, false,
         "[ destroyAllComponents =  ]"},
        {"GetWorksheetList", [](ITerminalConnection& c) { c.GetWorksheetList({}); }, false,
         "[ worksheetConnect = [ getWorksheetList = [ limit = NULL ] ] ]"},
        {"GetWorksheet", [](ITerminalConnection& c) { c.GetWorksheet("ws1", {}); }, false,
         "[ worksheetConnect = [ getWorksheet = [ id = \"ws1\" ] ] ]"},
        {"CreateWorksheet",
         [](ITerminalConnection& c) { c.CreateWorksheet("Mine", {"A", "B"}, {}); }, false,
         "[ worksheetConnect = [ createWorksheet = [ name = \"Mine\" securities = [ [ parseKey = "
         "\"A\" ] [ parseKey = \"B\" ] ] ] ] ]"},
        {"ReplaceSecurities", [](ITerminalConnection& c) { c.ReplaceSecurities("ws1", {"C"}, {}); },
         false,
         "[ worksheetConnect = [ replaceSecurities = [ id = \"ws1\" securities = [ [ parseKey = "
         "\"C\" ] ] ] ] ]"},
        {"AppendSecurities", [](ITerminalConnection& c) { c.AppendSecurities("ws1", {"D"}, {}); },
         false,
         "[ worksheetConnect = [ appendSecurities = [ id = \"ws1\" securities = [ [ parseKey = "
         "\"D\" ] ] ] ] ]"},
        {"RemoveSecurities", [](ITerminalConnection& c) { c.RemoveSecurities("ws1", {}, {}); }, false,
         "[ worksheetConnect = [ removeSecurities = [ id = \"ws1\" securities = [ ] ] ] ]"},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.operation);
        // Counting relative to the previous size keeps the check independent of earlier cases. It
        // demands exactly one new request, sent before the call returns.
        const size_t before = bus->Sent().size();
        c.call(*connection);
        ASSERT_EQ(before + 1, bus->Sent().size());
        EXPECT_EQ(c.local, bus->Last().local);
        EXPECT_EQ(c.printed, PrintedRequest(bus->Last()));
        // The id must already be registered when the call returns; otherwise an answer to it would
        // find no one waiting.
        EXPECT_TRUE(bus->IsPending(LastId()));
    }
}

// Null and empty are different cookies on the wire: nullptr leaves the element null, while "" sets
// it to an empty string. Treating the two alike would lose that difference.
TEST_F(TerminalConnectionTest, SetGroupValueWithANullCookieHasNoCookie) {
    connection->SetGroupValue("Currency", "EUR", nullptr, {});
    EXPECT_TRUE(bus->Last().operation.request().setGroupValue().cookie().isNull());
    connection->SetGroupValue("Currency", "EUR", "", {});
    ASSERT_FALSE(bus->Last().operation.request().setGroupValue().cookie().isNull());
    EXPECT_EQ("", bus->Last().operation.request().setGroupValue().cookie().value());
}

TEST_F(TerminalConnectionTest, AnEmptyPropertyThrowsBeforeAnythingIsSent) {
    // The valid property comes first, so the conversion has to get through one element before it
    // meets the empty one. This shows that a half-built request is dropped and not sent.
    const std::vector<Property> empty = {NamedProperty("a", test::IntValue(1)),
                                         NamedProperty("b", PropertyValue())};
    // Here the property itself has a value, but the second element of its array is empty. The
    // check therefore has to reach into nested values.
    const std::vector<Property> nested = {
        NamedProperty("v", test::VariantsValue({test::IntValue(1), PropertyValue()}))};
    // The calls cover the three operations that take properties. They are only stored here and run
    // one by one in the loop, so each exception is caught separately.
    const std::vector<std::function<void()>> calls = {
        [&] { connection->RunFunctionInPanel(1, "WUXO", nullptr, {}, empty, {}); },
        [&] { connection->RunFunctionInPanel(1, "WUXO", nullptr, {}, nested, {}); },
        [&] { connection->CreateComponent("Chart", empty, {}); },
        [&] { connection->SetProperty("ck", nested, {}); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ("Invalid data type.", ThrownText(calls[i]));
    }
    // The ids must stay unregistered as well: a request that was never sent can get no answer, so
    // an entry left pending would stay there.
    EXPECT_EQ(0u, bus->Sent().size());
    EXPECT_EQ(0u, bus->PendingCount());
}

TEST_F(TerminalConnectionTest, ARefusingBusThrowsAndLeavesNothingPending) {
    // From here on the bus turns every request down. One remote and one local operation follow,
    // since both roads must report the refusal in the same way.
    bus->Refuse();
    CountedCallback<void> callback;
    EXPECT_EQ("Invalid operation for current state.",
              ThrownText([&] { connection->RunFunctionInPanel(1, "WUXO", "MZTA", {}, {}, callback.Get()); }));
    EXPECT_EQ("Invalid operation for current state.",
              ThrownText([&] { connection->SetFrameType(1, 2, callback.Get()); }));
    EXPECT_EQ(0u, bus->PendingCount());
    // A refusal reaches the caller as an exception from the call itself. Calling the callback too
    // would report the same failure twice.
    EXPECT_EQ(0, callback.Calls());
}

// ---------------------------------------------------------------------------
// Answers

TEST_F(TerminalConnectionTest, RunFunctionInPanelSucceedsWithNoValue) {
    CountedCallback<void> callback;
    std::shared_future<void> done =
        connection->RunFunctionInPanel(1, "WUXO", nullptr, {}, {}, callback.Get());
    // Sending alone must not complete the future; only the answer below does.
    EXPECT_EQ("pending", Outcome(done));
    ASSERT_TRUE(bus->Answer(LastId(), RemoteSuccess()));
    EXPECT_EQ("value", Outcome(done));
    EXPECT_EQ(1, callback.Calls());
    // An answer uses up its request, so the id is no longer pending.
    EXPECT_EQ(0u, bus->PendingCount());
}

// The human message wins whenever it is present, then the machine message, then a fixed text. With
// both set the result is "human text"; with only the first set it is "machine text"; with neither
// it is "Request failed.". The leading "error " is added by Outcome.
TEST_F(TerminalConnectionTest, FailureTextsOfBothControllers) {
    struct Case {
        const char* message;
        const char* humanMessage;
        const char* text;
    };
    const Case cases[] = {
        {"machine text", "human text", "error human text"},
        {"machine text", nullptr, "error machine text"},
        {nullptr, "human text", "error human text"},
        {nullptr, nullptr, "error Request failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The callback counts failures as well: it runs once per completed request, whether the
        // future holds a value or an error.
        CountedCallback<void> remoteCallback;
        std::shared_future<void> remote = connection->UnsubscribeGroupEvents(remoteCallback.Get());
        ASSERT_TRUE(bus->Answer(LastId(), RemoteFailure(c.message, c.humanMessage)));
        EXPECT_EQ(c.text, Outcome(remote));
        EXPECT_EQ(1, remoteCallback.Calls());

        CountedCallback<void> localCallback;
        // The same four cases go through a local operation, because its failure arrives as a
        // different message class and has to give the same text.
        std::shared_future<void> local = connection->SetFrameType(5, 1, localCallback.Get());
        ASSERT_TRUE(bus->Answer(LastId(), LocalFailure(c.message, c.humanMessage)));
        EXPECT_EQ(c.text, Outcome(local));
        EXPECT_EQ(1, localCallback.Calls());
    }
    EXPECT_EQ(0u, bus->PendingCount());
}

TEST_F(TerminalConnectionTest, AnUnexpectedAnswerIsUnrecognized) {
    // A bare success carries no group, so it cannot complete a future that promises one. It must
    // become an error and not an empty Group.
    std::shared_future<Group> group = connection->GetGroupValue("Currency", {});
    ASSERT_TRUE(bus->Answer(LastId(), RemoteSuccess()));
    EXPECT_EQ("error Unrecognized response.", Outcome(group));

    // The opposite case: the operation expects a plain success but gets a response in which
    // nothing has been selected.
    std::shared_future<void> none = connection->DestroyAllComponents({});
    ASSERT_TRUE(bus->Answer(LastId(), RemoteEvent([](qev::Response&) {})));
    EXPECT_EQ("error Unrecognized response.", Outcome(none));

    // On the local side, a message of the right class but the wrong kind gives the same error. The
    // null parent and zero frame type are sent without complaint.
    std::shared_future<void> local = connection->ReparentComponent(1, nullptr, 0, {});
    ASSERT_TRUE(bus->Answer(LastId(), test::AcidToHwnd(1, 2)));
    EXPECT_EQ("error Unrecognized response.", Outcome(local));
}

// Each request is answered with the other controller's message class. That is no ordinary failure:
// the answer handler throws before it sets a result, and the promise is destroyed unfulfilled,
// which the future reports as broken_promise.
TEST_F(TerminalConnectionTest, AnAnswerOfAnotherClassIsABadCastAndTheStateIsDropped) {
    CountedCallback<void> callback;
    std::shared_future<void> remote = connection->SetGroupValue("n", "v", nullptr, callback.Get());
    ASSERT_TRUE(bus->Answer(LastId(), LocalSuccess()));
    std::shared_future<void> local = connection->SetFrameType(1, 1, callback.Get());
    ASSERT_TRUE(bus->Answer(LastId(), RemoteSuccess()));
    EXPECT_EQ("error broken_promise", Outcome(remote));
    EXPECT_EQ("error broken_promise", Outcome(local));
    // The exception comes before the callback would run, so a caller relying on the callback alone
    // hears nothing; only the future tells.
    EXPECT_EQ(0, callback.Calls());
    // One error for each of the two mismatched answers. The bus collects what its handlers throw,
    // so the test can carry on after the first.
    EXPECT_EQ(2u, bus->HandlerErrors().size());
    // The entries are gone although their handlers threw, so a second answer with the same id
    // would find nothing.
    EXPECT_EQ(0u, bus->PendingCount());
}

TEST_F(TerminalConnectionTest, GroupAnswersKeepTheirOrder) {
    std::shared_future<std::vector<Group>> all = connection->GetAllGroups({});
    // Name, type and value differ between the two groups, so a swapped field or a swapped element
    // shows up in the joined strings below.
    ASSERT_TRUE(bus->Answer(LastId(), RemoteEvent([](qev::Response& response) {
        auto& groups = response.selectGetAllGroups().group();
        groups.resize(2);
        groups[0].name() = "Currency";
        groups[0].type() = "text";
        groups[0].value() = "EUR";
        groups[1].name() = "Depth";
        groups[1].type() = "int";
        groups[1].value() = "5";
    })));
    ASSERT_EQ("value", Outcome(all));
    // A shared_future may be read repeatedly, which is why get() can be called again for each
    // field.
    ASSERT_EQ(2u, all.get().size());
    EXPECT_EQ("Currency/text/EUR", all.get()[0].name + "/" + all.get()[0].type + "/" + all.get()[0].value);
    EXPECT_EQ("Depth/int/5", all.get()[1].name + "/" + all.get()[1].type + "/" + all.get()[1].value);

    // The single group arrives in another part of the response than the list does. Its value is 6
    // where the list had 5, so a result left over from the first answer would be noticed.
    std::shared_future<Group> one = connection->GetGroupValue("Depth", {});
    ASSERT_TRUE(bus->Answer(LastId(), RemoteEvent([](qev::Response& response) {
        qev::Group& group = response.selectGroupValue().group();
        group.name() = "Depth";
        group.type() = "int";
        group.value() = "6";
    })));
    ASSERT_EQ("value", Outcome(one));
    EXPECT_EQ("Depth/int/6", one.get().name + "/" + one.get().type + "/" + one.get().value);
}

TEST_F(TerminalConnectionTest, IntrospectionAndPropertyAnswers) {
    std::shared_future<std::vector<std::string>> names = connection->IntrospectAvailableComponents({});
    ASSERT_TRUE(bus->Answer(LastId(), RemoteEvent([](qev::Response& response) {
        auto& list = response.selectAvailableComponentsIntrospection().names();
        list.emplace_back("Chart");
        list.emplace_back("Monitor");
    })));
    ASSERT_EQ("value", Outcome(names));
    // The names come back as plain strings in the order of the answer.
    EXPECT_EQ((std::vector<std::string>{"Chart", "Monitor"}), names.get());

    std::shared_future<std::vector<Property>> properties =
        connection->GetProperty("ck", {"title", "depth"}, {});
    ASSERT_TRUE(bus->Answer(LastId(), RemoteEvent([](qev::Response& response) {
        qev::ComponentProperty& answer = response.selectComponentProperty();
        // Another cookie than asked for: not compared.
        answer.cookie() = "other";
        answer.property().resize(2);
        answer.property()[0].name() = "title";
        // The two values use different alternatives of the choice, so the expected text checks
        // that the type survives as well as the content: String "t" and Int 5.
        answer.property()[0].value().selectTheString("t");
        answer.property()[1].name() = "depth";
        answer.property()[1].value().selectTheInt() = 5;
    })));
    ASSERT_EQ("value", Outcome(properties));
    EXPECT_EQ("{title: String \"t\", depth: Int 5}", test::Describe(properties.get()));
}

// ---------------------------------------------------------------------------
// Worksheets

void FillRecord(qev::WorksheetRecord& record, const char* id, const char* name, int isOpen,
                const std::vector<const char*>& keys) {
    record.id() = id;
    // A null name leaves the nullable element unset, which is not the same as setting an empty
    // name.
    if (name != nullptr) {
        record.name().makeValue() = name;
    }
    // Three states in one int: negative leaves the element unset, 0 sets false and anything above
    // sets true.
    if (isOpen >= 0) {
        record.isOpen().makeValue() = isOpen != 0;
    }
    for (const char* key : keys) {
        // The element is added before the key is looked at, so a null key still produces an entry,
        // one with no alternative selected.
        record.securities().emplace_back();
        if (key != nullptr) {
            record.securities().back().selectParseKey(key);
        }
    }
}

// Angle brackets around each security make an empty one visible: "D", "" and "E" give
// "|<D>|<>|<E>", while a dropped entry would give "|<D>|<E>".
std::string Describe(const Worksheet& worksheet) {
    std::string text = worksheet.id + "|" + worksheet.name + "|" + (worksheet.isOpen ? "open" : "closed");
    for (const std::string& security : worksheet.securities) {
        text += "|<" + security + ">";
    }
    return text;
}

TEST_F(TerminalConnectionTest, WorksheetListConvertsEveryRecord) {
    CountedCallback<std::vector<Worksheet>> callback;
    std::shared_future<std::vector<Worksheet>> list = connection->GetWorksheetList(callback.Get());
    ASSERT_TRUE(bus->Answer(LastId(), RemoteEvent([](qev::Response& response) {
        auto& worksheets = response.selectWorksheetConnect().selectWorksheetList().worksheets();
        worksheets.resize(3);
        FillRecord(worksheets[0], "w1", "Mine", 1, {"A", "B"});
        // No name, no isOpen.
        FillRecord(worksheets[1], "w2", nullptr, -1, {"C"});
        // A security without its parseKey keeps its place.
        FillRecord(worksheets[2], "w3", "Odd", 0, {"D", nullptr, "E"});
    })));
    ASSERT_EQ("value", Outcome(list));
    ASSERT_EQ(3u, list.get().size());
    EXPECT_EQ("w1|Mine|open|<A>|<B>", Describe(list.get()[0]));
    // Unset elements fall back to an empty name and to closed. The caller cannot tell a missing
    // isOpen from a false one.
    EXPECT_EQ("w2||closed|<C>", Describe(list.get()[1]));
    // Keeping the empty place leaves the positions of the later securities unchanged: "E" is still
    // the third entry.
    EXPECT_EQ("w3|Odd|closed|<D>|<>|<E>", Describe(list.get()[2]));
    EXPECT_EQ(1, callback.Calls());
}

TEST_F(TerminalConnectionTest, EveryWorksheetOperationReceivesItsRecord) {
    // The five operations differ in their requests but share one answer, a single worksheet
    // record, so one loop can check them all. GetWorksheetList is left to its own test because it
    // returns a list.
    const std::vector<std::function<std::shared_future<Worksheet>()>> calls = {
        [&] { return connection->GetWorksheet("w1", {}); },
        [&] { return connection->CreateWorksheet("Mine", {"A"}, {}); },
        [&] { return connection->ReplaceSecurities("w1", {"A"}, {}); },
        [&] { return connection->AppendSecurities("w1", {"A"}, {}); },
        [&] { return connection->RemoveSecurities("w1", {"A"}, {}); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        std::shared_future<Worksheet> worksheet = calls[i]();
        // The answer is sent inside the loop, so LastId() is the id of the call just made.
        ASSERT_TRUE(bus->Answer(LastId(), RemoteEvent([](qev::Response& response) {
            FillRecord(response.selectWorksheetConnect().selectWorksheet(), "w1", "Mine", 1, {"A"});
        })));
        ASSERT_EQ("value", Outcome(worksheet));
        EXPECT_EQ("w1|Mine|open|<A>", Describe(worksheet.get()));
    }
}

TEST_F(TerminalConnectionTest, WorksheetFailures) {
    // This failure comes from the worksheet part of the response and not from the outer request.
    // Its text is the fixed "Request failed. " followed by the whole printed error, so type,
    // message and bad securities all reach the caller.
    std::shared_future<Worksheet> error = connection->GetWorksheet("w1", {});
    ASSERT_TRUE(bus->Answer(LastId(), RemoteEvent([](qev::Response& response) {
        qev::ErrorResponse& answer = response.selectWorksheetConnect().selectError();
        answer.type() = "NotFound";
        answer.message() = "no such worksheet";
        answer.badSecurities().emplace_back();
        answer.badSecurities().back().selectParseKey("X");
    })));
    // The text is the multi-line print of the message with four spaces per level and a final
    // newline. A change in that layout breaks this comparison even if the content stays the same.
    EXPECT_EQ("error Request failed. [\n"
              "    type = \"NotFound\"\n"
              "    message = \"no such worksheet\"\n"
              "    badSecurities = [\n"
              "        [\n"
              "            parseKey = \"X\"\n"
              "        ]\n"
              "    ]\n"
              "]\n",
              Outcome(error));

    // A list where one record is expected is refused, even though it belongs to the worksheet
    // answers. An empty list is not read as an empty worksheet.
    std::shared_future<Worksheet> list = connection->GetWorksheet("w1", {});
    ASSERT_TRUE(bus->Answer(LastId(), RemoteEvent([](qev::Response& response) {
        response.selectWorksheetConnect().selectWorksheetList();
    })));
    EXPECT_EQ("error Unrecognized response.", Outcome(list));

    // The reverse: a single record is not wrapped into a list of one.
    std::shared_future<std::vector<Worksheet>> single = connection->GetWorksheetList({});
    ASSERT_TRUE(bus->Answer(LastId(), RemoteEvent([](qev::Response& response) {
        FillRecord(response.selectWorksheetConnect().selectWorksheet(), "w1", nullptr, -1, {});
    })));
    EXPECT_EQ("error Unrecognized response.", Outcome(single));

    // An outer failure is handled as for every other operation. The human message is null here, so
    // the machine text "quota" is used.
    std::shared_future<Worksheet> failure = connection->CreateWorksheet("Mine", {}, {});
    ASSERT_TRUE(bus->Answer(LastId(), RemoteFailure("quota", nullptr)));
    EXPECT_EQ("error quota", Outcome(failure));

    // A plain success is not enough for a change either: the caller is promised the resulting
    // worksheet, and this answer has none.
    std::shared_future<Worksheet> other = connection->RemoveSecurities("w1", {}, {});
    ASSERT_TRUE(bus->Answer(LastId(), RemoteSuccess()));
    EXPECT_EQ("error Unrecognized response.", Outcome(other));
}

// ---------------------------------------------------------------------------
// Hooks

// Records its hooks' calls into a shared log.
class RecordingConnection : public TerminalConnection {
public:
    // The log is held by reference and belongs to the test, so it has to outlive the connection.
    RecordingConnection(const std::shared_ptr<IMessageBus>& bus, std::vector<std::string>& log)
        : TerminalConnection(bus), log(log) {}
    void OnComponentDestroying(const std::string& cookie) override {
        log.push_back("destroying " + cookie);
    }
    void OnAllComponentsDestroying() override { log.push_back("destroying all"); }

private:
    std::vector<std::string>& log;
};

TEST_F(TerminalConnectionTest, DestroyHooksRunBeforeSendingAlsoWhenRefused) {
    std::vector<std::string> log;
    auto recording = std::make_shared<RecordingConnection>(bus, log);
    // The bus writes into the same log as the hooks, which puts both kinds of entry into one
    // sequence and makes their order comparable.
    bus->OnSend([&](const test::SentRequest& sent) { log.push_back("send " + PrintedRequest(sent)); });
    recording->DestroyComponent("ck1", {});
    recording->DestroyAllComponents({});
    // Requests sent so far are unaffected; the two destroy calls below are the ones turned down.
    bus->Refuse();
    EXPECT_EQ("Invalid operation for current state.",
              ThrownText([&] { recording->DestroyComponent("ck2", {}); }));
    EXPECT_EQ("Invalid operation for current state.",
              ThrownText([&] { recording->DestroyAllComponents({}); }));
    // Each of the first two calls leaves a hook entry followed by a send entry. The refused calls
    // leave only the hook entry, so an override must not take its call as proof that the request
    // went out.
    const std::vector<std::string> expected = {
        "destroying ck1",
        "send [ destroyComponent = [ cookie = \"ck1\" ] ]",
        "destroying all",
        "send [ destroyAllComponents =  ]",
        "destroying ck2",
        "destroying all",
    };
    EXPECT_EQ(expected, log);
}

TEST_F(TerminalConnectionTest, CreateComponentNeedsAnOwner) {
    // Built on the stack, so no shared pointer owns it and it can hand out no weak or shared
    // reference to itself. The two calls below need one.
    TerminalConnection unowned(bus);
    EXPECT_THROW(unowned.CreateComponent("Chart", {}, {}), std::bad_weak_ptr);
    EXPECT_THROW(unowned.SubscribeBusEvents(), std::bad_weak_ptr);
    // The missing owner is noticed before the request is sent, so no component is created that
    // nobody could receive.
    EXPECT_EQ(0u, bus->Sent().size());
}

// ---------------------------------------------------------------------------
// Group events

qev::Event GroupEvent(const std::vector<const char*>& names, const char* cookie) {
    // The lambda borrows both parameters by reference, so it must have run by the time GroupEvent
    // returns the finished event.
    return RemoteEvent([&](qev::Response& response) {
        qev::GroupValueChanged& changed = response.selectGroupEvent().selectValueChanged();
        for (const char* name : names) {
            changed.groups().emplace_back();
            changed.groups().back().name() = name;
            changed.groups().back().type() = "text";
            // The value is derived from the name, "Depth" giving "Depth-value", so a handler call
            // that mixes up two groups can be recognized.
            changed.groups().back().value() = std::string(name) + "-value";
        }
        // A null cookie leaves the element unset; the handler then receives an empty string.
        if (cookie != nullptr) {
            changed.cookie().makeValue() = cookie;
        }
        // The single group member is not used.
        changed.group().makeValue().name() = "unused";
    });
}

class GroupEventTest : public TerminalConnectionTest {
protected:
    // The handler captures the fixture, so it may only be called while the test object lives. Each
    // call adds one line such as "Depth=Depth-value (ck1)".
    GroupEventHandler Recorder() {
        return [this](const Group& group, const std::string& cookie) {
            calls.push_back(group.name + "=" + group.value + " (" + cookie + ")");
        };
    }
    std::vector<std::string> calls;
};

// The handler is called per group and not per event: events with two, one and no groups give 2 + 1
// + 0 = 3 calls. Both groups of the first event get the event's cookie.
TEST_F(GroupEventTest, EachChangedGroupReachesTheHandlerInOrder) {
    connection->SubscribeGroupEvents(Recorder(), {});
    bus->DeliverEvent(GroupEvent({"Currency", "Depth"}, "ck1"));
    bus->DeliverEvent(GroupEvent({"Currency"}, nullptr));
    // With no groups there is nothing to report, so the cookie "ck2" reaches no one.
    bus->DeliverEvent(GroupEvent({}, "ck2"));
    const std::vector<std::string> expected = {
        "Currency=Currency-value (ck1)",
        "Depth=Depth-value (ck1)",
        "Currency=Currency-value ()",
    };
    EXPECT_EQ(expected, calls);
}

TEST_F(GroupEventTest, EventsOutsideTheSubscriptionAreIgnored) {
    // Bus events are already subscribed, but no handler is set yet. The event is dropped and not
    // kept for the later subscriber.
    bus->DeliverEvent(GroupEvent({"before"}, nullptr));
    connection->SubscribeGroupEvents(Recorder(), {});
    bus->DeliverEvent(GroupEvent({"during"}, nullptr));
    // Other unsolicited messages.
    bus->DeliverEvent(RemoteEvent([](qev::Response& response) {
        response.selectComponentEvent().selectComponentDestroyed().cookie() = "ck";
    }));
    // These messages arrive without a request, so they pass through the event road. They must be
    // skipped there without an exception and without a call to the group handler.
    bus->DeliverEvent(RemoteSuccess());
    bus->DeliverEvent(test::AcidToHwnd(1, 2));
    // The request is never answered here, yet the next event is already ignored: the handler goes
    // with the call, not with the answer.
    connection->UnsubscribeGroupEvents({});
    bus->DeliverEvent(GroupEvent({"after"}, nullptr));
    connection->SubscribeGroupEvents(Recorder(), {});
    // A handler is set at this point, so only the end of the connection can explain why the next
    // event is not recorded.
    connection.reset();
    bus->DeliverEvent(GroupEvent({"gone"}, nullptr));
    EXPECT_EQ(std::vector<std::string>{"during=during-value ()"}, calls);
}

// The handler is set by the call itself and is not tied to the answer. The failure shows in the
// future alone, and events that still arrive are delivered.
TEST_F(GroupEventTest, AFailedSubscriptionKeepsTheHandler) {
    std::shared_future<void> subscribed = connection->SubscribeGroupEvents(Recorder(), {});
    ASSERT_TRUE(bus->Answer(LastId(), RemoteFailure(nullptr, "not entitled")));
    EXPECT_EQ("error not entitled", Outcome(subscribed));
    bus->DeliverEvent(GroupEvent({"Currency"}, nullptr));
    EXPECT_EQ(std::vector<std::string>{"Currency=Currency-value ()"}, calls);
}

// There is one handler at a time; a second subscription takes the place of the first and does not
// add to it.
TEST_F(GroupEventTest, ASubscriptionReplacesTheHandler) {
    int firstCalls = 0;
    connection->SubscribeGroupEvents([&](const Group&, const std::string&) { ++firstCalls; }, {});
    connection->SubscribeGroupEvents(Recorder(), {});
    bus->DeliverEvent(GroupEvent({"Currency"}, nullptr));
    EXPECT_EQ(0, firstCalls);
    EXPECT_EQ(1u, calls.size());
}

TEST_F(GroupEventTest, AHandlerMayUnsubscribeWhileItRuns) {
    int handled = 0;
    connection->SubscribeGroupEvents(
        [&](const Group&, const std::string&) {
            ++handled;
            // Runs once for each group of the event, so the second time there is no handler left
            // to remove. Unsubscribing again is allowed.
            connection->UnsubscribeGroupEvents({});
        },
        {});
    // The event being delivered reaches the copy of the handler with both
    // groups; the next one finds none.
    bus->DeliverEvent(GroupEvent({"a", "b"}, nullptr));
    bus->DeliverEvent(GroupEvent({"c"}, nullptr));
    EXPECT_EQ(2, handled);
}

// One thread keeps setting and removing the handler while this one delivers events, so the handler
// may change at any point of a delivery.
TEST_F(GroupEventTest, SubscriptionsRaceWithEvents) {
    std::atomic<int> handled(0);
    std::atomic<bool> stop(false);
    std::thread subscriber([&] {
        // 300 rounds give the two threads many chances to overlap. The requests are never
        // answered, so they stay pending in the bus.
        for (int i = 0; i < 300; ++i) {
            connection->SubscribeGroupEvents([&](const Group&, const std::string&) { ++handled; }, {});
            connection->UnsubscribeGroupEvents({});
        }
        // Set after the last round, so events keep coming for as long as the handler changes.
        stop = true;
    });
    int delivered = 0;
    while (!stop) {
        bus->DeliverEvent(GroupEvent({"a"}, nullptr));
        ++delivered;
    }
    // The thread uses locals of this test by reference, so it must have ended before they go out
    // of scope.
    subscriber.join();
    // Every event has one group and so gives at most one handler call. How many events find a
    // handler depends on timing, so only the upper limit is fixed; zero calls would be valid too.
    EXPECT_LE(handled.load(), delivered);
}

// ---------------------------------------------------------------------------
// The lost connection

TEST_F(TerminalConnectionTest, ALostConnectionFailsEveryPendingFutureOnce) {
    // Shared by three requests: the two void ones that are lost and the one answered beforehand.
    // That makes the three calls expected at the end.
    CountedCallback<void> voidCallback;
    CountedCallback<Group> groupCallback;
    CountedCallback<Worksheet> worksheetCallback;
    CountedCallback<Component> componentCallback;
    std::shared_future<void> run = connection->RunFunctionInPanel(1, "WUXO", "MZTA", {}, {}, voidCallback.Get());
    std::shared_future<void> frame = connection->SetFrameType(1, 2, voidCallback.Get());
    std::shared_future<Group> group = connection->GetGroupValue("Currency", groupCallback.Get());
    std::shared_future<Worksheet> worksheet = connection->GetWorksheet("w1", worksheetCallback.Get());
    std::shared_future<Component> component = connection->CreateComponent("Chart", {}, componentCallback.Get());
    std::shared_future<void> answered = connection->UnsubscribeGroupEvents(voidCallback.Get());
    ASSERT_TRUE(bus->Answer(LastId(), RemoteSuccess()));
    // Six requests were sent and one was answered, which leaves five for the termination to fail.
    ASSERT_EQ(5u, bus->PendingCount());
    bus->Terminate();
    const std::string lost = "error The connection was terminated.";
    EXPECT_EQ(lost, Outcome(run));
    EXPECT_EQ(lost, Outcome(frame));
    EXPECT_EQ(lost, Outcome(group));
    EXPECT_EQ(lost, Outcome(worksheet));
    EXPECT_EQ(lost, Outcome(component));
    // The termination reaches pending requests only; a future that already has its value keeps it.
    EXPECT_EQ("value", Outcome(answered));
    EXPECT_EQ(3, voidCallback.Calls());
    EXPECT_EQ(1, groupCallback.Calls());
    EXPECT_EQ(1, worksheetCallback.Calls());
    EXPECT_EQ(1, componentCallback.Calls());
}

TEST_F(TerminalConnectionTest, TheConnectionSendsNothingWhenItGoes) {
    connection->GetAllGroups({});
    // Taken after the unanswered request, so the comparison below covers only what the destruction
    // itself might send.
    const size_t sent = bus->Sent().size();
    connection.reset();
    EXPECT_EQ(sent, bus->Sent().size());
    // The unanswered request is neither withdrawn nor failed when the connection goes; it stays
    // with the bus.
    EXPECT_EQ(1u, bus->PendingCount());
    // Its event handler stays registered, holding only a weak reference.
    EXPECT_EQ(1u, bus->EventHandlerCount());
}

}  // namespace
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
