// The start-up sweep of temporaries that killed writes leave in the data folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "vexlo/app/shell/background.hpp"
#include "vexlo/app/shell/leftovers.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/image/files.hpp"

namespace vexlo::app {
namespace {

namespace fs = std::filesystem;

// Pins the two name forms the sweep goes by, since a name matched too loosely would cost a user's
// file.
TEST(Leftovers, NameFormsOfOurOwnWriters) {
    // The form is a non-empty stem, a dot, digits only, then ".tmp" at the very end. "y.0.tmp"
    // fits; ".5.tmp" has no stem, "a..tmp" no digits, and "a.1x.tmp" a letter among them.
    const std::pair<const char*, bool> temporaries[] = {
        {"12-1700000000000-3456.17.tmp", true},
        {"y.0.tmp", true},
        {"x.tmp", false},
        {".5.tmp", false},
        {"a.b.tmp", false},
        {"a.1x.tmp", false},
        {"a..tmp", false},
        {"a.1.tmp.jpg", false},
    };
    for (const auto& [name, ours] : temporaries) EXPECT_EQ(image::files::is_write_temporary(name), ours) << name;
    // Here two numbers joined by a hyphen stand before ".part", so "x.1.part" and "x.1-.part" each
    // lack the second one.
    const std::pair<const char*, bool> parts[] = {
        {"0123abcd.4242-7.part", true}, {"x.part", false},    {"x.1.part", false},
        {"x.1-.part", false},           {".1-2.part", false},
    };
    for (const auto& [name, ours] : parts) EXPECT_EQ(core::cloudlib::is_part_file(name), ours) << name;
}

TEST(Leftovers, TheSweepRemovesStaleTemporariesOfOurWritersOnly) {
    char tmpl[] = "/tmp/vexlo-leftovers-XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    const fs::path data = root / "app.vexlo.desktop";
    // Two hours back counts as stale for the sweep, while a file written just now does not.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    // Makes a file under the data folder and returns its path. The time is set after the temporary
    // stream has closed, as a later write would make the file fresh again.
    auto file = [&](const fs::path& rel, bool stale) {
        const fs::path p = data / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "";
        if (stale) fs::last_write_time(p, old);
        return p;
    };
    const fs::path gone[] = {
        file("thumbs/grid/12-1700000000000-3456.17.tmp", true),         file("posters/5-6-7.2.tmp", true),
        file("faces/5-6-7-0.1000-0.1000-0.2000-0.2000-96.0.tmp", true), file("tiles/3/1/2.9.tmp", true),
        file("cloud-cache/photos/0123abcd.4242-7.part", true),
    };
    const fs::path kept[] = {
        file("thumbs/grid/x.tmp", true),                      // a user's own file
        file("thumbs/grid/12-1700000000000-3456.jpg", true),  // a finished thumbnail
        file("thumbs/view/1-2-3.4.tmp", false),               // a writer may still be at it
        file("cloud-cache/photos/notes.part", true),
        file("inbox/a.1.tmp", true),                    // not a folder of these writers
        file("../elsewhere/linked/1-2-3.4.tmp", true),  // reached only through a link
    };
    // The linked folder holds a stale file with a matching name, so a sweep that followed links
    // would delete it outside the data folder.
    fs::create_directory_symlink(root / "elsewhere" / "linked", data / "thumbs" / "linked");
    // This link has a temporary's name in a swept folder and a stale target, yet the link and its
    // target must both stay.
    fs::create_symlink(root / "elsewhere" / "linked" / "1-2-3.4.tmp", data / "thumbs" / "grid" / "9-9-9.1.tmp");

    {
        // The scope matters: Background has to be destroyed before the checks, which would
        // otherwise race with the sweep.
        Background bg;
        ASSERT_TRUE(start_leftover_sweep(bg, data));
    }  // joined: the sweep is done
    for (const auto& p : gone) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::is_symlink(data / "thumbs" / "grid" / "9-9-9.1.tmp"));
    fs::remove_all(root);
}

}  // namespace
}  // namespace vexlo::app
