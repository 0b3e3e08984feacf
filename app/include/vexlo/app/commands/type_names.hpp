// The contract names of the records and enums that command rows and events
// name: the page's TypeScript knows each by this name (ui/src/lib/api/types.ts
// holds the records' shapes; enums are written out with their words). A type
// a row names without an entry here does not build.
#pragma once

// One row per line, as the table reads best.
// clang-format off

#include <cstdint>
#include <string_view>

#include "vexlo/app/commands/declare.hpp"

namespace vexlo::core {
// These enums are declared without their words. The fixed underlying type makes each a complete
// type already, so it can be stored by value, as in Opt<"kind", core::MediaKind>, without the
// header that defines it. That type must be the same here and in the definition; changing
// std::uint8_t in one place only is an error wherever both are seen.
enum class MediaKind : std::uint8_t;
enum class SortOrder : std::uint8_t;
enum class FaceView : std::uint8_t;
enum class FaceOrder : std::uint8_t;
enum class SlideshowKind : std::uint8_t;
enum class TaskKind : std::uint8_t;
enum class RunState : std::uint8_t;
// The records from here on are declared, not defined, which is enough to use them as template
// arguments and keeps the row headers free of the records' own headers. Code that stores, reads or
// writes one must include its definition.
struct Photo;
struct Folder;
struct FolderInfo;
struct DayGroup;
struct GeoPoint;
struct Bounds;
struct FacetCounts;
struct LoadProgress;
struct FaceTile;
struct FaceInfo;
// Shares its short C++ name with index::suggest::Suggestion. The page has no namespaces to tell
// them apart, so this one is named "PersonSuggestion" and the other "FolderSuggestion".
struct Suggestion;
struct FacePerson;
struct UnsortedFace;
struct PersonInfo;
struct FaceOverview;
struct DupStatus;
struct DupGroup;
struct Slideshow;
struct FilterSet;
struct UserTagCount;
struct TagUse;
// Known to the page as "ActivitySnapshot", not by its C++ name.
struct Snapshot;
namespace dates {
struct DateRules;
struct DateSummary;
}  // namespace dates
namespace perf {
struct PerfReport;
}
}  // namespace vexlo::core

namespace vexlo::index {
namespace source {
struct SourceSummary;
}
struct LocationCounts;
struct MapPins;
struct ShareCounts;
namespace undo {
struct UndoState;
struct UndoEvent;
}  // namespace undo
namespace copier {
// Both copier records have another name on the page: CopyStatus is "CopierStatus" and Report is
// "SyncReport". Renaming a struct in C++ therefore does not touch the contract, as long as its
// string in the table stays the same.
struct CopyStatus;
struct Report;
}  // namespace copier
namespace keep {
struct KeepProgress;
}
namespace exporting {
struct ExportProgress;
}
namespace suggest {
struct Suggestion;
}
namespace cloud {
struct CloudFile;
}
namespace scanner {
struct LatestItem;
struct ScanProgress;
}  // namespace scanner
}  // namespace vexlo::index

namespace vexlo::geo {
struct Place;
}
namespace vexlo::image::edit {
struct Recipe;
}
namespace vexlo::image::collage {
// Goes by "CollageTemplate", because the bare C++ name says nothing without its namespace.
struct Template;
}
namespace vexlo::core::mail {
struct Contact;
struct NewContact;
struct MailAccount;
enum class MailSecurity : std::uint8_t;
}  // namespace vexlo::core::mail
namespace vexlo::mail {
// vexlo::mail is a different namespace from vexlo::core::mail above. In the table below,
// mail::RecipientRef is looked up from vexlo::app::commands outwards and so reaches this one; the
// contact and account records need core::mail written out. Declaring a vexlo::app::mail ahead of
// the table would capture the short form.
struct RecipientRef;
enum class SizeChoice : std::uint8_t;
}  // namespace vexlo::mail
namespace vexlo::analysis {
struct AnalysisStatus;
struct PeopleStatus;
struct AnalysisOptions;
}  // namespace vexlo::analysis

