// Strict JSON reading against nlohmann's own DOM parse of the same text, and
// writing a page of photos: the two JSON costs every command pays.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/records.hpp"

namespace json = vexlo::core::json;

namespace {

// For n = 2 this gives {"kind":"video","ids":[1000000,1000001]}. Every id has seven digits for the
// sizes used here, so the text is 8n + 24 bytes long: 1,624 for 200 ids.
std::string id_list_args(int n) {
    std::string s = R"({"kind":"video","ids":[)";
    for (int i = 0; i < n; ++i) {
        if (i > 0) s += ',';
        s += std::to_string(1000000 + i);
    }
    return s + "]}";
}

// The text is built once outside the loop; parsing it and converting the ids to a vector are both
// timed.
void BM_StrictReadIds(benchmark::State& state) {
    const std::string text = id_list_args(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto v = json::parse(text);
        json::Args a(*v, "bench");
        auto ids = a.require<std::vector<std::int64_t>>("ids");
        benchmark::DoNotOptimize(ids.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// The same sizes as the nlohmann run below, so the results pair up line by line.
BENCHMARK(BM_StrictReadIds)->Arg(200)->Arg(100000);

// Ends with the same vector of ids as the strict reader, so the conversion out of the DOM is
// counted here too.
void BM_NlohmannDomIds(benchmark::State& state) {
    const std::string text = id_list_args(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto j = nlohmann::json::parse(text);
        auto ids = j["ids"].get<std::vector<std::int64_t>>();
        benchmark::DoNotOptimize(ids.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannDomIds)->Arg(200)->Arg(100000);

// The 200 records are filled before the loop, so only the writing is timed, and one iteration is
// one whole page.
void BM_WritePhotoPage(benchmark::State& state) {
    std::vector<vexlo::core::Photo> page(200);
    for (std::size_t i = 0; i < page.size(); ++i) {
        auto& p = page[i];
        p.id = static_cast<std::int64_t>(i);
        p.folder_id = 3;
        p.path = "/home/user/Pictures/2024/2024-06-01/IMG_" + std::to_string(1000 + i) + ".JPG";
        p.size = 4'000'000;
        p.mtime = 1717200000000;
        p.meta.width = 4032;
        p.meta.height = 3024;
        p.meta.taken_at = 1717200000;
        p.meta.camera = "Phone 15";
        p.meta.gps_lat = 48.8566;
        p.meta.gps_lon = 2.3522;
    }
    for (auto _ : state) {
        auto text = vexlo::core::json::write(page);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_WritePhotoPage);

}  // namespace
