// A real application set up in a temporary data folder, with its real library
// file and the real dispatcher, for the library command tests. Photos are
// seeded through the library handle; commands are called by name with JSON.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_shell.hpp"
#include "test_writer.hpp"
#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/shell/dispatcher.hpp"
#include "vexlo/app/shell/setup.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/sqlite.hpp"
#include "vexlo/index/duplicates/duplicate_service.hpp"

namespace vexlo::app::testing {

struct Answer {
    bool ok = false;
    nlohmann::json value;
    std::string text;  // the raw reply JSON
};

class LibraryCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vexlo-libcmd-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(tmpl.data()));
        home_ = tmpl;
        const char* old = std::getenv("XDG_DATA_HOME");
        if (old) old_xdg_ = old;
        ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
        app_.emplace(shell_, app_options(), 2);
        auto set = run_setup(*app_);
        ASSERT_TRUE(set) << set.error().log_form();
        // The duplicate finder would redo the flags that tests set by hand;
        // the tests of duplicates switch it on.
        if (auto state = app_->managed().get<AppState>(); state && state->dupes) state->dupes->set_enabled(false);
        dispatcher_.emplace(*app_, standard_commands());
        app_->events().subscribe([this](const std::string& name, const std::string& payload) {
            std::lock_guard lock(events_mu_);
            events_.push_back({name, nlohmann::json::parse(payload)});
        });
        folder_ = *index::FolderStore(db()).add_folder("/photos");
    }

    // What the application is started with; a test may put fakes in.
    virtual AppOptions app_options() { return offline_options(); }

    void TearDown() override {
        dispatcher_.reset();
        app_.reset();
        if (old_xdg_)
            ::setenv("XDG_DATA_HOME", old_xdg_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    index::Db& db() { return app_->managed().get<AppState>()->db; }

    // Rows a test makes by hand stay as made: the running pipeline would
    // otherwise hash their files, flag the copies and mark the unreadable
    // ones whenever its idle round comes.
    void hold_analysis() { ok("analysis_set_paused", {{"paused", true}}); }

    // A folder of the data home with that many small JPEG files, "0.jpg" on.
    std::filesystem::path folder_with(const std::string& name, int jpegs) {
        const std::filesystem::path dir = home_ / name;
        std::filesystem::create_directories(dir);
        image::Picture pic{16, 12, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(16 * 12 * 3, 120)};
        auto bytes = image::jpeg::encode(pic, 80);
        for (int i = 0; i < jpegs; ++i)
            std::ofstream(dir / (std::to_string(i) + ".jpg"), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
        return dir;
    }

    // Calls a command through the dispatcher and waits for its one reply.
    Answer call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        return call_text(name, args.dump());
    }
    // `window`: the label of the window the call comes from.
    Answer call_text(const std::string& name, const std::string& payload, const std::string& window = "main") {
        auto done = std::make_shared<std::promise<Reply>>();
        auto reply = done->get_future();
        Call c{name, payload};
        c.window = window;
        const bool known = dispatcher_->dispatch(std::move(c), [done](Reply r) { done->set_value(std::move(r)); });
        EXPECT_TRUE(known) << name;
        if (!known) return {};
        Reply r = reply.get();
        Answer a{r.ok, nlohmann::json::parse(r.json), r.json};
        return a;
    }
    // A successful call's value; a failure fails the test.
    nlohmann::json ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        Answer a = call(name, args);
        EXPECT_TRUE(a.ok) << name << " " << args.dump() << " -> " << a.text;
        return a.value;
    }
    // A failed call's error text.
    std::string error(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        Answer a = call(name, args);
        EXPECT_FALSE(a.ok) << name << " " << args.dump() << " -> " << a.text;
        return a.value.is_string() ? a.value.get<std::string>() : a.text;
    }

    // A call that the shell refuses before the handler runs: its argument
    // error names the key and the command.
    struct ArgCase {
        const char* command;
        nlohmann::json args;
        const char* key;
    };
    void expect_argument_errors(const std::vector<ArgCase>& cases) {
        for (const auto& c : cases) {
            const std::string text = error(c.command, c.args);
            EXPECT_NE(text.find(std::string("`") + c.key + "`"), std::string::npos) << c.command << ": " << text;
            EXPECT_NE(text.find(std::string("`") + c.command + "`"), std::string::npos) << text;
        }
    }

    std::int64_t photo(const std::string& name, std::optional<std::int64_t> taken,
                       core::MediaKind kind = core::MediaKind::Photo, std::optional<double> lat = std::nullopt,
                       std::optional<double> lon = std::nullopt, std::optional<std::int64_t> folder = std::nullopt) {
        core::PhotoMeta m;
        m.taken_at = taken;
        m.kind = kind;
        m.gps_lat = lat;
        m.gps_lon = lon;
        auto id = index::PhotoStore(db()).upsert_photo(folder.value_or(folder_), "/photos/" + name, 100,
                                                       1'600'000'000'000, m);
        EXPECT_TRUE(id) << (id ? "" : id.error().log_form());
        return id ? *id : 0;
    }
    void exec(const std::string& sql) {
        auto c = test_writer(db());
        auto st = c->exec(sql);
        ASSERT_TRUE(st) << st.error().log_form() << "\n" << sql;
    }
    std::int64_t scalar(const std::string& sql) {
        auto c = test_writer(db());
        auto v = c->query_int64(sql);
        return v && *v ? **v : -999999;
    }

    struct Event {
        std::string name;
        nlohmann::json payload;
    };
    std::vector<Event> events(const std::string& name) {
        std::lock_guard lock(events_mu_);
        std::vector<Event> out;
        for (const auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }

    static std::vector<std::int64_t> ids_of(const nlohmann::json& photos) {
        std::vector<std::int64_t> out;
        for (const auto& p : photos) out.push_back(p.at("id").get<std::int64_t>());
        return out;
    }

    std::filesystem::path home_;
    std::optional<std::string> old_xdg_;
    TestShell shell_;
    std::optional<App> app_;
    std::optional<Dispatcher> dispatcher_;
    std::int64_t folder_ = 0;
    std::mutex events_mu_;
    std::vector<Event> events_;
};

}  // namespace vexlo::app::testing
