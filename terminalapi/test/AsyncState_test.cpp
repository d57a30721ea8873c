// The future states: completion by value and by error, the callback contract,
// second completions, abandoned states, and completion across threads.
#include <terminalapi/AsyncState.h>

#include <terminalapi/Component.h>
#include <terminalapi/Group.h>
#include <terminalapi/Worksheet.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace {

using namespace std::chrono_literals;

// Every wait of these tests ends after this long, so a hang fails.
const auto kWaitLimit = 10s;

// An error type of the caller's own: a stored error must come back as it.
class TerminalFailure : public std::runtime_error {
public:
    // Passes the text on to std::runtime_error, so what() returns it unchanged and the tests can
    // compare it word for word.
    explicit TerminalFailure(const std::string& text) : std::runtime_error(text) {}
};

// A wait of zero polls the future: it returns at once, so a pending result shows as false and the
// test does not block.
bool IsReady(const std::shared_future<int>& future) {
    return future.wait_for(0s) == std::future_status::ready;
}

bool IsReady(const std::shared_future<void>& future) {
    return future.wait_for(0s) == std::future_status::ready;
}

// What get() gives, as text: "value 7" / "value", "error <what()>", or
// "future_error <code>".
template <class Future>
std::string Outcome(const Future& future, const std::function<std::string()>& get) {
    // Asked before get(), which would block on a future that nobody has completed. A missing
    // completion thus shows as the text "pending" in a failed comparison and not as a hung test.
    if (!IsReady(future)) {
        return "pending";
    }
    // The order of the handlers matters. std::future_error and TerminalFailure both derive from
    // std::exception, so the general handler has to come last; placed first, it would turn a
    // TerminalFailure into a plain "error ..." text.
    try {
        return get();
    } catch (const std::future_error& error) {
        if (error.code() == std::future_errc::broken_promise) {
            return "future_error broken_promise";
        }
        if (error.code() == std::future_errc::promise_already_satisfied) {
            return "future_error promise_already_satisfied";
        }
        return "future_error other";
    } catch (const TerminalFailure& error) {
        return std::string("TerminalFailure ") + error.what();
    } catch (const std::exception& error) {
        return std::string("error ") + error.what();
    }
}

// The lambda runs inside the try block of the two-argument template, so an exception that get()
// throws becomes text there. A stored 7 gives "value 7".
std::string Outcome(const std::shared_future<int>& future) {
    return Outcome(future, [&] { return "value " + std::to_string(future.get()); });
}

// get() of a void future returns nothing but still rethrows a stored error, so it has to be called
// before the bare "value" may be reported.
std::string Outcome(const std::shared_future<void>& future) {
    return Outcome(future, [&] {
        future.get();
        return std::string("value");
    });
}

// What the completion callbacks of one state did.
template <class T>
struct CallbackRecord {
    // Atomic because two threads may try to complete one state at the same time. The other fields
    // are plain: the tests read them after the completing call has returned or its thread was
    // joined.
    std::atomic<int> calls{0};
    std::thread::id thread;
    // What get() gave inside the callback; the future was ready at its start.
    std::string outcome;
    bool readyAtStart = false;

    // The callback keeps a bare pointer to this record, so the record has to outlive the last
    // completion of the state. The tests declare the record before the state, which destroys them
    // in the right order.
    typename AsyncState<T>::Callback Make() {
        return [this](std::shared_future<T>& future) {
            // Sampled before anything else happens in the callback. If the future were still
            // pending, Outcome would give "pending" here and not deadlock the completing thread.
            readyAtStart = IsReady(future);
            outcome = Outcome(future);
            thread = std::this_thread::get_id();
            ++calls;
        };
    }
};

std::exception_ptr Failure(const std::string& text) {
    return std::make_exception_ptr(TerminalFailure(text));
}

// Completes a state as the bus does: values through the typed interface,
// errors through the interface it keeps for every pending request.
struct IntCompletion {
    const char* name;
    std::function<void(AsyncState<int>&)> complete;
    // The text Outcome must give for the future after this completion.
    const char* outcome;
};

