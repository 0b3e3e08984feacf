// The search behind the folder suggestions, over folders that stand in for
// the user's drives.
#include "temp_folder.hpp"
#include "vexlo/app/scan/folder_suggest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vexlo::app::sniff {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tests run the drive search on temporary folders and compare the events it sends, in order,
// as lines of text. sniff supplies the volume labels and gathers the lines, media fills a folder
// with countable files, and found builds the line expected for an offer. Probes run in a
// ThreadGroup that the test owns, because they may still be at work when the search has given up
// on them.
struct TempDir : ::vexlo::testing::TempFolder {
    TempDir() : TempFolder("vexlo-sniff") {}
};

// The files are told apart as media by their .jpg name; the content is a single letter.
void media(const fs::path& dir, int n) {
    fs::create_directories(dir);
    for (int i = 0; i < n; ++i) std::ofstream(dir / ("p" + std::to_string(i) + ".jpg")) << "x";
}

// Every event as one line: its name and payload.
std::vector<std::string> sniff(const std::vector<drives::DriveRoot>& roots, const SniffLimits& limits,
                               core::ThreadGroup& probes) {
    std::vector<std::string> lines;
    const VolumeLabel label = [](const std::string& root) -> std::optional<std::string> {
        const std::string name = fs::path(root).filename().string();
        // Plays a volume without a label, for which the folder's name is used with "Drive" before
        // it.
        if (name.starts_with("unnamed")) return std::nullopt;
        return name;
    };
    // The first three arguments add no other places to search: without drives the done event is
    // the only one.
    run_sniff_with(
        false, {}, std::nullopt, roots, label, limits,
        [&](const SniffEvent& e) {
            auto [name, payload] = event_of(e);
            lines.push_back(std::string(name.view()) + " " + payload);
        },
        probes);
    return lines;
}

// The path goes into the JSON as it is, so it must need no escaping.
std::string found(const fs::path& path, const std::string& name, const std::string& note) {
    return R"(suggestion-found {"path":")" + path.string() + R"(","name":")" + name +
           R"(","kind":"further","ticked":false,"note":")" + note + R"(","included_in":null})";
}

TEST(FolderSuggest, DrivesWithEnoughMediaAreOffered) {
    TempDir t;
    const fs::path usb = t.path / "USB", few = t.path / "Few", bare = t.path / "unnamed-disk";
    // The counts lie around the threshold: 49 is not offered, 50 is. The 40 files in .Trashes
    // would turn the 60 into 100 if they were counted.
    media(usb / "DCIM", 60);
    media(usb / ".Trashes", 40);  // junk: not counted
    media(few, 49);
    media(bare, 50);
    // Never created, so each try to reach it fails.
    const fs::path nas = t.path / "NAS";  // a network drive that does not answer
    core::ThreadGroup probes("suggest");
    SniffLimits limits;
    // One short retry keeps the wait for the absent drive small.
    limits.retries = 1;
    limits.retry_pause = 10ms;
    auto lines = sniff({{usb.string(), false}, {few.string(), false}, {bare.string(), false}, {nas.string(), true}},
                       limits, probes);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), R"(suggestion-looking "your other drives")");
    EXPECT_EQ(lines.back(), "suggestions-done null");
    // Drives are counted side by side and may answer in any order, so the lines between first and
    // last are sorted. By path, capitals come first: NAS, USB, unnamed-disk.
    std::vector<std::string> middle(lines.begin() + 1, lines.end() - 1);
    std::sort(middle.begin(), middle.end());
    EXPECT_EQ(middle, (std::vector<std::string>{
                          found(nas, "Network drive NAS", "not reachable right now"),
                          found(usb, "USB", "about 60 photos and videos"),
                          found(bare, "Drive unnamed-disk", "about 50 photos and videos"),
                      }));

    // No drives: no drive search at all.
    EXPECT_EQ(sniff({}, limits, probes), (std::vector<std::string>{"suggestions-done null"}));
}

TEST(FolderSuggest, DrivesStillCountingAtTheDeadlineAreGivenUp) {
    TempDir t;
    const fs::path usb = t.path / "USB", nas = t.path / "NAS";
    media(usb, 60);
    core::ThreadGroup probes("suggest");
    SniffLimits limits;
    // The deadline has passed at once, while two retries with pauses of 50 ms keep the network
    // drive undecided.
    limits.drives_deadline = 0ms;
    limits.retries = 2;
    limits.retry_pause = 50ms;
    // The network drive is still being retried at the deadline: not reachable.
    // The local drive may or may not have answered; nothing waits for it.
    const auto lines = sniff({{nas.string(), true}, {usb.string(), false}}, limits, probes);
    EXPECT_EQ(lines.front(), R"(suggestion-looking "your other drives")");
    EXPECT_NE(std::find(lines.begin(), lines.end(), found(nas, "Network drive NAS", "not reachable right now")),
              lines.end());
    EXPECT_EQ(lines.back(), "suggestions-done null");
    // The looking line, the network drive, perhaps the local one, and the done line.
    EXPECT_LE(lines.size(), 4u);
    // Ends probes that outlived the search; it must come before the folders they read are removed.
    probes.stop();
    EXPECT_EQ(probes.running(), 0u);

    // With no retries there is still one look.
    EXPECT_TRUE(reachable(usb, 0, 0ms));
    EXPECT_FALSE(reachable(nas, 2, 1ms));
}

}  // namespace
}  // namespace vexlo::app::sniff
