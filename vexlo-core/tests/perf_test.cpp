/*
 * Checks the performance counters: how timings and finished photos become a report, and how that
 * report is printed and turned into JSON. The counters are shared by the whole process, so the
 * fixture resets them before and after each test. Tests pass their own instants to the calls that
 * accept one, which makes rates and spans exact without waiting. The tests of the printed forms
 * fill in a report by hand and touch no counters, and the last test reads memory figures from
 * status text.
 */
#include "vexlo/core/perf.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "vexlo/core/effort.hpp"
#include "vexlo/core/process_memory.hpp"

namespace perf = vexlo::core::perf;
using perf::Stage;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

class Perf : public ::testing::Test {
protected:
    void SetUp() override {
        // Fix the process's perf epoch before any instant a test uses.
        perf::record(Stage::Scan, std::chrono::nanoseconds(0));
        // The reset drops the scan timing just recorded, so no row for it shows up in the reports.
        perf::reset();
        // An hour ahead of the real clock, the made-up instants come after anything that is
        // recorded with the current time.
        t0 = perf::MonoClock::now() + std::chrono::hours(1);
    }
    void TearDown() override { perf::reset(); }
    perf::Instant t0;
};

// The pointer leads into the report's own list, so the report must outlive it. A missing stage
// gives null.
const perf::StageReport* find(const perf::PerfReport& r, const std::string& name) {
    for (const auto& s : r.stages)
        if (s.name == name) return &s;
    return nullptr;
}

}  // namespace

TEST_F(Perf, EmptyReport) {
    const auto r = perf::report_at(t0);
    EXPECT_TRUE(r.stages.empty());
    EXPECT_EQ(r.photos_done, 0u);
    EXPECT_FALSE(r.photos_per_sec);
    EXPECT_FALSE(r.average_per_sec);
    EXPECT_FALSE(r.cpu_percent);
    // The bar stands before the stages and the cpu figure, and an empty report should have
    // neither.
    EXPECT_EQ(r.line().find(" | "), std::string::npos);
    EXPECT_EQ(r.timeline().find('\n'), std::string::npos);
    EXPECT_NE(r.timeline().find("RUN TOOK 0s (0m00s)"), std::string::npos);
    EXPECT_EQ(r.level, vexlo::core::effort::level());
    EXPECT_EQ(r.level_name, "Balanced");
    EXPECT_EQ(r.workers, vexlo::core::effort::workers());
    EXPECT_EQ(r.max_workers, vexlo::core::effort::max_workers());
    EXPECT_EQ(r.cores, vexlo::core::effort::cores());
    ASSERT_TRUE(r.memory_mb);
    EXPECT_GT(*r.memory_mb, 0);
    EXPECT_EQ(r.memory_mb, r.private_mb);
}

TEST_F(Perf, TimingsLandOnTheirRows) {
    { const auto t = perf::time(Stage::Hash); }
    perf::record_at(Stage::Decode, milliseconds(4), t0 + milliseconds(10));
    perf::record_at(Stage::Decode, milliseconds(8), t0 + milliseconds(20));
    // While the video flag is on, a decode timing goes to the "video decode" row. It is switched
    // off before the meta timing, which lands on the plain row. The join makes sure all of this is
    // recorded before the report is taken.
    std::thread([&] {
        perf::set_video(true);
        perf::record_at(Stage::Decode, milliseconds(30), t0 + milliseconds(50));
        perf::set_video(false);
        perf::record_at(Stage::Meta, milliseconds(1), t0 + milliseconds(51));
    }).join();

    const auto r = perf::report_at(t0 + seconds(1));
    std::vector<std::string> names;
    for (const auto& s : r.stages) names.push_back(s.name);
    // Rows come in a fixed stage order and not in the order of recording: hash was timed first and
    // meta last.
    EXPECT_EQ(names, (std::vector<std::string>{"meta", "hash", "decode", "video decode"}));

    const auto* decode = find(r, "decode");
    ASSERT_TRUE(decode);
    EXPECT_EQ(decode->count, 2u);
    // The two photo timings of 4 and 8 ms give a mean of 6 and a total of 0.012 s. The 30 ms of
    // the video would show here if the rows were mixed.
    EXPECT_DOUBLE_EQ(decode->mean_ms, 6);
    EXPECT_DOUBLE_EQ(decode->max_ms, 8);
    EXPECT_DOUBLE_EQ(decode->total_secs, 0.012);
    const auto* video = find(r, "video decode");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->count, 1u);
    EXPECT_DOUBLE_EQ(video->max_ms, 30);
    // The hash timing ran first (now, an hour before t0), so it is the base.
    EXPECT_DOUBLE_EQ(find(r, "hash")->from_secs, 0);
    // Decode began about 3600 seconds after the hash timing, because t0 lies an hour ahead. The
    // lower bound leaves room for the time the test itself takes.
    EXPECT_GT(decode->from_secs, 3500);
}