// Used row by row and also in pairs, first against second. The four outcomes differ, so when two
// different rows are paired the text tells which of them was kept.
const IntCompletion kIntCompletions[] = {
    {"value",
     [](AsyncState<int>& s) {
         // A const lvalue cannot bind to an rvalue parameter, so this row goes through the form of
         // SetValue that leaves its argument alone; the next row passes an rvalue.
         const int value = 7;
         static_cast<IAsyncState<int>&>(s).SetValue(value);
     },
     "value 7"},
    {"moved value",
     [](AsyncState<int>& s) {
         int value = 8;
         static_cast<IAsyncState<int>&>(s).SetValue(std::move(value));
     },
     "value 8"},
    {"error",
     [](AsyncState<int>& s) {
         static_cast<IAsyncExceptionState&>(s).SetException(Failure("Request failed."));
     },
     "TerminalFailure Request failed."},
    {"runtime_error",
     [](AsyncState<int>& s) {
         // Called on the class itself and not through an interface, with an error that is no
         // TerminalFailure, so Outcome reports it through its general handler as "error ...".
         s.SetException(
             std::make_exception_ptr(std::runtime_error("The connection was terminated.")));
     },
     "error The connection was terminated."},
};

// Runs each of the four completions without and with a callback, eight cases in all. The result
// must be the same in both, and the callback must add nothing but its one call.
TEST(AsyncStateTest, CompletesOnceWithOrWithoutCallback) {
    for (const IntCompletion& row : kIntCompletions) {
        for (bool withCallback : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (withCallback ? " with callback" : ""));
            CallbackRecord<int> record;
            auto state = std::make_shared<AsyncState<int>>(
                withCallback ? record.Make() : AsyncState<int>::Callback());
            // Taken before the completion, while the one below is taken after it. Both must see
            // the same result, so the moment at which a caller asks for the future does not
            // matter.
            const std::shared_future<int> before = state->GetFuture();
            EXPECT_EQ("pending", Outcome(before));

            row.complete(*state);
            const std::shared_future<int> after = state->GetFuture();
            EXPECT_EQ(row.outcome, Outcome(before));
            EXPECT_EQ(row.outcome, Outcome(after));
            EXPECT_EQ(row.outcome, Outcome(state->GetFuture()));
            // Read straight after complete() returned, with no wait: the callback has to run
            // inside the completing call, which the comparison of thread ids below confirms.
            EXPECT_EQ(withCallback ? 1 : 0, record.calls.load());
            if (withCallback) {
                EXPECT_TRUE(record.readyAtStart);
                EXPECT_EQ(row.outcome, record.outcome);
                EXPECT_EQ(std::this_thread::get_id(), record.thread);
            }
        }
    }
}

TEST(AsyncStateTest, VoidStateCompletesOnceWithOrWithoutCallback) {
    struct Row {
        const char* name;
        std::function<void(AsyncState<void>&)> complete;
        const char* outcome;
    };
    // The rows mirror the int table, but SetValue takes no argument here, so one value row is
    // enough and its outcome carries no number.
    const Row rows[] = {
        {"value", [](AsyncState<void>& s) { static_cast<IAsyncState<void>&>(s).SetValue(); },
         "value"},
        {"error",
         [](AsyncState<void>& s) {
             static_cast<IAsyncExceptionState&>(s).SetException(Failure("Unrecognized response."));
         },
         "TerminalFailure Unrecognized response."},
    };
    for (const Row& row : rows) {
        for (bool withCallback : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (withCallback ? " with callback" : ""));
            CallbackRecord<void> record;
            auto state = std::make_shared<AsyncState<void>>(
                withCallback ? record.Make() : AsyncState<void>::Callback());
            const std::shared_future<void> before = state->GetFuture();
            EXPECT_EQ("pending", Outcome(before));

            row.complete(*state);

            EXPECT_EQ(row.outcome, Outcome(before));
            EXPECT_EQ(row.outcome, Outcome(state->GetFuture()));
            EXPECT_EQ(withCallback ? 1 : 0, record.calls.load());
            if (withCallback) {
                EXPECT_TRUE(record.readyAtStart);
                EXPECT_EQ(row.outcome, record.outcome);
            }
        }
    }
}

