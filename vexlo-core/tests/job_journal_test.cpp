/*
 * Checks the journal that keeps one record per named job from begin to end, and the sweep that
 * removes part files left by writers that were stopped. A record is written under a hidden part
 * name first, so a half-written one is not taken for a record. The sweep picks files by the start
 * and end of their names, goes down into folders and leaves links alone. The tests work in scratch
 * folders, and one counts the syncs that the journal asks for.
 */
#include "vexlo/core/job_journal.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "faulty_file_ops.hpp"
#include "scratch_folder.hpp"
#include "vexlo/core/file_ops.hpp"
#include "vexlo/core/sweep.hpp"

namespace {

namespace fs = std::filesystem;
using vexlo::core::JobJournal;

using vexlo::testing::ScratchFolder;

TEST(JobJournal, ARecordStaysFromItsBeginToItsEndAndIsSyncedBothWays) {
    ScratchFolder dir("journal");
    const JobJournal journal(dir.path / "jobs");
    EXPECT_TRUE(journal.records().empty()) << "no folder yet";
    vexlo::testing::FaultyFileOps count;
    // From here to the end of the test, file operations go through the counting object, which is
    // how the syncs are seen.
    vexlo::core::ScopedFileOps in_force(count);
    ASSERT_TRUE(journal.begin("export", R"({"pid":1})"));
    ASSERT_TRUE(journal.begin("keep", "first"));
    // Beginning a name again replaces its record: three calls leave two records, and "keep" holds
    // "second".
    ASSERT_TRUE(journal.begin("keep", "second"));
    const auto records = journal.records();
    // Stops the test here on a wrong count, since the next lines index into the list.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "export");
    EXPECT_EQ(records[0].text, R"({"pid":1})");
    EXPECT_EQ(records[1].text, "second");
    const int synced = count.fsyncs;
    ASSERT_TRUE(journal.end("keep"));
    // Removing a record has to be synced as well, or a finished job could seem unfinished after a
    // power cut.
    EXPECT_GT(count.fsyncs, synced);
    ASSERT_TRUE(journal.end("keep")) << "a record that is not there is no failure";
    ASSERT_EQ(journal.records().size(), 1u);
    // Names that are empty, start with a dot, or hold a slash or a space are refused, so a name
    // cannot lead out of the journal folder or look like a hidden part file.
    for (const char* name : {"", "../x", "a b", "a/b", ".x"}) EXPECT_FALSE(journal.begin(name, "x")) << name;
}

TEST(JobJournal, ARecordKilledWhileWrittenIsNoRecordAndItsPartIsKnown) {
    ScratchFolder dir("journal");
    const JobJournal journal(dir.path);
    std::ofstream(dir.path / ".export.json.4242.part") << "half";
    EXPECT_TRUE(journal.records().empty());
    EXPECT_TRUE(JobJournal::is_part(".export.json.4242.part"));
    EXPECT_FALSE(JobJournal::is_part("export.json"));
    // Part files of the copy job have another name form and do not belong to the journal.
    EXPECT_FALSE(JobJournal::is_part(".vexlo-copy-1-keep-0.part"));
}

TEST(Sweep, OnlyRegularFilesOfTheWritersNameFormGoAndNoLinkIsFollowed) {
    ScratchFolder dir("journal"), outside("outside");
    fs::create_directories(dir.path / "2024" / "2024-05-01");
    // The temporary stream is closed at the end of the statement, so the file is on disk before
    // the sweep looks for it.
    const auto put = [](const fs::path& p) { std::ofstream(p) << "x"; };
    put(dir.path / ".vexlo-copy-77-keep-0.part");
    put(dir.path / "2024" / "2024-05-01" / ".vexlo-copy-77-keep-12.part");
    put(dir.path / ".vexlo-copy-78-keep-0.part");  // another run's
    put(dir.path / ".vexlo-copy-77-keep-0.jpg");   // not a part file
    put(dir.path / "IMG_0001.jpg");
    fs::create_directory(dir.path / ".vexlo-copy-77-keep-9.part");  // a folder of that name
    put(outside.path / ".vexlo-copy-77-keep-5.part");
    // The folder behind this link holds a file whose name matches, so following the link would
    // delete something outside the swept tree.
    fs::create_directory_symlink(outside.path, dir.path / "linked");
    fs::create_symlink(outside.path / ".vexlo-copy-77-keep-5.part", dir.path / ".vexlo-copy-77-keep-6.part");

    // Of everything put there, two entries fit: the regular files numbered 0 and 12, one at the
    // top and one two folders down.
    EXPECT_EQ(vexlo::core::sweep_files(dir.path, vexlo::core::part_files_of(".vexlo-copy-77-keep-")), 2u);
    EXPECT_FALSE(fs::exists(dir.path / ".vexlo-copy-77-keep-0.part"));
    EXPECT_FALSE(fs::exists(dir.path / "2024" / "2024-05-01" / ".vexlo-copy-77-keep-12.part"));
    for (const char* kept :
         {".vexlo-copy-78-keep-0.part", ".vexlo-copy-77-keep-0.jpg", "IMG_0001.jpg", ".vexlo-copy-77-keep-9.part"})
        EXPECT_TRUE(fs::exists(dir.path / kept)) << kept;
    // Asks about the link itself; fs::exists would follow it and answer for its target.
    EXPECT_TRUE(fs::is_symlink(dir.path / ".vexlo-copy-77-keep-6.part"));
    EXPECT_TRUE(fs::exists(outside.path / ".vexlo-copy-77-keep-5.part"));
    // A writer at work keeps its file fresh: only older files go when asked.
    put(dir.path / ".vexlo-copy-77-keep-1.part");
    // The cutoff is a minute ago, so the file written just above is too new to go, although its
    // name fits.
    EXPECT_EQ(
        vexlo::core::sweep_files(dir.path, vexlo::core::part_files_of(".vexlo-copy-77-"), std::time(nullptr) - 60), 0u);
    // A folder that does not exist counts as nothing removed, not as a failure.
    EXPECT_EQ(vexlo::core::sweep_files(dir.path / "gone", vexlo::core::part_files_of(".vexlo-copy-")), 0u);
}

}  // namespace
