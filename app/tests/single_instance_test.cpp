// The library lock and the session-bus id of a library.
#include "temp_folder.hpp"
#include "vexlo/app/shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace vexlo::app::instance {
namespace {

namespace fs = std::filesystem;

struct TempDir : ::vexlo::testing::TempFolder {
    TempDir() : TempFolder("vexlo-instance") {}
};

// A library in the usual folder gets the plain id; a library elsewhere gets a suffix of 16 hex
// digits drawn from its path, so /tmp/try and /tmp/try2 differ.
TEST(SingleInstance, EachLibraryHasItsOwnBusId) {
    const fs::path usual = "/home/me/.local/share/app.vexlo.desktop";
    EXPECT_EQ(application_id(usual, usual), "app.vexlo.desktop");
    // The extra "./" names the same folder, so the id must not depend on how the path is spelled.
    EXPECT_EQ(application_id("/home/me/.local/share/./app.vexlo.desktop", usual), "app.vexlo.desktop");
    const std::string other = application_id("/tmp/try/app.vexlo.desktop", usual);
    EXPECT_TRUE(std::regex_match(other, std::regex(R"(app\.vexlo\.desktop\.library_[0-9a-f]{16})"))) << other;
    EXPECT_EQ(application_id("/tmp/try/app.vexlo.desktop", std::nullopt), other);
    EXPECT_NE(application_id("/tmp/try2/app.vexlo.desktop", usual), other);
}

TEST(SingleInstance, OneHolderOfALibraryAtATimeUntilItEnds) {
    TempDir t;
    const fs::path data = t.path / "share" / "app.vexlo.desktop";
    {
        // The outer result tells whether locking could be tried at all; the inner optional is
        // empty when another holder has the library.
        auto first = LibraryLock::take(data);
        ASSERT_TRUE(first && *first) << "a missing data folder is made";
        struct stat st {};
        ASSERT_EQ(::stat(data.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        auto second = LibraryLock::take(data);
        ASSERT_TRUE(second);
        EXPECT_FALSE(*second) << "held by the first";
    }
    EXPECT_TRUE(LibraryLock::take(data).value_or(std::nullopt)) << "let go with the first";

    // A holder killed mid-run leaves the library free.
    int ready[2];
    // The child reports through the pipe once it has tried the lock, so the parent cannot get
    // ahead of it and take the library first.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = LibraryLock::take(data);
        const char byte = held && *held ? 'y' : 'n';
        // _exit ends the child without running the rest of the test or the destructors it shares
        // with the parent.
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    EXPECT_FALSE(LibraryLock::take(data).value_or(std::nullopt));
    ::kill(child, SIGKILL);
    // Waiting until the child has really ended matters, because kill only sends the signal and the
    // lock may still be held when it returns.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(LibraryLock::take(data).value_or(std::nullopt));
    ::close(ready[0]);
    ::close(ready[1]);

    // A data folder that is a file cannot be locked.
    std::ofstream(t.path / "file") << "x";
    // Here the outer result itself fails, unlike the held case above, where it succeeds around an
    // empty optional.
    EXPECT_FALSE(LibraryLock::take(t.path / "file"));
}

}  // namespace
}  // namespace vexlo::app::instance
