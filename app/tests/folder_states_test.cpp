// Folder states: the state word of present, missing, unreadable, removable and
// cloud folders, and the prober's shared deadline and one probe per path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "eventually.hpp"
#include "vexlo/app/scan/folder_states.hpp"

namespace vexlo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tests check folder_state_with on a real temporary tree and FolderProbes with probes that can
// be made to hang. TempDir owns the tree and removes it at the end of the test. Blocking supplies
// the probe, counts its calls and holds those for /hung paths until release, so a test can compare
// answers given at the deadline with answers given after it.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the final name over the X's, so it needs a string it may change.
        std::string tmpl = (fs::temp_directory_path() / "vexlo-states-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The test takes all rights from "locked". They are given back first, since remove_all may
        // be unable to open the folder without them. Where there is no such folder the error just
        // lands in `ec`.
        fs::permissions(path / "locked", fs::perms::owner_all, ec);
        fs::remove_all(path, ec);
    }
};

TEST(FolderStates, StateOfEachKindOfFolder) {
    TempDir t;
    const fs::path volumes = t.path / "media";
    fs::create_directories(volumes / "Card" / "Photos");
    fs::create_directories(t.path / "here");
    fs::create_directories(t.path / "locked");
    ::chmod((t.path / "locked").c_str(), 0);
    std::ofstream(t.path / "a-file") << "x";
    // The folder in which volumes appear: its children Card and Unplugged count as volume roots,
    // which separates "missing" from "disconnected".
    const std::vector<std::string> folders = {volumes.string()};

    struct Case {
        fs::path path;
        const char* state;
    } cases[] = {
        {t.path / "here", "ok"},
        {t.path / "locked", "ok"},  // only existence counts
        {t.path / "a-file", "ok"},
        {t.path / "gone", "missing"},
        {volumes / "Card" / "Photos", "ok"},
        {volumes / "Card" / "Gone", "missing"},              // the volume is there, the folder not
        {volumes / "Unplugged" / "Photos", "disconnected"},  // the volume's root is gone
        {"cloud://photos", "ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(folder_state_with(c.path.string(), folders), c.state) << c.path;
}

// A probe that blocks on chosen paths until released.
struct Blocking {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    // Atomic, because probes run on other threads while the test reads it.
    std::atomic<int> calls{0};

    // The probe keeps a plain pointer to this object, which must outlive each call.
    FolderProbes::Probe probe() {
        return [this](const std::string& path) -> std::string {
            ++calls;
            if (path.rfind("/hung", 0) == 0) {
                std::unique_lock lock(mu);
                cv.wait(lock, [&] { return released; });
                return "ok";
            }
            // An exception must not escape the prober; the folder is then reported as
            // disconnected.
            if (path == "/throws") throw std::runtime_error("probe failed");
            return path == "/missing" ? "missing" : "ok";
        };
    }
    void release() {
        {
            // The flag changes under the mutex, so a probe between its check and its wait can't
            // miss the wake-up.
            std::lock_guard lock(mu);
            released = true;
        }
        cv.notify_all();
    }
};

TEST(FolderStates, HungProbesShareOneDeadlineAndAreNotStartedTwice) {
    auto blocking = std::make_shared<Blocking>();
    FolderProbes probes(blocking->probe(), 300ms);
    std::vector<core::Folder> folders = {{1, "/fine"}, {2, "/hung/a"}, {3, "/missing"}, {4, "/throws"}};
    // With /hung/a this makes nine hung paths among twelve folders.
    for (int i = 0; i < 8; ++i) folders.push_back({10 + i, "/hung/" + std::to_string(i)});

    EXPECT_TRUE(probes.states({}).empty());

    auto start = std::chrono::steady_clock::now();
    auto first = probes.states(folders);
    auto took = std::chrono::steady_clock::now() - start;
    // Slightly under the 300 ms deadline, for timer rounding. Nine deadlines in a row would take
    // 2.7 s.
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 1500ms);  // one deadline for all nine hung folders
    ASSERT_EQ(first.size(), folders.size());
    EXPECT_EQ(first[0], (FolderState{1, "ok"}));
    EXPECT_EQ(first[1], (FolderState{2, "disconnected"}));
    EXPECT_EQ(first[2], (FolderState{3, "missing"}));
    EXPECT_EQ(first[3], (FolderState{4, "disconnected"}));
    EXPECT_EQ(probes.outstanding(), 9u);
    // One probe for each of the 4 + 8 folders.
    EXPECT_EQ(blocking->calls.load(), 12);

    // While they hang, those paths answer at once and no probe is added.
    start = std::chrono::steady_clock::now();
    auto second = probes.states({{2, "/hung/a"}, {10, "/hung/0"}});
    // Below the deadline of 300 ms, so the call can't have waited for it again.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_EQ(second, (std::vector<FolderState>{{2, "disconnected"}, {10, "disconnected"}}));
    EXPECT_EQ(probes.outstanding(), 9u);
    EXPECT_EQ(blocking->calls.load(), 12);

    // Once they return, the paths are probed again.
    blocking->release();
    // Released probes finish on their own threads, so the count needs a moment to reach 0.
    vexlo::testing::eventually([&] { return probes.outstanding() == 0; });
    EXPECT_EQ(probes.outstanding(), 0u);
    EXPECT_EQ(probes.states({{2, "/hung/a"}}), (std::vector<FolderState>{{2, "ok"}}));
    // `second` holds the earlier answers, which a later probe doesn't change.
    EXPECT_EQ(core::json::write(second), R"([{"id":2,"state":"disconnected"},{"id":10,"state":"disconnected"}])");
}

}  // namespace
}  // namespace vexlo::app
