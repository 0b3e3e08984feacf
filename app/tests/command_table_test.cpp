/*
 * Checks the command declarations as plain data, then the table that binds handlers to them. The
 * first two tests read the declared rows directly: one totals them by kind and by parameter
 * source, the other looks rows up by name and compares parameters, replies and event payloads by
 * position. The last test fills a table until no handler is missing, the state in which the
 * start-up check returns. A row or parameter added, removed or moved therefore means new numbers
 * here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "vexlo/app/shell/command_defs.hpp"
#include "vexlo/app/shell/command_table.hpp"

namespace vexlo::app {
namespace {

using Source = ParamDef::Source;

// Stops at the first match, so a row adds one to a total below however many of its parameters have
// that source.
bool takes(const CommandDef& c, Source s) {
    for (const auto& p : c.params)
        if (p.source == s) return true;
    return false;
}

TEST(CommandTable, HasEveryRowWithItsKindAndHandles) {
    auto defs = command_defs();
    ASSERT_EQ(defs.size(), 231u);
    int sync = 0, async = 0, worker = 0, app = 0, window = 0, raw = 0, unmanaged = 0;
    std::set<std::string> names;
    for (const auto& c : defs) {
        names.insert(c.name);
        // Each comparison adds 0 or 1. The three kind totals, 172 + 56 + 3, make 231, so no row
        // has a kind outside these three.
        sync += c.kind == CommandKind::Sync;
        async += c.kind == CommandKind::Async;
        worker += c.kind == CommandKind::AsyncWorker;
        app += takes(c, Source::App);
        window += takes(c, Source::Window);
        raw += takes(c, Source::Raw);
        unmanaged += !c.needs_managed_state();
        for (char ch : c.name) EXPECT_TRUE((ch >= 'a' && ch <= 'z') || ch == '_') << c.name;
    }
    // The set drops repeats, so a size equal to the row count proves that no two rows share a
    // name.
    EXPECT_EQ(names.size(), 231u);
    EXPECT_EQ(sync, 172);
    EXPECT_EQ(async, 56);
    EXPECT_EQ(worker, 3);
    EXPECT_EQ(app, 35);
    EXPECT_EQ(window, 4);
    EXPECT_EQ(raw, 1);
    // photos_library_available asks the state's Photos library; the cloud-drive
    // rows reach the state's connection; open_web_link and
    // open_lock_screen_settings the state's opener; the full-screen rows keep
    // the window's frame in the state.
    EXPECT_EQ(unmanaged, 20);
}

// Hands back a reference to the row itself, so command_defs() must give rows that outlive this
// call. An unknown name throws, which fails the test at the misspelt lookup.
const CommandDef& def(std::string_view name) {
    for (const auto& c : command_defs())
        if (c.name == name) return c;
    throw std::runtime_error("no row");
}

TEST(CommandTable, ParametersKeepTheirOrderKeysAndTypes) {
    const auto& facets = def("facet_counts");
    ASSERT_EQ(facets.params.size(), 16u);
    EXPECT_EQ(facets.params[0].source, Source::State);
    EXPECT_EQ(facets.params[11].key, "tripDates");
    EXPECT_FALSE(facets.params[11].optional);
    EXPECT_EQ(facets.params[12].key, "tripWindows");
    EXPECT_EQ(facets.params[12].type.describe(), "[int, int][]");
    EXPECT_FALSE(facets.params[12].optional);
    EXPECT_TRUE(facets.params[1].optional);

    const auto& list = def("list_photos");
    std::vector<std::string> keys;
    for (const auto& p : list.params) keys.push_back(p.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"state", "offset", "limit", "order", "folderId", "kind", "bounds",
                                              "maxId", "since", "until", "search"}));
    EXPECT_EQ(list.params[3].type.describe(), "SortOrder");

    const auto& count = def("count_photos");
    // The 11 parameters of list_photos less offset, limit and order leave 8.
    EXPECT_EQ(count.params.size(), 8u);  // state and the view filter without order
    EXPECT_EQ(count.params[1].key, "folderId");

    const auto& frame = def("save_video_frame");
    ASSERT_EQ(frame.params.size(), 3u);
    EXPECT_EQ(frame.params[2].source, Source::Raw);

    const auto& poster = def("save_poster");
    EXPECT_EQ(poster.params[2].type.describe(), "u8[]");

    EXPECT_EQ(def("find_cancel").params.size(), 1u);
    EXPECT_EQ(def("find_cancel").params[0].source, Source::Job);
    EXPECT_EQ(def("set_network_rescan").params[0].source, Source::Auto);
    EXPECT_EQ(def("set_effort").params[1].type.tag, ValueType::Tag::U8);
    EXPECT_EQ(def("find_more").params[2].type.describe(), "uint");  // u64 and uint are one type

    // Replies and enums carry what the page's contract is made from.
    EXPECT_EQ(def("get_photo").reply.describe(), "Photo?");
    EXPECT_EQ(def("kind_counts").reply.describe(), "[uint, uint]");
    EXPECT_EQ(def("undo").reply.describe(), "null");
    EXPECT_EQ(list.params[5].type.tag, ValueType::Tag::Enum);
    EXPECT_EQ(list.params[5].type.words, (std::vector<std::string>{"photo", "video"}));
    EXPECT_FALSE(def("find_prepare").params.back().type.pending);
    EXPECT_EQ(def("find_prepare").params.back().type.name, "FindPlan");
    const auto events = event_defs();
    // Yields events.end() for an undeclared name, hence an ASSERT_NE before the iterator is first
    // dereferenced.
    const auto event = [&](std::string_view name) {
        return std::find_if(events.begin(), events.end(), [&](const auto& e) { return e.name == name; });
    };
    ASSERT_NE(event("find-progress"), events.end());
    EXPECT_FALSE(event("find-progress")->payload.pending);
    EXPECT_EQ(event("find-progress")->payload.name, "FindProgress");
    ASSERT_NE(event("viewer-show"), events.end());
    EXPECT_TRUE(event("viewer-show")->payload.pending);  // written by hand
    EXPECT_FALSE(list.params[6].type.pending);
}

TEST(CommandTable, ARowWithoutAHandlerStopsTheStart) {
    CommandTable table;
    EXPECT_EQ(table.missing_handlers().size(), table.defs().size());
    // Leaves exactly one row without a handler, so the list and the death message can be compared
    // with a single known name.
    for (const auto& c : table.defs())
        if (c.name != "undo_state") table.handle(c.name, [](Invocation&) { return Reply::null(); });
    EXPECT_EQ(table.missing_handlers(), (std::vector<std::string_view>{"undo_state"}));
    // One letter too many finds nothing: the lookup takes whole names, not prefixes.
    EXPECT_FALSE(table.find("undo_states"));
    // The death statement runs in a child process, so this process keeps its table and can go on
    // to add the last handler.
    EXPECT_DEATH(require_every_handler(table), "the command undo_state has no handler");
    table.handle("undo_state", [](Invocation&) { return Reply::null(); });
    EXPECT_TRUE(table.missing_handlers().empty());
    // Returning at all is the check here; the same call ended the process while one handler was
    // missing.
    require_every_handler(table);
    EXPECT_TRUE(standard_commands()->missing_handlers().empty());
}

}  // namespace
}  // namespace vexlo::app