TEST_F(Perf, ParallelStagesShowTheirThreadCount) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            // The instant given is the end of a timing. The first one ends at second 1 and lasts
            // one second, so the stage starts at 0.
            for (int s = 1; s <= 10; ++s) {
                perf::record_at(Stage::Embed, seconds(1), t0 + seconds(s));
                perf::record_at(Stage::Faces, seconds(1), t0 + seconds(s));
            }
        });
    }
    for (auto& t : threads) t.join();
    const auto r = perf::report_at(t0 + seconds(11));
    for (const char* name : {"embed", "faces"}) {
        const auto* s = find(r, name);
        ASSERT_TRUE(s) << name;
        EXPECT_EQ(s->count, 40u);
        EXPECT_DOUBLE_EQ(s->from_secs, 0);
        EXPECT_DOUBLE_EQ(s->to_secs, 10);
        // Four threads with ten timings of one second make 40 busy seconds. Spread over a span of
        // 10 seconds, that is 4 threads on average.
        EXPECT_NEAR(s->avg_threads, 4, 1e-9);
    }
}

TEST_F(Perf, AverageRateStartsAtTheFirstPhoto) {
    perf::photo_done_at(t0);
    perf::photo_done_at(t0 + milliseconds(500));
    // One second after the first photo is too soon for an average. At two seconds it is 2 photos
    // in 2 seconds, so 1.0.
    EXPECT_FALSE(perf::report_at(t0 + seconds(1)).average_per_sec);
    const auto r = perf::report_at(t0 + seconds(2));
    ASSERT_TRUE(r.average_per_sec);
    EXPECT_DOUBLE_EQ(*r.average_per_sec, 1.0);
    EXPECT_EQ(r.photos_done, 2u);

    perf::reset();
    EXPECT_EQ(perf::report_at(t0 + seconds(3)).photos_done, 0u);
    perf::photo_done_at(t0 + seconds(10));
    EXPECT_FALSE(perf::report_at(t0 + seconds(11)).average_per_sec);
    // After the reset the clock starts again at the new first photo: 1 photo in the 4 seconds from
    // 10 to 14 gives 0.25.
    EXPECT_DOUBLE_EQ(*perf::report_at(t0 + seconds(14)).average_per_sec, 0.25);
}

TEST_F(Perf, RecentRateUsesAboutTheLastThirtySeconds) {
    struct Step {
        int at_secs;
        int photos_before;
        std::optional<double> rate;
    };
    // Ten photos every ten seconds, then a stall.
    const Step steps[] = {
        {0, 0, std::nullopt}, {1, 0, std::nullopt}, {10, 10, 1.0}, {20, 20, 1.0},
        {30, 30, 1.0},        {40, 40, 1.0},        {50, 50, 1.0}, {60, 60, 1.0},
        {70, 60, 20.0 / 30},  {80, 60, 10.0 / 30},  {90, 60, 0.0},
    };
    int done = 0;
    for (const auto& step : steps) {
        // The count carries over between steps, so only the photos new since the last step are
        // added, all at this step's instant.
        for (; done < step.photos_before; ++done) perf::photo_done_at(t0 + seconds(step.at_secs));
        const auto r = perf::report_at(t0 + seconds(step.at_secs));
        SCOPED_TRACE(step.at_secs);
        ASSERT_EQ(r.photos_per_sec.has_value(), step.rate.has_value());
        if (step.rate) {
            EXPECT_NEAR(*r.photos_per_sec, *step.rate, 1e-9);
        }
    }
}