namespace vexlo::app {
struct MailInfo;
struct EmailInfo;
struct EmailResult;
struct OptionsDto;
struct ToDto;
struct Estimate;
struct ExportDone;
struct ProviderInfo;
struct SendEmailRequest;
struct SaveChoice;
struct SavedFrame;
struct SaveArgs;
// Loses its suffix in the contract and is "MailProgress" there, while ScanErrorEvent keeps its
// own. The name cannot be worked out from the C++ one; look it up in the table.
struct MailProgressEvent;
namespace ask {
struct Answer;
}
struct ActiveFilters;
struct BrowseView;
struct BuildInfo;
// The record is "NoticePayload" on the page; NoticeKind and NoticeKey keep their C++ names.
struct Notice;
enum class NoticeKind : std::uint8_t;
struct NoticeKey;
struct ScanDone;
struct ScanErrorEvent;
struct ShowFrame;
struct OsStatus;
struct SaverShow;
struct ScreenInfo;
struct BurstOut;
struct FolderState;
struct PhotoTag;
struct ScanStart;
struct TagCount;
namespace drives {
struct Removable;
}
namespace graph {
// The three graph records take three different prefixes in the contract: "GraphAccount",
// "OnedriveCode" and "ShareLinkProgress". The last also keeps it apart from the mosaic's Progress.
struct Account;
struct Code;
struct Progress;
}  // namespace graph
namespace importer {
struct OpenSource;
struct ZipLook;
struct ImportScan;
struct ImportScanDone;
struct ImportDone;
struct ImportExtract;
struct ImportExtractDone;
}  // namespace importer
namespace sniff {
struct SuggestionCount;
}
namespace find {
// Its entry is in this header, while FindPlan, FindPrep, FindResult, PersonMatch and PlaceOption
// get theirs in search.hpp, next to the rows that name them.
struct FindProgress;
}
namespace mosaic {
// Progress, Preview and Status are too general for a flat list of names and get the prefix
// "Mosaic"; the other five keep their C++ names. A new record here needs a prefix if its bare name
// could also belong to another feature.
struct Progress;
struct Preview;
struct SourceArg;
struct IndexSummary;
struct DraftArgs;
struct Status;
struct DraftResult;
struct BuiltInfo;
}  // namespace mosaic
}  // namespace vexlo::app

