// People grouping and the people lists on synthetic 128-float faces.
//
// - plan/N: one regrouping plan over N open faces (people of 8 faces each on
//   average, one face in ten a stranger), with the growth of the peak
//   resident size it caused ("peak_mb"); plan_families/N the same with people
//   of 40 faces and one stranger in fifty, as a family's library has them.
//   Anchor: the floor of any method that compares every face with every
//   other, all N² / 2 pair similarities of the same vectors in tiles side by
//   side on every CPU the process may use, built with -O3 -march=native
//   ("ratio" = plan / floor). The plan uses the workers of the effort level
//   ("workers"; VEXLO_BENCH_EFFORT=0..4 sets the level, default the app's).
// - apply/N: the time the writer is held to apply that plan to a real library
//   (BEGIN, the plan's statements, COMMIT). Anchor: the same number of plain
//   face updates in one transaction.
// - unsorted_faces and list_face_people (the people view) with 50 named people and 100,000
//   unsorted faces, on a handle kept open and on one just opened after a
//   first answer ("cold_ms", as after a start).
//   Anchor: one plain SELECT of the same 100,000 rows and vectors on the same
//   connection.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "dot_floor.hpp"
#include "vexlo/core/cpus.hpp"
#include "vexlo/core/effort.hpp"
#include "process_stats.hpp"
#include "test_writer.hpp"
#include "vexlo/core/faces.hpp"
#include "vexlo/index/people/people_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/people/people.hpp"
#include "vexlo/index/storage/sqlite.hpp"
#include "vexlo/index/storage/vector_blob.hpp"

namespace {

namespace fs = std::filesystem;
using vexlo::index::Db;
namespace people = vexlo::index::people;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDims = 128;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "[bench] %s\n", what.c_str());
    std::exit(1);
}

std::vector<float> unit(std::vector<float> v) {
    float s = 0;
    for (float x : v) s += x * x;
    s = std::sqrt(s);
    for (float& x : v) x /= s;
    return v;
}

// n faces: people of about `per_person` faces around a centre each, one in
// `stranger` a stranger.
std::vector<std::vector<float>> faces(std::size_t n, unsigned seed, std::size_t per_person = 8,
                                      std::size_t stranger = 10) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<std::vector<float>> centres((n + per_person - 1) / per_person, std::vector<float>(kDims));
    for (auto& c : centres)
        c = [&] {
            std::vector<float> v(kDims);
            for (auto& x : v) x = g(rng);
            return unit(v);
        }();
    std::uniform_int_distribution<std::size_t> who(0, centres.size() - 1);
    std::vector<std::vector<float>> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<float> v(kDims);
        if (i % stranger == stranger - 1) {
            for (auto& x : v) x = g(rng);
        } else {
            const auto& c = centres[who(rng)];
            for (std::size_t d = 0; d < kDims; ++d) v[d] = c[d] + 0.08f * g(rng);
        }
        out.push_back(unit(v));
    }
    return out;
}

people::Snapshot snapshot_of(const std::vector<std::vector<float>>& v) {
    people::Snapshot s;
    s.anchors = std::make_shared<const people::Anchors>();
    for (std::size_t i = 0; i < v.size(); ++i)
        s.faces.push_back({std::int64_t(i + 1), v[i], {}, std::int64_t(i + 1), false});
    return s;
}

// VmHWM of this process in MB, after the peak was reset.
double peak_mb() { return vexlo::bench::status_mb("VmHWM:"); }
using vexlo::bench::reset_peak;

double floor_seconds(const std::vector<std::vector<float>>& v) {
    std::vector<float> flat;
    flat.reserve(v.size() * kDims);
    for (const auto& f : v) flat.insert(flat.end(), f.begin(), f.end());
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(
        vexlo::bench::pair_floor(flat.data(), kDims, v.size(), vexlo::core::usable_cpus().value_or(1)));
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A check sum of the plan's groups and review order, so that runs of two builds can be compared.
std::uint32_t digest_of(const people::Plan& p) {
    std::uint32_t h = 2166136261u;
    const auto mix = [&](std::int64_t v) { h = (h ^ std::uint32_t(v)) * 16777619u; };
    for (const auto& g : p.groups) {
        mix(g.id.value_or(-1));
        for (const auto f : g.faces) mix(f);
    }
    for (const auto f : p.review) mix(f);
    return h;
}

void plan(benchmark::State& state, std::size_t per_person, std::size_t stranger) {
    const auto v = faces(std::size_t(state.range(0)), 7, per_person, stranger);
    const auto snap = snapshot_of(v);
    const double floor = floor_seconds(v);
    reset_peak();
    const double base = peak_mb();
    double secs = 0;
    std::size_t groups = 0;
    std::uint32_t digest = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto p = people::plan(snap);
        secs += std::chrono::duration<double>(Clock::now() - t0).count();
        groups = p.groups.size();
        digest = digest_of(p);
        benchmark::DoNotOptimize(p);
    }
    state.counters["peak_mb"] = peak_mb() - base;
    state.counters["groups"] = double(groups);
    std::fprintf(stderr, "[bench] plan of %zu faces (people of %zu): digest %08x\n", v.size(), per_person, digest);
    state.counters["workers"] = double(vexlo::core::effort::workers());
    state.counters["floor_ms"] = floor * 1000;
    state.counters["ratio"] = secs / double(state.iterations()) / floor;
}