TEST(PerfReportForms, LineAndTimeline) {
    perf::PerfReport r;
    r.level = 3;
    r.level_name = "Quick";
    r.workers = 5;
    r.max_workers = 6;
    r.cores = 8;
    r.photos_done = 120;

    struct Case {
        const char* what;
        std::function<void(perf::PerfReport&)> change;
        const char* line;
    };
    // Each row changes a fresh copy of the bare report, so its line shows the effect of that one
    // part. Figures are rounded for display: 2.4 ms becomes 2, 12.6 becomes 13, and 3.25 falls on
    // a tie and prints as 3.2.
    const Case cases[] = {
        {"bare", [](perf::PerfReport&) {}, "[perf] Quick (5 of 6 workers) done 120"},
        {"rate", [](perf::PerfReport& p) { p.photos_per_sec = 3.25; },
         "[perf] Quick (5 of 6 workers) 3.2 photos/s done 120"},
        {"stages",
         [](perf::PerfReport& p) {
             p.stages = {{"read", 3, 2.4, 5, 0.0072, 0, 1, 0}, {"video thumb", 1, 12.6, 12.6, 0.0126, 0.5, 0.6, 0}};
         },
         "[perf] Quick (5 of 6 workers) done 120 | read 2ms video thumb 13ms"},
        {"memory",
         [](perf::PerfReport& p) {
             p.memory_mb = 512.4;
             p.private_mb = 512.4;
         },
         "[perf] Quick (5 of 6 workers) done 120 mem 512 MB (private 512)"},
        {"cpu", [](perf::PerfReport& p) { p.cpu_percent = 87.6; }, "[perf] Quick (5 of 6 workers) done 120 | cpu 88%"},
    };
    for (const auto& c : cases) {
        perf::PerfReport p = r;
        c.change(p);
        EXPECT_EQ(p.line(), c.line) << c.what;
    }

    perf::PerfReport t = r;
    // The values are in the order of the JSON keys checked below: name, count, mean, max, total,
    // from, to and threads. The run's length comes from the latest end, 3661.04 s, printed as
    // 61m01s, and not from the sum of the stages.
    t.stages = {{"read", 1200, 3.4, 40.2, 4.08, 0, 125.35, 0.0325},
                {"video decode", 7, 1520.5, 2900, 10.6435, 61.25, 3661.04, 0.003}};
    EXPECT_EQ(
        t.timeline(),
        "[perf] RUN TOOK 3661s (61m01s) from the first step to the last: 120 photos done, 5 of 6 workers (Quick):"
        "\n[perf]   read              0.0s to   125.3s  x1200   busy      4.1s  avg   0.0 threads  mean 3ms max 40ms"
        "\n[perf]   video decode     61.2s to  3661.0s  x7      busy     10.6s  avg   0.0 threads  mean 1520ms max "
        "2900ms");
}

TEST(PerfReportForms, JsonKeysInOrder) {
    perf::PerfReport r;
    r.level = 2;
    r.level_name = "Balanced";
    r.workers = 4;
    r.max_workers = 6;
    r.cores = 8;
    r.photos_done = 3;
    r.average_per_sec = 1.5;
    r.stages = {{"hash", 3, 2.5, 4, 0.0075, 0, 0.5, 0.015}};
    // Values that are not known are written as null and their keys are kept, so a reader finds the
    // same keys in each report. Whole doubles keep their ".0", as max_ms shows.
    EXPECT_EQ(vexlo::core::json::write(r),
              R"({"level":2,"level_name":"Balanced","workers":4,"max_workers":6,"cores":8,"photos_done":3,)"
              R"("photos_per_sec":null,"average_per_sec":1.5,"stages":[{"name":"hash","count":3,"mean_ms":2.5,)"
              R"("max_ms":4.0,"total_secs":0.0075,"from_secs":0.0,"to_secs":0.5,"avg_threads":0.015}],)"
              R"("memory_mb":null,"private_mb":null,"cpu_percent":null})");
}

TEST(ProcessMemory, StatusText) {
    using vexlo::core::process::memory_from_status;
    using vexlo::core::process::MemoryUse;
    // The figure in kB is divided by 1024, so 2048 kB gives 2.0 MB. Both fields are taken from the
    // VmRSS line, whatever RssAnon says, and the line need not end in a newline. Without a
    // readable number there is no result at all, not a zero.
    const std::pair<const char*, std::optional<MemoryUse>> cases[] = {
        {"Name:\tx\nVmPeak:\t 9000 kB\nVmRSS:\t    2048 kB\nRssAnon: 1 kB\n", MemoryUse{2.0, 2.0}},
        {"VmRSS:\t1536 kB", MemoryUse{1.5, 1.5}},
        {"VmRSS:\tlots kB\n", std::nullopt},
        {"Name:\tx\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(memory_from_status(text), want) << text;
}
