/*
 * Sends named calls through a Dispatcher and checks which handler ran, what came back and on which
 * thread. A test builds a command table, replaces some or all of its handlers with small ones that
 * reveal what they received, and reads the Reply, whose body is JSON text even for an error. The
 * dispatcher looks up the name, then the managed objects the row needs, then the arguments, so
 * tests that want argument errors call manage_all() first. Blocking rows answer on other threads,
 * which is why replies are awaited through Waiter and counters are atomic. The effort level is
 * process-wide state shared between the tests.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "test_shell.hpp"
#include "vexlo/app/search/find.hpp"
#include "vexlo/app/scan/autoscan.hpp"
#include "vexlo/app/shell/body_limits.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/app_commands.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/library.hpp"
#include "vexlo/app/shell/dispatcher.hpp"
#include "vexlo/core/activity.hpp"
#include "vexlo/core/effort.hpp"
#include "vexlo/core/json_records.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/core/slideshows.hpp"

namespace vexlo::app {
namespace {

using nlohmann::json;
using testing::TestShell;

// Waits for one reply, whichever thread sends it.
struct Waiter {
    std::promise<Reply> promise;
    // Taken from the promise during construction, so it must stay declared after it; fn() moves
    // the promise away, but this future stays connected to it.
    std::future<Reply> future = promise.get_future();
    ReplyFn fn() {
        // The shared pointer makes the lambda copyable and keeps the promise alive if the reply
        // comes after the Waiter is gone. Call fn() once per Waiter: a second call would wrap a
        // promise that was already moved from.
        auto p = std::make_shared<std::promise<Reply>>(std::move(promise));
        return [p](Reply r) { p->set_value(std::move(r)); };
    }
    Reply get() {
        // A reply that never comes turns into a failed one after ten seconds, so a lost answer
        // fails the test's expectations instead of hanging the run. Taking the value empties the
        // future, so get() also works just once.
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return Reply{false, "\"timeout\""};
        return future.get();
    }
};

// Gives each test a fresh app on a recording shell. Nothing is managed at the start, so a test
// chooses between manage_all(), managing single objects, and leaving them out to see the refusal.
struct Fixture : ::testing::Test {
    TestShell shell;
    // Built from shell, so it has to be declared after it; it is then also destroyed before it.
    App app{shell, testing::offline_options(), 2};

    // Registers the objects that table rows ask for besides their JSON keys. The state is made
    // before AutoScan because the scan is started on that state's database; its callbacks do
    // nothing here.
    void manage_all() {
        app.managed().manage(std::make_shared<find::FindState>());
        app.managed().manage(std::make_shared<find::FindJob>());
        auto state = testing::test_state();
        app.managed().manage(state);
        app.managed().manage(AutoScan::start(
                                 state->db, [](const std::string&) { return false; }, [](std::vector<std::int64_t>) {},
                                 std::chrono::seconds(3), std::chrono::seconds(1), std::chrono::seconds(5))
                                 .value());
    }

    // Dispatches and waits for the reply; none when the name was refused.
    std::optional<Reply> call(const Dispatcher& d, Call c) {
        Waiter w;
        // A refused name gives no reply, so waiting on the future would be wrong; the empty
        // optional tells a refusal apart from a failed reply.
        if (!d.dispatch(std::move(c), w.fn())) return std::nullopt;
        return w.get();
    }
    std::optional<Reply> call(const Dispatcher& d, std::string name, std::string payload = "{}") {
        return call(d, Call{std::move(name), std::move(payload)});
    }
};

// A value the row accepts for a parameter type.
json sample(const ValueType& t) {
    using Tag = ValueType::Tag;
    // Lists and pairs recurse into their item types, so a nested type such as a list of pairs gets
    // a complete value without a case of its own.
    switch (t.tag) {
        case Tag::Float: return 1.5;
        case Tag::Bool: return true;
        case Tag::Text: return "a";
        case Tag::List: return json::array({sample(t.items[0])});
        case Tag::Pair: return json::array({sample(t.items[0]), sample(t.items[1])});
        // The first allowed word will do, since the routing test needs an accepted value and not a
        // particular one.
        case Tag::Enum: return t.words.at(0);
        case Tag::Record:
            // The array form of Bounds is used here; the optional-keys test sends the same record
            // as an object with named sides, so both forms stay covered.
            if (t.name == "Bounds") return json::array({0, 0, 1, 1});
            // Written by the core's own serialiser from a default Slideshow, so the sample follows
            // the record when its fields change. The literals below have to be kept in step by
            // hand.
            if (t.name == "Slideshow") return json::parse(core::json::write(core::Slideshow{}));
            if (t.name == "FindPlan") return json{{"people", json::array()}, {"places", json::array()}};
            if (t.name == "NewContact") return json{{"nickname", "a"}, {"email", "a@x.com"}};
            if (t.name == "MailAccount")
                return json{{"email", "a@x.com"}, {"provider", "other"},    {"host", "h.x"},
                            {"port", 587},        {"security", "starttls"}, {"limit_mb", 20}};
            if (t.name == "SaveChoice")
                return json{{"name", "a"}, {"format", "png"},  {"quality", 92},
                            {"tag", ""},   {"library", false}, {"show", false}};
            if (t.name == "SaveArgs")
                return json{{"paper_w_mm", 210},          {"paper_h_mm", 297}, {"dpi", 300},
                            {"background", "#ffffff"},    {"corner_mm", 0},    {"border_mm", 0},
                            {"border_colour", "#000000"}, {"shadow", false},   {"frames", json::array()}};
            if (t.name == "SourceArg") return json{{"which", "library"}};
            if (t.name == "DraftArgs")
                return json{{"source", {{"which", "library"}}},
                            {"target", 1},
                            {"focus_x", 0.5},
                            {"focus_y", 0.5},
                            {"zoom", 1},
                            {"paper_w_mm", 210},
                            {"paper_h_mm", 297},
                            {"dpi", 300},
                            {"tile_mm", 10},
                            {"gap", 0},
                            {"blend", 0}};
            if (t.name == "OptionsDto")
                return json{{"size", "original"}, {"to_jpg", false},          {"names", "keep"},
                            {"layout", "flat"},   {"include_private", false}, {"include_hidden", false},
                            {"list_file", false}};
            if (t.name == "ToDto") return json{{"kind", "folder"}, {"path", "/x"}};
            if (t.name == "SendEmailRequest")
                return json{{"indexes", json::array()},
                            {"to", json::array()},
                            {"subject", "s"},
                            {"message", ""},
                            {"size", "small"}};
            // A record not named above gets an empty object, which is enough when no field is
            // required. A new record with required fields needs its own line here, or the routing
            // test fails for the command that takes it.
            return json::object();
        // The remaining tags get 1, which fits a signed or unsigned integer of any width.
        default: return 1;
    }
}

// Each row's handler answers with the name of the row it was invoked for, so a call that landed on
// a neighbouring row would return the wrong name.
TEST_F(Fixture, EveryNameIsRoutedToItsOwnRow) {
    manage_all();
    auto table = std::make_shared<CommandTable>();
    for (const auto& c : table->defs())
        table->handle(c.name, [](Invocation& inv) { return Reply::value(json_string(inv.def.name)); });
    Dispatcher d(app, table);
    for (const auto& c : table->defs()) {
        json args = json::object();
        // Sends just the required JSON keys: optional ones may be left out, and parameters from
        // other sources are supplied by the app and do not belong in the payload.
        for (const auto& p : c.params)
            if (p.source == ParamDef::Source::Json && !p.optional) args[p.key] = sample(p.type);
        Call call{c.name, args.dump()};
        // This row takes a raw body, so the JSON built above is replaced by two arbitrary bytes.
        // The length is given explicitly to make the string from exactly those bytes.
        if (c.name == "save_video_frame") {
            call.raw = true;
            call.payload = std::string("\xFF\xD8", 2);
        }
        auto reply = this->call(d, std::move(call));
        ASSERT_TRUE(reply) << c.name;
        EXPECT_TRUE(reply->ok) << c.name << ": " << reply->json;
        EXPECT_EQ(reply->json, json_string(c.name));
    }
}

// A refusal has two halves: dispatch returns false, and the reply function is not called. The
// lambda fails the test if it ever runs.
TEST_F(Fixture, OnlyTheExactNameMatches) {
    manage_all();
    Dispatcher d(app, standard_commands());
    EXPECT_TRUE(d.find("undo"));
    // Covers case changes, a trailing space, an embedded NUL (the length 5 keeps it in the
    // string), the empty name, and names one letter longer, shorter or different from a real one.
    for (std::string name :
         {std::string("Undo"), std::string("UNDO"), std::string("undo "), std::string("undo\0", 5), std::string(""),
          std::string("undos"), std::string("abcdef"), std::string("abcdefg"),
          std::string("list_photos_in_the_library"), std::string("list_photo"), std::string("get_efforT")})
        EXPECT_FALSE(d.dispatch(Call{name, "{}"}, [](Reply) { FAIL() << "a refused name was answered"; })) << name;
}

TEST_F(Fixture, ArgumentErrorsNameTheCommandAndTheKey) {
    manage_all();
    auto table = std::make_shared<CommandTable>();
    // Counts handler runs across every row. It is atomic because asynchronous rows run their
    // handlers on other threads.
    std::atomic<int> ran{0};
    for (const auto& c : table->defs())
        table->handle(c.name, [&ran](Invocation&) {
            ++ran;
            return Reply::null();
        });
    Dispatcher d(app, table);
    // The key must appear in the error between backticks; the fragment is the part of the text
    // that tells the reason, often the type that was wanted.
    struct Case {
        std::string name, payload, key, fragment;
    };
    // The numbers sit on or past the edges of their types: 300 and -1 do not fit a u8, and
    // 9223372036854775808 is 2^63, one more than an i64 can hold. 1e3 is refused although it
    // equals 1000, because JSON reads it as a floating-point number. A duplicate key is an error
    // too, and does not quietly take the last value.
    const Case cases[] = {
        {"list_photos", R"({"offset":0})", "limit", "missing"},
        {"set_effort", R"({"level":300})", "level", "u8"},
        {"set_effort", R"({"level":-1})", "level", "u8"},
        {"set_effort", R"({"level":2.5})", "level", "u8"},
        {"set_effort", R"({"level":"2"})", "level", "u8"},
        {"set_effort", R"({"level":null})", "level", "u8"},
        {"find_more", R"({"run":-1,"count":1})", "run", "u64"},
        {"get_photo", R"({"id":1e3})", "id", "i64"},
        {"get_photo", R"({"id":9223372036854775808})", "id", "i64"},
        {"pick_photo", R"({"id":1,"picked":1})", "picked", "boolean"},
        {"hide_photos", R"({"ids":[1,"2"]})", "ids", "i64"},
        {"count_photos", R"({"kind":"picture"})", "kind", "photo"},
        {"count_photos", R"({"bounds":[1,2,3]})", "bounds", "length"},
        {"list_photos", R"({"offset":0,"limit":5,"order":{"newest":1}})", "order", "unit variant"},
        {"facet_counts", R"({"tripDates":true})", "tripWindows", "missing"},
        {"facet_counts", R"({"tripDates":true,"tripWindows":[[1]]})", "tripWindows", "size 2"},
        {"set_date_rules", R"({"rules":{"before_year":"1980"}})", "rules", "i32"},
        {"get_photo", R"({"id":1,"id":2})", "id", "duplicate"},
        {"get_photo", R"([1])", "id", "map"},
        {"get_photo", R"({"id":)", "id", "not valid JSON"},
        {"save_poster", R"({"id":1,"bytes":[256]})", "bytes", "u8"},
    };
    for (const auto& c : cases) {
        auto reply = call(d, c.name, c.payload);
        ASSERT_TRUE(reply) << c.name;
        EXPECT_FALSE(reply->ok) << c.name << " " << c.payload;
        // The error is a JSON string, so it is parsed first; searching the raw text would trip
        // over escaped quotes.
        std::string text = json::parse(reply->json).get<std::string>();
        EXPECT_NE(text.find("`" + c.name + "`"), std::string::npos) << text;
        EXPECT_NE(text.find("`" + c.key + "`"), std::string::npos) << text;
        EXPECT_NE(text.find(c.fragment), std::string::npos) << text;
    }
    // Bad arguments must be caught before the handler, so none may have run for any case.
    EXPECT_EQ(ran.load(), 0);

    // Raw bytes where a key is expected.
    Call raw{"get_photo", "\x01\x02"};
    // With the raw flag set the body is not read as JSON, so a row that wants a key has to report
    // that key and the command, not fail in some other way.
    raw.raw = true;
    auto reply = call(d, raw);
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->json.find("`id`"), std::string::npos);
    EXPECT_NE(reply->json.find("`get_photo`"), std::string::npos);
    EXPECT_EQ(ran.load(), 0);
}

TEST_F(Fixture, BodiesOverTheLimitAreRefusedUnreadAndErrorsQuoteOnlyAPrefix) {
    manage_all();
    auto table = std::make_shared<CommandTable>();
    std::atomic<int> ran{0};
    for (const char* name : {"hide_photos", "tag_usage", "save_video_frame"})
        table->handle(name, [&ran](Invocation&) {
            ++ran;
            return Reply::null();
        });
    Dispatcher d(app, table);
    // Bodies that are not even JSON: a refusal for their size shows nothing parsed them.
    struct Case {
        const char* name;
        std::size_t bytes;
        bool raw, refused;
    };
    // Each limit is tried from both sides where it matters: kMaxArgsBytes itself passes the size
    // check and one byte more does not, while that same size is accepted for a raw body.
    const Case cases[] = {
        {"hide_photos", kMaxArgsBytes + 1, false, true},  // sync row
        {"tag_usage", kMaxArgsBytes + 1, false, true},    // async row: refused before any task
        {"hide_photos", kMaxArgsBytes, false, false},     // at the limit: parsed, and refused as JSON
        {"save_video_frame", kMaxRawBytes + 1, true, true},
        {"save_video_frame", kMaxArgsBytes + 1, true, false},  // raw bodies have their own, larger limit
    };
    for (const auto& c : cases) {
        // A run of opening brackets is never complete JSON, so a body that gets past the size
        // check still fails in the parser, with a different message from the size refusal.
        Call call_of_size{c.name, std::string(c.bytes, '[')};
        call_of_size.raw = c.raw;
        auto reply = call(d, std::move(call_of_size));
        ASSERT_TRUE(reply) << c.name;
        const bool size_refusal = reply->json.find("Too much was sent at once") != std::string::npos;
        EXPECT_EQ(size_refusal, c.refused) << c.name << " " << c.bytes << ": " << reply->json.substr(0, 200);
        // Holds for the body at the limit as well, where the parser's error could otherwise carry
        // a large part of the input back.
        EXPECT_LT(reply->json.size(), 300u) << c.name;
    }
    EXPECT_EQ(ran.load(), 1);  // only the raw frame under its limit reached its handler

    // A refused value comes back as a short prefix, never whole.
    const std::string huge(1 << 20, 'x');
    const std::string payloads[] = {
        R"({"ids":")" + huge + R"("})",      // a string where a list is wanted
        R"({"ids":[1,")" + huge + R"("]})",  // a string inside the list
        R"({"ids":[")" + huge + "\n\"]}",    // a raw line break: not JSON at all
    };
    for (const std::string& payload : payloads) {
        auto reply = call(d, "hide_photos", payload);
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->ok);
        // About a million characters went in, so a reply under 400 can hold no more than a small
        // part of them.
        EXPECT_LT(reply->json.size(), 400u) << reply->json.substr(0, 400);
        EXPECT_NE(reply->json.find("xxx"), std::string::npos) << reply->json;
    }
}

TEST_F(Fixture, OptionalKeysMayBeMissingOrNullAndUnknownKeysAreIgnored) {
    manage_all();
    auto table = std::make_shared<CommandTable>();
    using commands::library::In;
    // Handlers typed as the rows declare them; each answers what it was given.
    table->on([](const In<"count_photos">& in) -> core::Result<std::int64_t> {
        // Encodes which options arrived in one number: 1000 if a folder was given, plus maxId or
        // -1. So {"folderId":3} gives 1000 - 1 = 999, and a null folder with maxId 7 gives 7, the
        // same as a missing folder.
        return (in.get<"folderId">() ? 1000 : 0) + in.get<"maxId">().value_or(-1);
    });
    table->on([](const In<"get_photo">& in) -> core::Result<std::optional<core::Photo>> {
        core::Photo p;
        p.id = in.get<"id">();
        return p;
    });
    table->on([](const In<"list_photos">& in) -> core::Result<std::vector<core::Photo>> {
        core::Photo p;
        // The answer carries the decoded arguments back in unrelated photo fields: the limit as
        // the id and the north side as the latitude. Bounds are read without a check, so a call to
        // this handler must send them.
        p.id = in.get<"limit">();
        p.meta.gps_lat = in.get<"bounds">()->north;
        return std::vector<core::Photo>{p};
    });
    Dispatcher d(app, table);
    EXPECT_EQ(call(d, "count_photos", "{}")->json, "-1");
    // An empty payload counts as a call without arguments, the same as "{}".
    EXPECT_EQ(call(d, "count_photos", "")->json, "-1");
    EXPECT_EQ(call(d, "count_photos", R"({"folderId":null,"maxId":7})")->json, "7");
    EXPECT_EQ(call(d, "count_photos", R"({"folderId":3})")->json, "999");
    EXPECT_EQ(json::parse(call(d, "get_photo", R"({"id":12,"extra":{"x":[1,2]}})")->json)["id"], 12);
    auto listed = json::parse(
        call(d, "list_photos", R"({"offset":0,"limit":3,"bounds":{"south":1,"west":2,"north":3,"east":4}})")->json);
    EXPECT_EQ(listed[0]["id"], 3);
    EXPECT_EQ(listed[0]["gps_lat"], 3.0);
}

TEST_F(Fixture, StateNotManagedUntilSetUpRegistersIt) {
    auto table = std::make_shared<CommandTable>();
    // Fills in the real application handlers but manages nothing, so a row that needs an object
    // must be refused by the dispatcher before its handler runs.
    register_app_commands(*table);
    // Stands in for the database query. It would succeed if reached, so the failure below can come
    // only from the missing state.
    table->handle("max_photo_id", [](Invocation&) { return Reply::value("0"); });
    Dispatcher d(app, table);
    auto before = call(d, "max_photo_id");
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->ok);
    std::string text = json::parse(before->json).get<std::string>();
    EXPECT_NE(text.find("state not managed"), std::string::npos);
    EXPECT_NE(text.find("`state`"), std::string::npos);
    EXPECT_NE(text.find("`max_photo_id`"), std::string::npos);

    // Managed objects are checked before any JSON key.
    auto effort = call(d, "set_effort", R"({"level":"x"})");
    EXPECT_NE(effort->json.find("state not managed"), std::string::npos);

    // Rows without managed objects answer at once.
    EXPECT_EQ(call(d, "is_saver_mode")->json, "false");
    // Reads the process-wide effort level. The expected 2 depends on other tests putting the level
    // back after they change it.
    EXPECT_EQ(call(d, "get_effort")->json, "2");
    EXPECT_EQ(call(d, "is_debug_build")->json, "false");
    EXPECT_EQ(call(d, "saver_hold")->json, "false");

    // find_cancel needs only the shared search job.
    app.managed().manage(std::make_shared<find::FindJob>());
    // Checks just that the managed-object refusal is gone, whatever else the command answers.
    // find_more, called next, needs more than the job and is still refused.
    EXPECT_EQ(call(d, "find_cancel")->json.find("state not managed"), std::string::npos);
    auto find_more = call(d, "find_more", R"({"run":1,"count":1})");
    EXPECT_NE(find_more->json.find("state not managed"), std::string::npos);

    // The same dispatcher serves the row once the state is there, so managed objects are looked up
    // for each call and not when the dispatcher is built.
    app.managed().manage(testing::test_state());
    auto after = call(d, "max_photo_id");
    EXPECT_EQ(after->json, "0");
}

TEST_F(Fixture, FailuresAnswerTheUserMessageOrTheHandlersText) {
    manage_all();
    auto table = std::make_shared<CommandTable>();
    // The internal text "no such table" must not reach the user: the reply carries the general
    // message for database errors. failure_text, used for undo_state, passes its text through
    // unchanged.
    table->handle("get_photo", [](Invocation&) { return Reply::failure(core::VexloError::db("no such table")); });
    // An exception leaving a handler has to be caught on the way and turned into a failed reply;
    // if it escaped from a thread it would end the process.
    table->handle("undo", [](Invocation&) -> Reply { throw std::runtime_error("boom"); });
    table->handle("undo_state", [](Invocation&) { return Reply::failure_text("database: locked"); });
    Dispatcher d(app, table);
    EXPECT_EQ(call(d, "get_photo", R"({"id":1})")->json, "\"Vexlo had a problem with its photo library data.\"");
    EXPECT_EQ(call(d, "undo_state")->json, "\"database: locked\"");
    // A failing blocking task answers with a failure and the process goes on.
    auto undo = call(d, "undo");
    EXPECT_FALSE(undo->ok);
    EXPECT_NE(undo->json.find("boom"), std::string::npos);
    EXPECT_EQ(call(d, "undo_state")->json, "\"database: locked\"");
    // The developer tools refuse with the Unsupported message.
    Dispatcher standard(app, standard_commands());
    EXPECT_EQ(call(standard, "data_folder_path")->json, "\"This kind of file isn't supported yet.\"");
    EXPECT_EQ(call(standard, "reset_library")->json, "\"This kind of file isn't supported yet.\"");
}

// Checks two promises: a synchronous row has answered by the time dispatch returns, and
// asynchronous rows may overlap, so a slow one does not hold up a later one.
TEST_F(Fixture, SyncRowsAnswerBeforeDispatchReturnsAsyncRowsOnOtherThreads) {
    manage_all();
    auto table = std::make_shared<CommandTable>();
    // Shared with the handlers and replies, which may still be returning on
    // the runtime's threads after the test has seen both replies.
    struct Replies {
        // Guards order, and is the mutex that cv waits with.
        std::mutex mu;
        std::condition_variable cv;
        std::vector<std::string> order;  // in the order they arrived
        std::promise<void> both;
    };
    auto replies = std::make_shared<Replies>();
    // Taken before any call is dispatched, so the reply threads touch the promise and this thread
    // just its future.
    auto both = replies->both.get_future();
    table->handle("undo_state", [](Invocation&) { return Reply::null(); });
    // undo answers only after redo's answer has arrived: the replies come in
    // the opposite order of the calls.
    table->handle("undo", [replies](Invocation&) {
        // Waiting releases the lock, which lets the reply to redo add itself to the list. undo and
        // redo have to run at the same time: if redo were queued behind undo, undo would wait out
        // its ten seconds and the order would come out wrong.
        std::unique_lock lock(replies->mu);
        replies->cv.wait_for(lock, std::chrono::seconds(10), [&] { return !replies->order.empty(); });
        return Reply::value("\"undo\"");
    });
    table->handle("redo", [](Invocation&) { return Reply::value("\"redo\""); });
    Dispatcher d(app, table);

    // Plain locals captured by reference are enough here, because the reply is expected on this
    // thread before dispatch returns.
    bool answered = false;
    std::thread::id where;
    EXPECT_TRUE(d.dispatch(Call{"undo_state", "{}"}, [&](Reply) {
        answered = true;
        where = std::this_thread::get_id();
    }));
    EXPECT_TRUE(answered);
    EXPECT_EQ(where, std::this_thread::get_id());

    auto record = [replies](Reply r) {
        std::lock_guard lock(replies->mu);
        replies->order.push_back(r.json);
        replies->cv.notify_all();
        // True exactly once, when the second reply is added under the lock; setting the promise a
        // second time would throw.
        if (replies->order.size() == 2) replies->both.set_value();
    };
    EXPECT_TRUE(d.dispatch(Call{"undo", "{}"}, record));
    EXPECT_TRUE(d.dispatch(Call{"redo", "{}"}, record));
    ASSERT_EQ(both.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Gives access to the list while a reply thread may still be leaving record(), which holds the
    // same lock when it fulfils the promise.
    std::lock_guard lock(replies->mu);
    EXPECT_EQ(replies->order, (std::vector<std::string>{"\"redo\"", "\"undo\""}));
}

TEST_F(Fixture, ViewerWindowIsMadeOnTheMainThread) {
    Dispatcher d(app, standard_commands());
    // Uses a Waiter directly because call() would block this thread, and this thread plays the
    // host's main thread: it has to keep running posted tasks or the window is never made.
    Waiter w;
    ASSERT_TRUE(d.dispatch(Call{"open_viewer_window", "{}"}, w.fn()));
    // The worker waits until the host's main thread has run the window task.
    for (int i = 0; i < 200 && w.future.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i)
        shell.run_posted();
    EXPECT_EQ(w.get().json, "null");
    EXPECT_EQ(shell.windows, (std::vector<std::string>{"viewer"}));

    // Quitting notes it in the screen-saver log of the data folder.
    char tmpl[] = "/tmp/vexlo-quit-XXXXXX";
    const std::filesystem::path home = ::mkdtemp(tmpl);
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied into a string, since the pointer from getenv may become invalid once setenv changes
    // the variable. The old value is restored below so later tests see the same environment.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    EXPECT_EQ(call(d, "quit_app")->json, "null");
    if (saved)
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    // The shell records the exit code instead of ending the process, so the test can go on to read
    // the log.
    EXPECT_EQ(shell.exits, (std::vector<int>{0}));
    std::ifstream log(home / "app.vexlo.desktop" / "slideshow" / "screen-saver.log");
    // Reads the whole file. The extra parentheses keep this from being taken as a function
    // declaration; the check after it looks at the end alone, since the text before " quit" is not
    // fixed.
    const std::string line((std::istreambuf_iterator<char>(log)), {});
    EXPECT_TRUE(line.ends_with(" quit\n")) << line;
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace vexlo::app

namespace vexlo::app {
namespace {

// Runs the real handlers through the table. This block reopens the same unnamed namespace, which
// is how Fixture is visible here.
TEST_F(Fixture, ApplicationCommandsThroughTheTable) {
    auto table = std::make_shared<CommandTable>();
    register_app_commands(*table);
    Dispatcher d(app, table);
    auto state = testing::test_state();
    // activity_snapshot reads from this object, so it is set before the state is managed and the
    // first call is made.
    state->activity = std::make_shared<core::Activity>(std::make_shared<core::SystemClock>());
    app.managed().manage(state);
    auto snapshot = json::parse(call(d, "activity_snapshot")->json);
    EXPECT_TRUE(snapshot["tasks"].empty());
    EXPECT_TRUE(snapshot.contains("now_ms"));
    ::testing::internal::CaptureStderr();
    // 9 fits a u8 and is therefore accepted, then brought down to the highest level, 4. 256 below
    // does not fit and is refused while the arguments are read, so the level stays at 4. Standard
    // error is captured around the call to keep its output out of the test log.
    EXPECT_EQ(call(d, "set_effort", R"({"level":9})")->json, "null");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(call(d, "get_effort")->json, "4");
    EXPECT_FALSE(call(d, "set_effort", R"({"level":256})")->ok);
    EXPECT_EQ(call(d, "get_effort")->json, "4");
    EXPECT_EQ(call(d, "perf_reset")->json, "null");
    EXPECT_TRUE(json::parse(call(d, "perf_report")->json).is_object());
    // Puts the process-wide level back to 2, the value that StateNotManagedUntilSetUpRegistersIt
    // expects to read.
    core::effort::set_level(2);
}

}  // namespace
}  // namespace vexlo::app