TEST(AsyncStateTest, StoredErrorComesBackAsTheSameObject) {
    const std::exception_ptr error = Failure("Request failed.");
    const TerminalFailure* original = nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const TerminalFailure& failure) {
        // Caught by reference, so this is the address of the thrown object; a handler by value
        // would give the address of its own copy.
        original = &failure;
    }
    auto state = std::make_shared<AsyncState<int>>(nullptr);
    state->SetException(error);
    // Two rounds, because get() of a shared future may be called again and has to throw the stored
    // error each time, not only at the first call.
    for (int i = 0; i < 2; ++i) {
        try {
            state->GetFuture().get();
            ADD_FAILURE() << "get() returned";
        } catch (const TerminalFailure& failure) {
            EXPECT_EQ(original, &failure);
            EXPECT_STREQ("Request failed.", failure.what());
        }
    }
}

// Tries all 16 ordered pairs, a completion followed by itself included. For "value" then "error"
// the second call must throw, the future must stay at "value 7" and the callback must not run
// again.
TEST(AsyncStateTest, SecondCompletionThrowsAndTheFirstStands) {
    for (const IntCompletion& first : kIntCompletions) {
        for (const IntCompletion& second : kIntCompletions) {
            SCOPED_TRACE(std::string(first.name) + " then " + second.name);
            CallbackRecord<int> record;
            auto state = std::make_shared<AsyncState<int>>(record.Make());
            const std::shared_future<int> future = state->GetFuture();
            first.complete(*state);
            // Stays "nothing" if the second completion is accepted silently, so the comparison
            // below fails with a readable text.
            std::string thrown = "nothing";
            try {
                second.complete(*state);
            } catch (const std::future_error& error) {
                thrown = error.code() == std::future_errc::promise_already_satisfied
                             ? "promise_already_satisfied"
                             : "other future_error";
            }
            EXPECT_EQ("promise_already_satisfied", thrown);
            EXPECT_EQ(first.outcome, Outcome(future));
            EXPECT_EQ(1, record.calls.load());
            EXPECT_EQ(first.outcome, record.outcome);
        }
    }
}

// Starts from a stored error and tries both kinds of second completion, so neither a value nor
// another error may replace the first.
TEST(AsyncStateTest, SecondCompletionOfAVoidStateThrows) {
    CallbackRecord<void> record;
    auto state = std::make_shared<AsyncState<void>>(record.Make());
    state->SetException(Failure("Request failed."));
    EXPECT_THROW(state->SetValue(), std::future_error);
    EXPECT_THROW(state->SetException(Failure("again")), std::future_error);
    EXPECT_EQ("TerminalFailure Request failed.", Outcome(state->GetFuture()));
    EXPECT_EQ(1, record.calls.load());
}

TEST(AsyncStateTest, AbandonedStateBreaksItsFutureWithoutCallback) {
    CallbackRecord<int> record;
    auto state = std::make_shared<AsyncState<int>>(record.Make());
    const std::shared_future<int> future = state->GetFuture();
    // Drops the only owner of the state. The future keeps the shared result alive by itself, and a
    // promise destroyed without a result stores broken_promise there. No completion took place, so
    // the callback must stay uncalled.
    state.reset();
    EXPECT_EQ("future_error broken_promise", Outcome(future));
    EXPECT_EQ(0, record.calls.load());

    CallbackRecord<void> voidRecord;
    auto voidState = std::make_shared<AsyncState<void>>(voidRecord.Make());
    const std::shared_future<void> voidFuture = voidState->GetFuture();
    voidState.reset();
    EXPECT_EQ("future_error broken_promise", Outcome(voidFuture));
    EXPECT_EQ(0, voidRecord.calls.load());
}

