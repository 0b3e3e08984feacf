#include "vexlo/analysis/service.hpp"

#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/analysis/search.hpp"
#include "vexlo/core/user_tags.hpp"

namespace vexlo::analysis {

namespace {

ModelService<Embedder>::Config model_config(AnalysisService::Config& c) {
    ModelService<Embedder>::Config m;
    m.folder = c.folder;
    m.set = std::move(c.set);
    m.downloader = std::move(c.downloader);
    m.loader = std::move(c.loader);
    m.log_tag = "[analysis] ";
    std::weak_ptr<PhotoPipeline> pipeline = c.pipeline;
    m.attach = [pipeline](std::shared_ptr<const Embedder> e) {
        if (auto p = pipeline.lock()) p->set_embedder(std::move(e));
    };
    m.withdraw = [pipeline] {
        if (auto p = pipeline.lock()) p->clear_embedder();
    };
    m.changed = std::move(c.changed);
    return m;
}

}  // namespace

AnalysisService::AnalysisService(Config config, bool enabled)
    : db_(config.db), pipeline_(config.pipeline), models_(model_config(config), enabled) {}

std::shared_ptr<AnalysisService> AnalysisService::start_with(Config config, bool enabled) {
    auto service = std::make_shared<AnalysisService>(std::move(config), enabled);
    service->begin();
    return service;
}

void AnalysisService::kick() const {
    if (pipeline_) pipeline_->kick();
}

TextResult<std::shared_ptr<const vectors::VectorList>> AnalysisService::vectors_for(const std::string& version) const {
    std::lock_guard lock(cache_.mutex);
    auto counts = db_.embedding_counts(version);
    if (!counts) return std::unexpected(counts.error().log_form());
    if (cache_.list && cache_.counts == *counts) return cache_.list;
    auto pairs = db_.load_embeddings(version);
    if (!pairs) return std::unexpected(pairs.error().log_form());
    cache_.list = std::make_shared<const vectors::VectorList>(vectors::VectorList::from_pairs(std::move(*pairs)));
    cache_.counts = *counts;
    return cache_.list;
}

TextResult<std::size_t> AnalysisService::search(const std::string& text) const {
    const auto embedder = models_.model();
    const bool blank = core::trim_white_space(text).empty();
    if (!embedder) {
        if (!blank) return std::unexpected(std::string(kSearchNotReady));
        if (auto cleared = db_.clear_search_hits(); !cleared) return std::unexpected(cleared.error().log_form());
        return std::size_t{0};
    }
    if (blank) return search::run_with(db_, *embedder, text, search::kHits, vectors::VectorList{}, search::kMinimum);
    auto list = vectors_for(embedder->version());
    if (!list) return std::unexpected(list.error());
    return search::run_with(db_, *embedder, text, search::kHits, **list, search::kMinimum);
}

}  // namespace vexlo::analysis