namespace vexlo::app::commands {

// Writes one entry of the table: VEXLO_TYPE_NAME(core::Photo, "Photo") becomes a
// TypeName<core::Photo> whose value is "Photo". The expansion already ends in a semicolon, so the
// lines below have none. N must be a string literal, which lives as long as the program, so the
// view stays valid. T must hold no comma outside parentheses, or the preprocessor would take it
// for a further argument. The macro has to be used inside this namespace, where TypeName belongs,
// and is undefined after the table so that it does not reach the files that include this header.
#define VEXLO_TYPE_NAME(T, N)                          \
    template <>                                        \
    struct TypeName<T> {                               \
        static constexpr std::string_view value = N;   \
    };

// To let a row name a new record or enum, declare it above in its own namespace and add its line
// here; List and Maybe around it need no line, as rows use both with just the inner type listed.
// The string is what the page knows, so changing one means changing types.ts along with it.
// Listing a type twice does not compile, but two types with the same string are still two valid
// specialisations, so look through the existing strings before adding one.
VEXLO_TYPE_NAME(core::MediaKind, "MediaKind")
VEXLO_TYPE_NAME(core::SortOrder, "SortOrder")
VEXLO_TYPE_NAME(core::FaceView, "FaceView")
VEXLO_TYPE_NAME(core::FaceOrder, "FaceOrder")
VEXLO_TYPE_NAME(core::SlideshowKind, "SlideshowKind")
VEXLO_TYPE_NAME(core::TaskKind, "TaskKind")
VEXLO_TYPE_NAME(core::RunState, "RunState")
VEXLO_TYPE_NAME(core::Photo, "Photo")
VEXLO_TYPE_NAME(core::Folder, "Folder")
VEXLO_TYPE_NAME(core::FolderInfo, "FolderInfo")
VEXLO_TYPE_NAME(core::DayGroup, "DayGroup")
VEXLO_TYPE_NAME(core::GeoPoint, "GeoPoint")
VEXLO_TYPE_NAME(core::Bounds, "Bounds")
VEXLO_TYPE_NAME(core::FacetCounts, "FacetCounts")
VEXLO_TYPE_NAME(core::LoadProgress, "LoadProgress")
VEXLO_TYPE_NAME(core::FaceTile, "FaceTile")
VEXLO_TYPE_NAME(core::FaceInfo, "FaceInfo")
VEXLO_TYPE_NAME(core::Suggestion, "PersonSuggestion")
VEXLO_TYPE_NAME(core::FacePerson, "FacePerson")
VEXLO_TYPE_NAME(core::UnsortedFace, "UnsortedFace")
VEXLO_TYPE_NAME(core::PersonInfo, "PersonInfo")
VEXLO_TYPE_NAME(core::FaceOverview, "FaceOverview")
VEXLO_TYPE_NAME(core::DupStatus, "DupStatus")
VEXLO_TYPE_NAME(core::DupGroup, "DupGroup")
VEXLO_TYPE_NAME(core::Slideshow, "Slideshow")
VEXLO_TYPE_NAME(core::FilterSet, "FilterSet")
VEXLO_TYPE_NAME(core::UserTagCount, "UserTagCount")
VEXLO_TYPE_NAME(core::TagUse, "TagUse")
VEXLO_TYPE_NAME(core::Snapshot, "ActivitySnapshot")
VEXLO_TYPE_NAME(core::dates::DateRules, "DateRules")
VEXLO_TYPE_NAME(core::dates::DateSummary, "DateSummary")
VEXLO_TYPE_NAME(core::perf::PerfReport, "PerfReport")
VEXLO_TYPE_NAME(index::LocationCounts, "LocationCounts")
VEXLO_TYPE_NAME(index::MapPins, "MapPins")
VEXLO_TYPE_NAME(index::ShareCounts, "ShareCounts")
VEXLO_TYPE_NAME(index::source::SourceSummary, "SourceSummary")
VEXLO_TYPE_NAME(index::undo::UndoState, "UndoState")
VEXLO_TYPE_NAME(geo::Place, "Place")
VEXLO_TYPE_NAME(core::mail::Contact, "Contact")
VEXLO_TYPE_NAME(core::mail::NewContact, "NewContact")
VEXLO_TYPE_NAME(core::mail::MailAccount, "MailAccount")
VEXLO_TYPE_NAME(core::mail::MailSecurity, "MailSecurity")
VEXLO_TYPE_NAME(mail::RecipientRef, "RecipientRef")
VEXLO_TYPE_NAME(mail::SizeChoice, "SizeChoice")
VEXLO_TYPE_NAME(app::MailInfo, "MailInfo")
VEXLO_TYPE_NAME(app::EmailInfo, "EmailInfo")
VEXLO_TYPE_NAME(app::EmailResult, "EmailResult")
VEXLO_TYPE_NAME(app::OptionsDto, "OptionsDto")
VEXLO_TYPE_NAME(app::ToDto, "ToDto")
VEXLO_TYPE_NAME(app::Estimate, "Estimate")
VEXLO_TYPE_NAME(app::ExportDone, "ExportDone")
VEXLO_TYPE_NAME(index::cloud::CloudFile, "CloudFile")
VEXLO_TYPE_NAME(app::ProviderInfo, "ProviderInfo")
VEXLO_TYPE_NAME(app::SendEmailRequest, "SendEmailRequest")
VEXLO_TYPE_NAME(app::SaveChoice, "SaveChoice")
VEXLO_TYPE_NAME(app::SavedFrame, "SavedFrame")
VEXLO_TYPE_NAME(image::edit::Recipe, "Recipe")
VEXLO_TYPE_NAME(app::SaveArgs, "SaveArgs")
VEXLO_TYPE_NAME(image::collage::Template, "CollageTemplate")
VEXLO_TYPE_NAME(app::MailProgressEvent, "MailProgress")
VEXLO_TYPE_NAME(app::ask::Answer, "Answer")
VEXLO_TYPE_NAME(index::undo::UndoEvent, "UndoEvent")
VEXLO_TYPE_NAME(index::scanner::LatestItem, "LatestItem")
VEXLO_TYPE_NAME(index::copier::CopyStatus, "CopierStatus")
VEXLO_TYPE_NAME(index::suggest::Suggestion, "FolderSuggestion")
VEXLO_TYPE_NAME(index::scanner::ScanProgress, "ScanProgress")
VEXLO_TYPE_NAME(analysis::AnalysisStatus, "AnalysisStatus")
VEXLO_TYPE_NAME(analysis::PeopleStatus, "PeopleStatus")
VEXLO_TYPE_NAME(analysis::AnalysisOptions, "AnalysisOptions")
VEXLO_TYPE_NAME(app::ActiveFilters, "ActiveFilters")
VEXLO_TYPE_NAME(app::BuildInfo, "BuildInfo")
VEXLO_TYPE_NAME(app::Notice, "NoticePayload")
VEXLO_TYPE_NAME(app::NoticeKind, "NoticeKind")
VEXLO_TYPE_NAME(app::BrowseView, "BrowseView")
VEXLO_TYPE_NAME(app::OsStatus, "OsStatus")
VEXLO_TYPE_NAME(app::SaverShow, "SaverShow")
VEXLO_TYPE_NAME(app::ScreenInfo, "ScreenInfo")
VEXLO_TYPE_NAME(app::FolderState, "FolderState")
VEXLO_TYPE_NAME(app::PhotoTag, "PhotoTag")
VEXLO_TYPE_NAME(app::ScanStart, "ScanStart")
VEXLO_TYPE_NAME(app::TagCount, "TagCount")
VEXLO_TYPE_NAME(app::BurstOut, "BurstOut")
VEXLO_TYPE_NAME(app::drives::Removable, "Removable")
VEXLO_TYPE_NAME(app::NoticeKey, "NoticeKey")
VEXLO_TYPE_NAME(app::ScanDone, "ScanDone")
VEXLO_TYPE_NAME(app::ScanErrorEvent, "ScanErrorEvent")
VEXLO_TYPE_NAME(app::ShowFrame, "ShowFrame")
VEXLO_TYPE_NAME(app::sniff::SuggestionCount, "SuggestionCount")
VEXLO_TYPE_NAME(app::importer::ImportScan, "ImportScan")
VEXLO_TYPE_NAME(app::importer::ImportScanDone, "ImportScanDone")
VEXLO_TYPE_NAME(app::importer::ImportDone, "ImportDone")
VEXLO_TYPE_NAME(app::importer::ImportExtract, "ImportExtract")
VEXLO_TYPE_NAME(app::importer::ImportExtractDone, "ImportExtractDone")
VEXLO_TYPE_NAME(index::keep::KeepProgress, "KeepProgress")
VEXLO_TYPE_NAME(index::exporting::ExportProgress, "ExportProgress")
VEXLO_TYPE_NAME(index::copier::Report, "SyncReport")
VEXLO_TYPE_NAME(app::graph::Account, "GraphAccount")
VEXLO_TYPE_NAME(app::graph::Code, "OnedriveCode")
VEXLO_TYPE_NAME(app::graph::Progress, "ShareLinkProgress")
VEXLO_TYPE_NAME(app::importer::OpenSource, "OpenSource")
VEXLO_TYPE_NAME(app::importer::ZipLook, "ZipLook")
VEXLO_TYPE_NAME(app::find::FindProgress, "FindProgress")
VEXLO_TYPE_NAME(app::mosaic::Progress, "MosaicProgress")
VEXLO_TYPE_NAME(app::mosaic::Preview, "MosaicPreview")
VEXLO_TYPE_NAME(app::mosaic::SourceArg, "SourceArg")
VEXLO_TYPE_NAME(app::mosaic::IndexSummary, "IndexSummary")
VEXLO_TYPE_NAME(app::mosaic::DraftArgs, "DraftArgs")
VEXLO_TYPE_NAME(app::mosaic::Status, "MosaicStatus")
VEXLO_TYPE_NAME(app::mosaic::DraftResult, "DraftResult")
VEXLO_TYPE_NAME(app::mosaic::BuiltInfo, "BuiltInfo")

#undef VEXLO_TYPE_NAME

}  // namespace vexlo::app::commands
// clang-format on