// Fixes the order inside a completion: the result is stored first, then the callback runs, and
// what it throws leaves through SetValue or SetException. The caller sees the exception, yet
// waiters still get the result.
TEST(AsyncStateTest, ThrowingCallbackReachesTheCompleterAfterTheResultIsStored) {
    struct Row {
        const char* name;
        std::function<void(AsyncState<int>&)> complete;
        const char* outcome;
    };
    const Row rows[] = {
        {"value",
         [](AsyncState<int>& s) {
             const int value = 5;
             s.SetValue(value);
         },
         "value 5"},
        {"error", [](AsyncState<int>& s) { s.SetException(Failure("Request failed.")); },
         "TerminalFailure Request failed."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int calls = 0;
        std::string seenInside;
        auto state = std::make_shared<AsyncState<int>>([&](std::shared_future<int>& future) {
            ++calls;
            seenInside = Outcome(future);
            throw std::logic_error("callback broke");
        });
        std::string thrown = "nothing";
        try {
            row.complete(*state);
        } catch (const std::logic_error& error) {
            // std::future_error is a std::logic_error too and would land in this handler as well,
            // so the text and not the type proves that the callback's own exception came through.
            thrown = error.what();
        }
        EXPECT_EQ("callback broke", thrown);
        EXPECT_EQ(1, calls);
        EXPECT_EQ(row.outcome, seenInside);
        EXPECT_EQ(row.outcome, Outcome(state->GetFuture()));
        // The broken callback does not reopen the state. The refusal has to come before the
        // callback is reached, so the count stays at 1.
        EXPECT_THROW(state->SetValue(6), std::future_error);
        EXPECT_EQ(1, calls);
    }
}

TEST(AsyncStateTest, SetValueStoresACopy) {
    auto groups = std::make_shared<AsyncState<std::vector<Group>>>(nullptr);
    std::vector<Group> source = {{"Security", "string", "VOD LN"}};
    groups->SetValue(source);
    // Changes the source after the call, in an element and in its length. A state that only
    // referred to the source would now show "changed" and a size of 2.
    source[0].value = "changed";
    source.push_back(Group());
    // An ASSERT, because the next line indexes element 0 and must not run on an empty vector.
    ASSERT_EQ(1u, groups->GetFuture().get().size());
    EXPECT_EQ("VOD LN", groups->GetFuture().get()[0].value);

    // The rvalue form copies as well: the argument keeps its contents.
    auto worksheet = std::make_shared<AsyncState<Worksheet>>(nullptr);
    Worksheet sheet{"W1", "Watch", true, {"IBM US", "VOD LN"}};
    worksheet->SetValue(std::move(sheet));
    ASSERT_EQ((std::vector<std::string>{"IBM US", "VOD LN"}), sheet.securities);
    sheet.securities[0] = "changed";
    sheet.name = "changed";
    // The reference points into the shared result, which the state held by worksheet keeps alive
    // after the temporary future is gone.
    const Worksheet& stored = worksheet->GetFuture().get();
    EXPECT_EQ("W1", stored.id);
    EXPECT_EQ("Watch", stored.name);
    EXPECT_TRUE(stored.isOpen);
    EXPECT_EQ((std::vector<std::string>{"IBM US", "VOD LN"}), stored.securities);

    auto component = std::make_shared<AsyncState<Component>>(nullptr);
    Component created;
    EXPECT_EQ(0, created.acid);
    EXPECT_EQ(nullptr, created.hwnd);
    created.acid = 12;
    created.cookie = "component cookie";
    component->SetValue(created);
    created.cookie = "changed";
    EXPECT_EQ(12, component->GetFuture().get().acid);
    EXPECT_EQ("component cookie", component->GetFuture().get().cookie);
}

// Records, at its destruction, whether the watched future was ready then.
struct DestructionProbe {
    std::vector<std::string>* log = nullptr;
    const char* name = "";
    std::shared_future<int> watched;

    ~DestructionProbe() {
        // A probe without a log was never set up, and its watched future has no shared state;
        // waiting on such a future is undefined.
        if (log != nullptr) {
            log->push_back(std::string(name) + (IsReady(watched) ? ": broken" : ": pending"));
        }
    }
};

TEST(AsyncStateTest, TempStateIsDefaultAndOutlivesThePromise) {
    std::vector<std::string> log;
    {
        // The inner scope ends the life of the state at its closing brace, while log lives on to
        // be checked afterwards.
        auto callbackProbe = std::make_shared<DestructionProbe>();
        auto state = std::make_shared<AsyncState<int, DestructionProbe>>(
            [callbackProbe](std::shared_future<int>&) {});
        EXPECT_EQ(nullptr, state->tempState.log);
        EXPECT_FALSE(state->tempState.watched.valid());

        callbackProbe->log = &log;
        callbackProbe->name = "callback";
        // The probe watches the very state whose callback owns it. This makes no ownership cycle,
        // because a future keeps the shared result alive and not the AsyncState.
        callbackProbe->watched = state->GetFuture();
        callbackProbe.reset();  // the state's callback holds the last one
        state->tempState.log = &log;
        state->tempState.name = "tempState";
        state->tempState.watched = state->GetFuture();
        EXPECT_TRUE(log.empty());
    }
    // The callback goes before the promise, the temporary state after it.
    EXPECT_EQ((std::vector<std::string>{"callback: pending", "tempState: broken"}), log);

    auto holder = std::make_shared<AsyncState<void, std::shared_ptr<int>>>(nullptr);
    EXPECT_EQ(nullptr, holder->tempState);
    auto number = std::make_shared<AsyncState<void, int>>(nullptr);
    // A plain int member without an initializer would hold an indeterminate value, so the zero has
    // to come from the state's own initialization.
    EXPECT_EQ(0, number->tempState);
}

// Spins until condition holds or the wait limit passed; returns whether it
// holds.
bool SpinUntil(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + kWaitLimit;
    // The condition is tested before the clock, so one that already holds succeeds at once, and
    // one that turns true just at the limit still counts.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

bool AwaitFlag(const std::atomic<bool>& flag) {
    return SpinUntil([&] { return flag.load(); });
}

TEST(AsyncStateTest, CompletionOnAnotherThreadWakesTheWaiter) {
    CallbackRecord<int> record;
    auto state = std::make_shared<AsyncState<int>>(record.Make());
    const std::shared_future<int> future = state->GetFuture();

    std::atomic<bool> waiting{false};
    std::string waiterSaw = "nothing";
    std::thread waiter([&] {
        // Set just before the wait, so the completion starts when the waiter is blocked or about
        // to block. Either way it must end with "value 42".
        waiting = true;
        if (future.wait_for(kWaitLimit) == std::future_status::ready) {
            waiterSaw = Outcome(future);
        }
    });
    ASSERT_TRUE(AwaitFlag(waiting));
    std::thread::id completerId;
    std::thread completer([&] {
        completerId = std::this_thread::get_id();
        state->SetValue(42);
    });
    completer.join();
    waiter.join();

    // Both threads were joined first, which makes their writes to the plain strings and ids
    // visible here.
    EXPECT_EQ("value 42", waiterSaw);
    EXPECT_EQ(1, record.calls.load());
    EXPECT_EQ(completerId, record.thread);
    EXPECT_EQ("value 42", record.outcome);
}

TEST(AsyncStateTest, AbandonmentOnAnotherThreadWakesTheWaiter) {
    auto state = std::make_shared<AsyncState<void>>(nullptr);
    const std::shared_future<void> future = state->GetFuture();
    std::atomic<bool> waiting{false};
    std::string waiterSaw = "nothing";
    std::thread waiter([&] {
        waiting = true;
        if (future.wait_for(kWaitLimit) == std::future_status::ready) {
            waiterSaw = Outcome(future);
        }
    });
    ASSERT_TRUE(AwaitFlag(waiting));
    // Moving the pointer into the lambda leaves this thread without an owner, so the state dies on
    // the dropper thread. The lambda is mutable because reset() changes its captured copy.
    std::thread dropper([held = std::move(state)]() mutable { held.reset(); });
    dropper.join();
    waiter.join();
    EXPECT_EQ("future_error broken_promise", waiterSaw);
}

TEST(AsyncStateTest, RacingCompletionsLetExactlyOneWin) {
    const int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        CallbackRecord<int> record;
        auto state = std::make_shared<AsyncState<int>>(record.Make());
        std::atomic<int> started{0};
        std::atomic<int> refused{0};
        auto complete = [&](bool byValue) {
            ++started;
            // A small barrier: each side counts itself and spins until both have arrived, so the
            // two completions start close together. If the partner never comes, this side gives up
            // and the check of refused fails.
            if (!SpinUntil([&] { return started.load() == 2; })) {
                return;
            }
            try {
                if (byValue) {
                    state->SetValue(round);
                } else {
                    state->SetException(Failure("lost"));
                }
            } catch (const std::future_error& error) {
                // Counts only the refusal for a second completion; another future_error leaves the
                // count too low and fails the round.
                if (error.code() == std::future_errc::promise_already_satisfied) {
                    ++refused;
                }
            }
        };
        std::thread other(complete, false);
        complete(true);
        other.join();

        ASSERT_EQ(1, refused.load()) << "round " << round;
        ASSERT_EQ(1, record.calls.load()) << "round " << round;
        const std::string outcome = Outcome(state->GetFuture());
        ASSERT_TRUE(outcome == "value " + std::to_string(round) ||
                    outcome == "TerminalFailure lost")
            << outcome;
        // The callback must have seen the winner's result, whichever thread won.
        ASSERT_EQ(outcome, record.outcome);
    }
}

}  // namespace
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
