/*
 * Checks that files are opened only when they lie below a given root and no symbolic link stands
 * on the way, and that things other than regular files or real folders are refused. The fixture
 * builds a real tree for each test, with a library, a neighbouring folder and links from one to
 * the other. Files in the library start with "inside" and those next door with "OUTSIDE", so the
 * bytes read show which side was reached. Refusals are compared by the text of the expected errno.
 */
#include "vexlo/core/open_beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using vexlo::core::VexloError;

namespace {

// The library and the outside folder share one temporary parent, so "../outside" from the library
// names something that really exists. A refusal is then due to the rule and not to a missing file.
struct Tree : ::testing::Test {
    fs::path top, lib, outside;

    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/vexlo-beneath-XXXXXX";
        top = ::mkdtemp(tmpl);
        lib = top / "lib";
        outside = top / "outside";
        fs::create_directories(lib / "sub");
        fs::create_directories(lib / "deep" / "real");
        fs::create_directories(outside / "inner");
        std::ofstream(lib / "a.jpg") << "inside";
        std::ofstream(lib / "sub" / "b.jpg") << "inside b";
        std::ofstream(outside / "b.jpg") << "OUTSIDE";
        std::ofstream(outside / "inner" / "c.jpg") << "OUTSIDE";
        // A folder swapped for a link after the scan, one deeper, and a file link.
        fs::create_directory_symlink(outside, lib / "swapped");
        fs::create_directory_symlink(outside, lib / "deep" / "link");
        fs::create_symlink(outside / "b.jpg", lib / "file_link.jpg");
        fs::create_directory_symlink(lib, top / "lib_link");
        ::mkfifo((lib / "pipe.jpg").c_str(), 0600);
    }
    // remove_all deletes links themselves and does not follow them, so the links between the
    // folders cause no trouble here.
    void TearDown() override { fs::remove_all(top); }
};

std::string text_of(int err) { return VexloError::from_errno(err).text(); }

std::string read_fd(int fd) {
    std::string out;
    char buf[256];
    // The loop ends at the end of the file and also on a read error, so a failed read shows up as
    // text that is too short.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    return out;
}

TEST_F(Tree, OpensOnlyWhatLiesBelowTheRootWithoutALinkOnTheWay) {
    struct Case {
        std::string relative;
        int err;  // 0: opens, and reads "inside…"
    };
    // A ".." is fine as long as the path stays below the root, as in sub/../a.jpg. Climbing above
    // the root gives EXDEV and a link on the way gives ELOOP, whether the link is a folder in the
    // middle or the file at the end.
    const Case cases[] = {
        {"a.jpg", 0},
        {"sub/b.jpg", 0},
        {"sub//./b.jpg", 0},
        {"sub/../a.jpg", 0},
        {"swapped/b.jpg", ELOOP},
        {"deep/link/inner/c.jpg", ELOOP},
        {"file_link.jpg", ELOOP},
        {"../outside/b.jpg", EXDEV},
        {"sub/../../outside/b.jpg", EXDEV},
        {"absent.jpg", ENOENT},
        {"a.jpg/x", ENOTDIR},
    };
    // O_PATH gives a handle that serves only as a starting point for lookups. The walk needs it
    // because it takes an open root, while the call by path takes the root's name.
    vexlo::core::UniqueFd root(::open(lib.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root);
    for (const auto& c : cases) {
        // The strings are joined by hand so that forms such as "sub//./b.jpg" arrive exactly as
        // the table spells them.
        auto by_path = vexlo::core::open_beneath(lib.string(), lib.string() + "/" + c.relative, O_RDONLY);
        auto by_walk = vexlo::core::detail::open_beneath_by_walk(root.get(), c.relative, O_RDONLY);
        // Both ways of opening must agree on each row. Pointers are used so that the results,
        // which own descriptors, stay where they are.
        for (auto* got : {&by_path, &by_walk}) {
            const char* how = got == &by_path ? "openat2" : "walk";
            if (c.err == 0) {
                ASSERT_TRUE(*got) << c.relative << " (" << how << "): " << got->error().text();
                EXPECT_TRUE(read_fd((*got)->get()).starts_with("inside")) << c.relative << " (" << how << ")";
            } else {
                ASSERT_FALSE(*got) << c.relative << " (" << how << ") opened";
                EXPECT_EQ(got->error().text(), text_of(c.err)) << c.relative << " (" << how << ")";
            }
        }
    }
}

TEST_F(Tree, TheRootItselfIsFollowedAndAPathOutsideItIsRefused) {
    auto through_link =
        vexlo::core::open_regular_beneath((top / "lib_link").string(), (top / "lib_link/sub/b.jpg").string());
    ASSERT_TRUE(through_link) << through_link.error().text();
    // "inside b" is 8 bytes long, so the size shows that the right file was reached through the
    // linked root.
    EXPECT_EQ(through_link->size, 8u);
    // The second pair has a path that begins with the root's text but goes on with "x/a.jpg", so
    // it lies in a sibling folder. A bare prefix comparison would let it in. The third path is
    // relative and does not name the root at all.
    for (const auto& [root, path] :
         {std::pair{lib.string(), (outside / "b.jpg").string()}, std::pair{lib.string(), lib.string() + "x/a.jpg"},
          std::pair{lib.string(), std::string("a.jpg")}}) {
        auto refused = vexlo::core::open_beneath(root, path, O_RDONLY);
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error().text(), text_of(EXDEV)) << path;
    }
}

