// The JSON text of every record that replies and events carry, filled with
// sample values and left at its defaults, against the texts kept in
// golden/record_texts.txt: key names, key order and number forms reach the
// page unchanged. VEXLO_WRITE_GOLDEN=1 rewrites the file after a change that
// is meant.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/record_sampler.hpp"
#include "library/library_common.hpp"
#include "vexlo/analysis/service_status.hpp"
#include "vexlo/app/cloud/graph.hpp"
#include "vexlo/app/cloud/graph_links.hpp"
#include "vexlo/app/creations/collage.hpp"
#include "vexlo/app/creations/saved.hpp"
#include "vexlo/app/creations/video_frame.hpp"
#include "vexlo/app/duplicates/duplicate_commands.hpp"
#include "vexlo/app/export/export_commands.hpp"
#include "vexlo/app/handoff/handoff_commands.hpp"
#include "vexlo/app/mail/email_commands.hpp"
#include "vexlo/app/mail/mail_records.hpp"
#include "vexlo/app/mosaic/mosaic.hpp"
#include "vexlo/app/scan/drives.hpp"
#include "vexlo/app/scan/folder_states.hpp"
#include "vexlo/app/scan/folder_suggest.hpp"
#include "vexlo/app/scan/import_commands.hpp"
#include "vexlo/app/scan/import_events.hpp"
#include "vexlo/app/scan/importer.hpp"
#include "vexlo/app/scan/scan_jobs.hpp"
#include "vexlo/app/search/ask.hpp"
#include "vexlo/app/search/find_records.hpp"
#include "vexlo/app/shell/app_commands.hpp"
#include "vexlo/app/shell/notices.hpp"
#include "vexlo/app/slideshows/slideshow_commands.hpp"
#include "vexlo/app/slideshows/slideshow_os.hpp"
#include "vexlo/app/slideshows/slideshow_revert.hpp"
#include "vexlo/core/activity.hpp"
#include "vexlo/core/dates.hpp"
#include "vexlo/core/duplicates.hpp"
#include "vexlo/core/faces.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/mail.hpp"
#include "vexlo/core/perf.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/core/slideshows.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/geo/place.hpp"
#include "vexlo/image/collage_render.hpp"
#include "vexlo/image/edit.hpp"
#include "vexlo/index/browse/browse.hpp"
#include "vexlo/index/cloud/cloud_status.hpp"
#include "vexlo/index/export/export_writer.hpp"
#include "vexlo/index/import/keep_imports.hpp"
#include "vexlo/index/import/sources.hpp"
#include "vexlo/index/import/zip_source.hpp"
#include "vexlo/index/scan/scanner.hpp"
#include "vexlo/index/scan/suggest.hpp"
#include "vexlo/index/sync/privacy.hpp"
#include "vexlo/index/sync/sync_copy.hpp"
#include "vexlo/index/trips/trips.hpp"
#include "vexlo/index/undo/undo_events.hpp"

