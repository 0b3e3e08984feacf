/*
 * Runs the folder walk over real trees on disk and checks its order, which folders it enters and
 * how it reports trouble. A walk is pulled one item at a time through next(), which gives an
 * entry, an error or, at the end, nothing. collect() drains it into short strings, so a test can
 * compare a whole walk with one list. Errors are items in that sequence, so their place among the
 * entries is checked too.
 */
#include "vexlo/index/scan/walker.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "scan_fixtures.hpp"

namespace vexlo::index::walk {
namespace {

using testing::TempTree;
namespace fs = std::filesystem;

// Every item of a walk as "rel" for entries (with "/" after folders, "@" after
// links) and "!" for errors.
std::vector<std::string> collect(Walk& w, const fs::path& root) {
    std::vector<std::string> out;
    // There are two levels here: an empty optional ends the walk, while an item holding an error
    // is noted and the loop goes on.
    while (auto item = w.next()) {
        if (!*item) {
            out.push_back("!");
            continue;
        }
        // Works on the text of the paths alone, so a link keeps its own name instead of being
        // resolved to its target.
        std::string rel = fs::path((*item)->path).lexically_relative(root).string();
        if ((*item)->is_folder()) rel += "/";
        if (((*item)->mode & kTypeMask) == kLink) rel += "@";
        out.push_back(rel);
    }
    return out;
}

std::vector<std::string> walk_sorted(const fs::path& root, Walk::Skip skip = {}) {
    Walk w(root, true, std::move(skip));
    return collect(w, root);
}

TEST(IsAppLibrary, Cases) {
    struct Case {
        const char* path;
        bool expected;
    };
    // Suffixes match in any case and with a slash after them, but need a name in front. The
    // folders under Movies have to match exactly, case included.
    const Case cases[] = {
        {"/x/Photos Library.photoslibrary", true},
        {"/x/PHOTOS.PhotosLibrary", true},
        {"/x/Old.migratedphotolibrary", true},
        {"/x/iPhoto.photolibrary/", true},
        {"/x/Shows.tvlibrary", true},
        {"/x/Tunes.musiclibrary", true},
        {"/x/a.photoslibraryx", false},
        {"/x/.photoslibrary", false},
        {"/x/Movies/TV", true},
        {"/x/Movies/Music.localized", true},
        {"/x/Movies/TV.localized", true},
        {"/x/Movies/tv", false},
        {"/x/movies/TV", false},
        {"/x/Films/TV", false},
        {"/x/Pictures", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_app_library(c.path), c.expected) << c.path;
}

TEST(Walk, ApplicationLibraryRootYieldsNothing) {
    TempTree t;
    // A library given as the root yields not even its own entry, whereas one met further down is
    // listed.
    for (const char* name : {"Photos Library.photoslibrary", "PHOTOS.PhotosLibrary"}) {
        t.file(fs::path(name) / "originals/a.jpg");
        EXPECT_TRUE(walk_sorted(t.root() / name).empty()) << name;
    }
}

TEST(Walk, DepthFirstPreOrderSortedByteOrder) {
    TempTree t;
    t.file("b.jpg");
    t.file("a.jpg");
    t.file("B.jpg");
    t.file("sub/z.jpg");
    t.file("sub/deeper/y.jpg");
    t.file("sub/.hidden.jpg");
    t.file("aa/x.mov");
    // Capitals sort before small letters, and "." before letters, so "B.jpg" leads and
    // ".hidden.jpg" comes first in its folder. Each folder is followed by its contents before its
    // next sibling.
    const std::vector<std::string> expected = {
        "B.jpg", "a.jpg",           "aa/",         "aa/x.mov",         "b.jpg",
        "sub/",  "sub/.hidden.jpg", "sub/deeper/", "sub/deeper/y.jpg", "sub/z.jpg"};
    EXPECT_EQ(walk_sorted(t.root()), expected);
}

TEST(Walk, OtherApplicationsLibrariesAreListedButNotEntered) {
    TempTree t;
    // TV and tv have to be two folders, which needs a file system that tells case apart.
    t.file("Movies/TV/show.mp4");
    t.file("Movies/tv/clip.mp4");
    t.file("Lib.photoslibrary/originals/a.jpg");
    const std::vector<std::string> expected = {"Lib.photoslibrary/", "Movies/", "Movies/TV/", "Movies/tv/",
                                               "Movies/tv/clip.mp4"};
    EXPECT_EQ(walk_sorted(t.root()), expected);
}

TEST(Walk, LinksAreReturnedOnceAndNeverEntered) {
    TempTree t;
    t.file("target/in.jpg");
    fs::create_directory_symlink(t.root() / "target", t.root() / "link");
    fs::create_symlink(t.root() / "target/in.jpg", t.root() / "photo.jpg");
    // A link to a folder carries no "/", and in.jpg appears once, under its real folder.
    const std::vector<std::string> expected = {"link@", "photo.jpg@", "target/", "target/in.jpg"};
    EXPECT_EQ(walk_sorted(t.root()), expected);
}

TEST(Walk, SkipRuleAndDepthLimit) {
    TempTree t;
    t.file("one/two/three/deep.jpg");
    t.file("one/two/mid.jpg");
    t.file("skipme/x.jpg");
    {
        // The rule stops the walk from entering the folder; "skipme/" itself is still listed.
        Walk w(t.root(), true, [](const fs::path& p) { return p.filename() == "skipme"; });
        // "one/two/three/" lies at depth 3 and is given, while deep.jpg would be at depth 4 and is
        // not.
        w.max_depth = 3;
        const std::vector<std::string> expected = {"one/", "one/two/", "one/two/mid.jpg", "one/two/three/", "skipme/"};
        EXPECT_EQ(collect(w, t.root()), expected);
    }
    {
        Walk w(t.root(), false);
        // Four folders and three files make 7. Without sorting the order is not fixed, so just the
        // number is compared.
        EXPECT_EQ(collect(w, t.root()).size(), 7u);
    }
}

TEST(Walk, MissingRootGivesOneErrorThenEnd) {
    TempTree t;
    Walk w(t.root() / "nope", true);
    auto first = w.next();
    ASSERT_TRUE(first.has_value());
    ASSERT_FALSE(first->has_value());
    EXPECT_EQ(first->error().kind(), core::VexloError::Kind::Io);
    EXPECT_NE(first->error().text().find("nope"), std::string::npos);
    EXPECT_FALSE(w.next().has_value());
}

TEST(Walk, UnreadableFolderGivesOneErrorAndSiblingsGoOn) {
    TempTree t;
    t.file("a/1.jpg");
    t.file("locked/secret.jpg");
    t.file("z/2.jpg");
    ::chmod((t.root() / "locked").c_str(), 0);
    const fs::path root = t.root();
    // Root can read a folder whatever its mode, so the walk has to run as an ordinary user for the
    // lock to count.
    const auto out = testing::run_unprivileged(root, [&] {
        std::string joined;
        for (const auto& s : walk_sorted(root)) joined += s + "|";
        return joined;
    });
    if (!out) GTEST_SKIP() << "no unprivileged user to run as";
    // The folder itself is listed first, and the error stands where its contents would have been.
    EXPECT_EQ(*out, "a/|a/1.jpg|locked/|!|z/|z/2.jpg|");
}

}  // namespace
}  // namespace vexlo::index::walk