TEST_F(Tree, TheParentOfAFileIsOpenedBeneathTheRootToo) {
    auto parent = vexlo::core::open_parent_beneath(lib.string(), (lib / "sub" / "b.jpg").string());
    ASSERT_TRUE(parent) << parent.error().text();
    struct stat st {};
    // The returned folder can be used as the base for calls that take a descriptor and a plain
    // file name.
    EXPECT_EQ(::fstatat(parent->get(), "b.jpg", &st, AT_SYMLINK_NOFOLLOW), 0);
    // For a file directly in the root, the parent to open is the root itself.
    auto at_root = vexlo::core::open_parent_beneath(lib.string(), (lib / "a.jpg").string());
    ASSERT_TRUE(at_root);
    auto swapped = vexlo::core::open_parent_beneath(lib.string(), (lib / "swapped" / "b.jpg").string());
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().text(), text_of(ELOOP));
    // The root's own parent lies outside, so asking for it must fail.
    EXPECT_FALSE(vexlo::core::open_parent_beneath(lib.string(), lib.string()));
}

// A pipe or a device where a file is expected is refused at once, never waited on.
TEST_F(Tree, OnlyRegularFilesAndRealFoldersAreTakenAndAPipeNeverBlocks) {
    // Opening a pipe for reading normally waits for a writer, and none ever comes here. The time
    // taken is checked after all the refusals.
    const auto started = std::chrono::steady_clock::now();
    struct Case {
        std::string path;
        bool file_ok, folder_ok;
    };
    const Case cases[] = {
        {(lib / "a.jpg").string(), true, false},
        {(lib / "pipe.jpg").string(), false, false},
        {"/dev/zero", false, false},
        {(lib / "sub").string(), false, true},
        {(lib / "absent").string(), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bool(vexlo::core::open_regular(c.path)), c.file_ok) << c.path;
        EXPECT_EQ(bool(vexlo::core::open_folder(c.path)), c.folder_ok) << c.path;
    }
    EXPECT_FALSE(vexlo::core::open_regular_beneath(lib.string(), (lib / "pipe.jpg").string()));
    // The plain call follows a link in the last place, even one that leads out of the library. The
    // nofollow call refuses the same path.
    EXPECT_TRUE(vexlo::core::open_regular((lib / "file_link.jpg").string()));
    EXPECT_FALSE(vexlo::core::open_regular_nofollow((lib / "file_link.jpg").string()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    auto file = vexlo::core::open_regular((lib / "a.jpg").string());
    ASSERT_TRUE(file);
    // Reads block again once the file is known to be one.
    EXPECT_EQ(::fcntl(file->fd.get(), F_GETFL) & O_NONBLOCK, 0);
    // Opening the file again through its descriptor's path gives a new read position at the start,
    // so the whole text is expected.
    vexlo::core::UniqueFd again(::open(vexlo::core::fd_path(file->fd.get()).c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(read_fd(again.get()), "inside");
}

}  // namespace