// A library holding the faces, each on a photo of its own, none grouped yet.
struct Library {
    fs::path dir;
    std::optional<Db> db;
    explicit Library(const std::string& name) {
        dir = fs::temp_directory_path() / fmt::format("vexlo-people-bench-{}-{}", name, ::getpid());
        fs::remove_all(dir);
        fs::create_directories(dir);
        auto opened = Db::open(dir / "vexlo.db");
        if (!opened) die(opened.error().log_form());
        db.emplace(std::move(*opened));
    }
    ~Library() {
        db.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void exec(const std::string& sql) {
        auto c = test_writer(*db);
        if (auto st = c->exec(sql); !st) die(st.error().log_form());
    }
    // Faces with the given person (0: none) and confirmation.
    void seed(const std::vector<std::vector<float>>& v, const std::vector<std::int64_t>& who, bool confirmed) {
        auto c = test_writer(*db);
        auto step = [&](vexlo::core::Status st) {
            if (!st) die(st.error().log_form());
        };
        step(c->exec("BEGIN; INSERT OR IGNORE INTO folders(id, path) VALUES (1, '/photos')"));
        auto photo = c->prepare("INSERT INTO photos(folder_id, path, size, mtime) VALUES (1, ?1, 10, 0)");
        auto face = c->prepare(
            "INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id, confirmed) "
            "VALUES (?1, 0.1, 0.1, 0.2, 0.2, ?2, ?3, ?4, ?5)");
        if (!photo || !face) die("cannot prepare the seed");
        const auto first = c->query_int64("SELECT COALESCE(MAX(id), 0) FROM photos");
        if (!first || !*first) die("cannot read the photos");
        for (std::size_t i = 0; i < v.size(); ++i) {
            photo->reset();
            step(photo->bind(1, fmt::format("/photos/{}-{}.jpg", **first, i)));
            step(photo->run());
            face->reset();
            step(face->bind(1, c->last_insert_rowid()));
            step(face->bind(2, 0.5 + double(i % 7) / 10));
            step(face->bind(3, vexlo::index::sql::Value{vexlo::index::vector_blob(v[i])}));
            step(who[i] ? face->bind(4, who[i]) : face->bind(4, nullptr));
            step(face->bind(5, confirmed ? 1 : 0));
            step(face->run());
        }
        step(c->exec("COMMIT"));
    }
};

void apply(benchmark::State& state) {
    const auto n = std::size_t(state.range(0));
    const auto v = faces(n, 11);
    for (auto _ : state) {
        state.PauseTiming();
        Library lib(fmt::format("apply{}", n));
        lib.seed(v, std::vector<std::int64_t>(n, 0), false);
        auto snap = [&] {
            auto c = test_writer(*lib.db);
            return vexlo::index::PeopleStore(*lib.db).snapshot(*c);
        }();
        if (!snap) die(snap.error().log_form());
        const auto p = people::plan(*snap);
        double held = 0;
        {
            const auto t0 = Clock::now();
            auto c = test_writer(*lib.db);
            auto tx = vexlo::index::sql::Transaction::begin(*c);
            if (!tx) die(tx.error().log_form());
            auto changed = vexlo::index::PeopleStore(*lib.db).apply(*c, *snap, p);
            if (!changed) die(changed.error().log_form());
            if (auto st = tx->commit(); !st) die(st.error().log_form());
            held = std::chrono::duration<double>(Clock::now() - t0).count();
        }
        // The anchor: as many plain face updates in one transaction.
        lib.exec("UPDATE faces SET person_id = NULL");
        std::size_t moved = p.assignments.size() + p.review.size();
        for (const auto& g : p.groups) moved += g.faces.size();
        double plain = 0;
        {
            const auto t0 = Clock::now();
            auto c = test_writer(*lib.db);
            if (auto st = c->exec("BEGIN"); !st) die(st.error().log_form());
            auto up = c->prepare("UPDATE faces SET unsure_rank = ?2 WHERE id = ?1");
            if (!up) die(up.error().log_form());
            for (std::size_t i = 0; i < moved; ++i) {
                up->reset();
                if (!up->bind(1, std::int64_t(i % n + 1)) || !up->bind(2, std::int64_t(i)) || !up->run())
                    die("the anchor's update failed");
            }
            if (auto st = c->exec("COMMIT"); !st) die(st.error().log_form());
            plain = std::chrono::duration<double>(Clock::now() - t0).count();
        }
        state.ResumeTiming();
        state.SetIterationTime(held);
        state.counters["held_ms"] = held * 1000;
        state.counters["statements"] = double(moved);
        state.counters["ratio"] = held / plain;
    }
}

// 50 named people of 20 confirmed faces each and 100,000 unsorted faces.
Library& lists_library() {
    static Library lib = [] {
        Library l("lists");
        auto known = faces(1000, 21);
        std::vector<std::int64_t> who(1000);
        for (std::int64_t p = 1; p <= 50; ++p)
            l.exec(fmt::format("INSERT INTO people(id, name, confirmed, centroid) VALUES ({}, 'P{}', 1, x'')", p, p));
        for (std::size_t i = 0; i < who.size(); ++i) who[i] = std::int64_t(i % 50 + 1);
        l.seed(known, who, true);
        l.seed(faces(100000, 22), std::vector<std::int64_t>(100000, 0), false);
        return l;
    }();
    return lib;
}

double plain_read_seconds(Library& lib) {
    auto c = test_writer(*lib.db);
    const auto t0 = Clock::now();
    auto st = c->prepare(
        "SELECT f.id, f.photo_id, h.mtime, h.size, f.x, f.y, f.w, f.h, f.embedding FROM faces f "
        "JOIN photos h ON h.id = f.photo_id WHERE f.person_id IS NULL");
    if (!st) die(st.error().log_form());
    std::size_t bytes = 0;
    for (;;) {
        auto row = st->step();
        if (!row) die(row.error().log_form());
        if (!*row) break;
        bytes += st->blob(8).size();
    }
    benchmark::DoNotOptimize(bytes);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The calls on a handle kept open ("ms"), and the first call on a handle just
// opened after an earlier one answered, before anything of the people is kept
// in memory ("cold_ms").
template <class F>
void list(benchmark::State& state, F call) {
    auto& lib = lists_library();
    const double anchor = plain_read_seconds(lib);
    // As after a start: what the last session worked out is in the file.
    call(*lib.db);
    double cold = 0;
    {
        auto fresh = Db::open(lib.dir / "vexlo.db");
        if (!fresh) die(fresh.error().log_form());
        const auto t0 = Clock::now();
        call(*fresh);
        cold = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    double secs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        call(*lib.db);
        secs += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    state.counters["anchor_ms"] = anchor * 1000;
    state.counters["cold_ms"] = cold * 1000;
    state.counters["ratio"] = secs / double(state.iterations()) / anchor;
    state.counters["cold_ratio"] = cold / anchor;
}

}  // namespace

int main(int argc, char** argv) {
    // The effort level the grouping follows (default: the app's default).
    if (const char* level = std::getenv("VEXLO_BENCH_EFFORT")) {
        if (const auto l = vexlo::core::effort::parse_level(level)) vexlo::core::effort::set_level(*l);
    }
    for (const int n : {1000, 6000, 20000, 100000}) {
        benchmark::RegisterBenchmark(fmt::format("plan/{}", n).c_str(), plan, 8, 10)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(n > 6000 ? 1 : 2);
        benchmark::RegisterBenchmark(fmt::format("plan_families/{}", n).c_str(), plan, 40, 50)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(n > 6000 ? 1 : 2);
        benchmark::RegisterBenchmark(fmt::format("apply/{}", n).c_str(), apply)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    }
    benchmark::RegisterBenchmark("unsorted_faces/first_page", [](benchmark::State& s) {
        list(s, [](const Db& db) {
            auto r = vexlo::index::PeopleStore(db).unsorted_faces(0, 60);
            if (!r || r->size() != 60) die("unsorted_faces failed");
        });
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("list_face_people/people", [](benchmark::State& s) {
        list(s, [](const Db& db) {
            auto r = vexlo::index::PeopleStore(db).list_face_people(vexlo::core::FaceView::People);
            if (!r || r->size() != 50) die("list_face_people failed");
        });
    })->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
