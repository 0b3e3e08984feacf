// The work journal across real process deaths: a child process records work
// and dies without ending it; the parent opens the journal as the next start.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "vexlo/core/work_journal.hpp"

namespace vexlo::core {
namespace {

namespace fs = std::filesystem;

struct WorkJournalTest : ::testing::Test {
    fs::path dir;
    fs::path file;
    void SetUp() override {
        char tmpl[] = "/tmp/vexlo-journal-XXXXXX";
        dir = ::mkdtemp(tmpl);
        file = dir / "work.journal";
    }
    void TearDown() override { fs::remove_all(dir); }

    // The records left in the file, as the next open reads them.
    std::vector<std::string> left() {
        auto j = WorkJournal::open(file);
        EXPECT_TRUE(j);
        std::vector<std::string> out;
        if (j)
            for (const auto& l : (*j)->leftovers()) out.push_back(l.record);
        return out;
    }

    // Runs `work` in a child process that then dies on the spot, as a crash does.
    void die_after(const std::function<void(WorkJournal&, std::vector<WorkJournal::Entry>&)>& work) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto journal = WorkJournal::open(file);
            if (!journal) ::_exit(3);
            std::vector<WorkJournal::Entry> open;
            work(**journal, open);
            ::_exit(0);  // no destructor runs: what was open stays recorded
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
};

TEST_F(WorkJournalTest, WorkUnderWayWhenTheProcessDiesIsLeftOverUntilSettled) {
    die_after([](WorkJournal& j, std::vector<WorkJournal::Entry>& open) {
        open.push_back(j.begin("first"));
        j.begin("ended at once");  // the entry goes at the end of the statement
        auto ended = j.begin("ended by hand");
        ended.end();
        open.push_back(j.begin(std::string(WorkJournal::kMaxRecord, 'x')));
    });
    // Opened and closed without settling: a stop before the owner dealt with them finds them again.
    EXPECT_EQ(left(), (std::vector<std::string>{"first", std::string(WorkJournal::kMaxRecord, 'x')}));
    auto j = WorkJournal::open(file);
    ASSERT_TRUE(j);
    ASSERT_EQ((*j)->leftovers().size(), 2u);
    // New work meanwhile takes other slots.
    auto during = (*j)->begin("during");
    ASSERT_TRUE((*j)->settle());
    EXPECT_TRUE((*j)->leftovers().empty());
    during.end();
    j->reset();
    auto again = WorkJournal::open(file);
    ASSERT_TRUE(again);
    EXPECT_TRUE((*again)->leftovers().empty());
}

TEST_F(WorkJournalTest, ManyPiecesAtOnceGrowTheFileAndAllAreFound) {
    die_after([](WorkJournal& j, std::vector<WorkJournal::Entry>& open) {
        for (int i = 0; i < 40; ++i) open.push_back(j.begin("piece " + std::to_string(i)));
    });
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) expected.push_back("piece " + std::to_string(i));
    EXPECT_EQ(left(), expected);
}

TEST_F(WorkJournalTest, ACrashFlagsTheWorkOfTheThreadThatCrashedOnly) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        auto journal = WorkJournal::open(file);
        if (!journal) ::_exit(3);
        auto beside = (*journal)->begin("beside");
        auto crashing = (*journal)->begin("crashing");
        std::thread([&] {
            // Work that ended, and work another thread still holds.
            (*journal)->begin("ended");
            static auto held = (*journal)->begin("held elsewhere");
        }).join();
        std::abort();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    auto j = WorkJournal::open(file);
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)->leftovers(),
              (std::vector<WorkJournal::Leftover>{{"beside", true}, {"crashing", true}, {"held elsewhere", false}}));
}

TEST_F(WorkJournalTest, ATornRecordIsIgnoredAndATooLongOneIsNotRecorded) {
    die_after([](WorkJournal& j, std::vector<WorkJournal::Entry>& open) {
        open.push_back(j.begin("whole"));
        open.push_back(j.begin("torn by the stop"));
    });
    {
        // The second record's last byte never reached the file.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(8192 + 16 + 15);
        f.put('?');
    }
    EXPECT_EQ(left(), std::vector<std::string>{"whole"});
    auto j = WorkJournal::open(file);
    ASSERT_TRUE(j);
    EXPECT_FALSE((*j)->begin(std::string(WorkJournal::kMaxRecord + 1, 'x')).recorded());
    EXPECT_TRUE((*j)->begin("short").recorded());
}

TEST_F(WorkJournalTest, OnlyOneOpenerAtATime) {
    auto first = WorkJournal::open(file);
    ASSERT_TRUE(first);
    EXPECT_FALSE(WorkJournal::open(file));
    first->reset();
    EXPECT_TRUE(WorkJournal::open(file));
}

}  // namespace
}  // namespace vexlo::core
