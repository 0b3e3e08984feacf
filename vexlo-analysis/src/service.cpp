/*
 * Answers a text search from the library's stored embeddings. search picks the path: blank text
 * clears the stored hits with or without a model, other text without a model fails, and the rest
 * goes through vectors_for to search::run_with. vectors_for keeps the last loaded list in cache_
 * and reuses it while the embedding counts stay the same.
 */
#include "vexlo/analysis/service.hpp"

#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/analysis/search.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/browse/switch_store.hpp"

namespace vexlo::analysis {

std::shared_ptr<AnalysisService> AnalysisService::start_with(Config config, bool enabled) {
    return started(std::make_shared<AnalysisService>(std::move(config), enabled));
}

Result<std::shared_ptr<const vectors::VectorList>> AnalysisService::vectors_for(const std::string& version) const {
    std::lock_guard lock(cache_.mutex);
    // The counts are read before the vectors, so embeddings added between the two reads make the
    // next comparison differ and load the list again.
    auto counts = index::AnalysisStore(db()).embedding_counts(version);
    if (!counts) return core::fail(counts.error());
    if (cache_.list && cache_.counts == *counts) return cache_.list;
    auto pairs = index::AnalysisStore(db()).load_embeddings(version);
    if (!pairs) return core::fail(pairs.error());
    cache_.list = std::make_shared<const vectors::VectorList>(vectors::VectorList::from_pairs(std::move(*pairs)));
    cache_.counts = *counts;
    return cache_.list;
}

Result<std::size_t> AnalysisService::search(const std::string& text) const {
    const auto embedder = model();
    const bool blank = core::trim_white_space(text).empty();
    if (!embedder) {
        if (!blank) return failed(std::string(kSearchNotReady));
        if (auto cleared = index::SwitchStore(db()).clear_search_hits(); !cleared) return core::fail(cleared.error());
        return std::size_t{0};
    }
    // run_with returns before it looks at the list, so none is loaded.
    if (blank) return search::run_with(db(), *embedder, text, search::kHits, vectors::VectorList{}, search::kMinimum);
    auto list = vectors_for(embedder->version());
    if (!list) return core::fail(list.error());
    return search::run_with(db(), *embedder, text, search::kHits, **list, search::kMinimum);
}

}  // namespace vexlo::analysis