namespace {

using namespace vexlo;

// Adds two lines for one record type. For core::Photo they start with "core::Photo: " for the
// sampled values and "core::Photo{}: " for the defaults, so a changed default shows up apart from
// a changed key or number form.
template <class T>
void both_texts(std::ostringstream& out, const char* name) {
    // Each record gets a new sampler, so whatever the sampler keeps while filling one record
    // cannot leak into the text of the next.
    vexlo::testing::Sampler sampler;
    out << name << ": " << core::json::write(sampler.make<T>()) << "\n";
    // The braces matter: in a plain aggregate they make members without an initializer zero or
    // empty instead of indeterminate, so the text is the same on every run. They also mean that a
    // listed type must be constructible from nothing.
    out << name << "{}: " << core::json::write(T{}) << "\n";
}

// Builds the whole text in memory, in the order of the list below. The test compares line by line
// by position, so that order is part of what is kept.
std::string all_texts() {
    std::ostringstream out;
// The label is the type exactly as spelled in the list. Its namespace keeps core::Suggestion apart
// from index::suggest::Suggestion, and respelling an entry changes its label in the golden file
// too. The macro writes to the local named out and brings its own semicolon, which is why the
// entries have none.
#define TEXTS(T) both_texts<T>(out, #T);
    // A record takes part once it has an entry here, and the golden file must then be rewritten.
    // An entry put in the middle shifts all later lines, so without a rewrite the records after it
    // are reported as different too.
    TEXTS(core::Photo)
    TEXTS(core::PhotoMeta)
    TEXTS(core::Folder)
    TEXTS(core::FolderInfo)
    TEXTS(core::DayGroup)
    TEXTS(core::GeoPoint)
    TEXTS(core::Bounds)
    TEXTS(core::FacetCounts)
    TEXTS(core::LoadProgress)
    TEXTS(core::FaceTile)
    TEXTS(core::FaceInfo)
    TEXTS(core::Suggestion)
    TEXTS(core::FacePerson)
    TEXTS(core::UnsortedFace)
    TEXTS(core::PersonInfo)
    TEXTS(core::FaceOverview)
    TEXTS(core::DupStatus)
    TEXTS(core::DupGroup)
    TEXTS(core::LiveFilter)
    TEXTS(core::Slideshow)
    TEXTS(core::FilterSet)
    TEXTS(core::UserTagCount)
    TEXTS(core::TagUse)
    TEXTS(core::Snapshot)
    TEXTS(core::dates::DateRules)
    TEXTS(core::dates::DateSummary)
    TEXTS(core::mail::Contact)
    TEXTS(core::mail::MailAccount)
    TEXTS(core::perf::PerfReport)
    TEXTS(image::edit::Recipe)
    TEXTS(image::collage::CellFrac)
    TEXTS(image::collage::Template)
    TEXTS(index::LocationCounts)
    TEXTS(index::ShareCounts)
    TEXTS(index::Trip)
    TEXTS(index::Stop)
    TEXTS(index::Route)
    TEXTS(index::cloud::CloudFile)
    TEXTS(index::exporting::ExportProgress)
    TEXTS(index::exporting::ExportReport)
    TEXTS(index::keep::KeepProgress)
    TEXTS(index::keep::KeepReport)
    TEXTS(index::source::SourceSummary)
    TEXTS(index::zipsrc::ExtractReport)
    TEXTS(index::scanner::LatestItem)
    TEXTS(index::scanner::ScanProgress)
    TEXTS(index::suggest::Suggestion)
    TEXTS(index::copier::CopyStatus)
    TEXTS(index::copier::Report)
    TEXTS(index::undo::UndoState)
    TEXTS(index::undo::UndoEvent)
    TEXTS(index::zipsrc::ExtractProgress)
    TEXTS(app::Notice)
    TEXTS(app::NoticeKey)
    TEXTS(app::ScanDone)
    TEXTS(app::ScanErrorEvent)
    TEXTS(app::ShowFrame)
    TEXTS(app::sniff::SuggestionCount)
    TEXTS(app::importer::ImportScan)
    TEXTS(app::importer::ImportScanDone)
    TEXTS(app::importer::ImportDone)
    TEXTS(app::importer::ImportExtract)
    TEXTS(app::importer::ImportExtractDone)
    TEXTS(analysis::AnalysisStatus)
    TEXTS(analysis::PeopleStatus)
    TEXTS(analysis::AnalysisOptions)
    TEXTS(geo::Place)
    TEXTS(app::ActiveFilters)
    TEXTS(app::TagCount)
    TEXTS(app::PhotoTag)
    TEXTS(app::BuildInfo)
    TEXTS(app::BurstOut)
    TEXTS(app::EmailInfo)
    TEXTS(app::EmailResult)
    TEXTS(app::Estimate)
    TEXTS(app::ExportDone)
    TEXTS(app::FolderState)
    TEXTS(app::MailInfo)
    TEXTS(app::MailProgressEvent)
    TEXTS(app::ProviderInfo)
    TEXTS(app::OsStatus)
    TEXTS(app::SavedFrame)
    TEXTS(app::SaverShow)
    TEXTS(app::ScanStart)
    TEXTS(app::ScreenInfo)
    TEXTS(app::ask::Answer)
    TEXTS(app::drives::Removable)
    TEXTS(app::find::FindPrep)
    TEXTS(app::find::FindResult)
    TEXTS(app::find::FindProgress)
    TEXTS(app::find::PersonOption)
    TEXTS(app::find::PersonMatch)
    TEXTS(app::find::PlaceOption)
    TEXTS(app::graph::Account)
    TEXTS(app::graph::Code)
    TEXTS(app::graph::Progress)
    TEXTS(app::importer::OpenSource)
    TEXTS(app::importer::ZipLook)
    TEXTS(app::mosaic::BuiltInfo)
    TEXTS(app::mosaic::DraftResult)
    TEXTS(app::mosaic::IndexSummary)
    TEXTS(app::mosaic::Preview)
    TEXTS(app::mosaic::Progress)
    TEXTS(app::mosaic::Status)
#undef TEXTS
    return out.str();
}

TEST(RecordTexts, EveryRecordIsWrittenAsBefore) {
    // The path comes from the place of this source file, not from a data folder of the build, so a
    // rewrite changes the copy in the source tree. The test needs that tree at run time.
    const auto golden = std::filesystem::path(__FILE__).parent_path() / "golden" / "record_texts.txt";
    const std::string texts = all_texts();
    // Null is tested before the string is made, because building a string from null is undefined.
    // Only the exact value 1 rewrites; 0, true or an empty value leave the file alone and compare
    // as usual.
    if (const char* write = std::getenv("VEXLO_WRITE_GOLDEN"); write && std::string(write) == "1") {
        // Binary mode keeps each newline a single byte on every platform. The unnamed stream
        // closes at the end of the statement, so the file is complete before the test is left.
        std::ofstream(golden, std::ios::binary) << texts;
        // Leaves the test here, marked as skipped and not as passed, so a run that wrote the file
        // is not mistaken for one that compared it.
        GTEST_SKIP() << "wrote " << golden;
    }
    std::ifstream in(golden, std::ios::binary);
    // Without the file there is nothing to compare, and the path in the message shows where it was
    // looked for.
    ASSERT_TRUE(in) << golden;
    std::stringstream kept;
    // An empty golden file gives no lines to want; the loop then makes no pass and the check after
    // it fails on the first text.
    kept << in.rdbuf();
    std::istringstream want(kept.str()), got(texts);
    std::string w, g;
    while (std::getline(want, w)) {
        // Stops at once when the new text runs out, since g would no longer hold a line that
        // belongs to w.
        ASSERT_TRUE(std::getline(got, g)) << "missing: " << w;
        // Goes on after a difference, so one run lists each record that changed.
        EXPECT_EQ(g, w);
    }
    // The loop ends with the kept lines, so a surplus shows only here. With four kept lines and
    // six new ones, the fifth is reported.
    EXPECT_FALSE(std::getline(got, g)) << "not kept: " << g;
}

}  // namespace
