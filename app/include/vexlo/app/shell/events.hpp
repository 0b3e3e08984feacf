// The events on the bus: every back-end event with its payload type, and the
// six events the main window and the viewer window send each other through
// the back end. The page's contract is generated from these lists, and
// EventName lets only a declared name be emitted: a literal that is not
// declared does not build.
//
// A payload the back end writes by hand is Pending<"Name"> (its shape lives
// in the page's types.ts);
// void is no payload (null).
// Pure compile-time declarations and one small value type: thread-safe.
#pragma once

// One row per line, as the table reads best.
// clang-format off

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "vexlo/app/commands/declare.hpp"
#include "vexlo/app/commands/type_names.hpp"

namespace vexlo::app::events {

using commands::Name;
using commands::Pending;

enum class From : std::uint8_t { BackEnd, Window };

template <Name N, From F, class P>
struct Event {
    static constexpr auto name = N;
    static constexpr From from = F;
    using payload = P;
};
template <Name N, class P>
using BackEnd = Event<N, From::BackEnd, P>;
template <Name N, class P>
using Window = Event<N, From::Window, P>;

template <class... E>
struct EventList {};

using all_events = EventList<
    // Shell, activity and notices
    BackEnd<"activity", core::Snapshot>,
    BackEnd<"notice", Pending<"NoticePayload">>,
    BackEnd<"notice-clear", Pending<"NoticeKey">>,
    BackEnd<"undo-event", index::undo::UndoEvent>,
    // Scanning and folder suggestions
    BackEnd<"scan-progress", index::scanner::ScanProgress>,
    BackEnd<"scan-done", Pending<"ScanDone">>,
    BackEnd<"scan-error", Pending<"ScanErrorEvent">>,
    BackEnd<"suggestion-looking", commands::Text>,
    BackEnd<"suggestion-found", Pending<"FolderSuggestion">>,
    BackEnd<"suggestion-count", Pending<"SuggestionCount">>,
    BackEnd<"suggestions-done", void>,
    // Import
    BackEnd<"import-scan", Pending<"ImportScan">>,
    BackEnd<"import-scan-done", Pending<"ImportScanDone">>,
    BackEnd<"import-progress", Pending<"ImportProgress">>,
    BackEnd<"import-done", Pending<"ImportDone">>,
    BackEnd<"import-extract", Pending<"ImportExtract">>,
    BackEnd<"import-extract-done", Pending<"ImportExtractDone">>,
    // Analysis, people and duplicates
    BackEnd<"analysis-status", analysis::AnalysisStatus>,
    BackEnd<"analysis-latest", index::scanner::LatestItem>,
    BackEnd<"people-status", analysis::PeopleStatus>,
    BackEnd<"duplicate-status", core::DupStatus>,
    // Search
    BackEnd<"find-progress", app::find::FindProgress>,
    // Creations
    BackEnd<"frame-saved", void>,
    BackEnd<"show-frame", Pending<"ShowFrame">>,
    BackEnd<"mosaic-index", app::mosaic::Progress>,
    BackEnd<"mosaic-build", app::mosaic::Progress>,
    BackEnd<"mosaic-preview", app::mosaic::Preview>,
    // Export, sync folder, sharing and e-mail
    BackEnd<"export-progress", Pending<"ExportProgress">>,
    BackEnd<"export-done", Pending<"ExportDone">>,
    BackEnd<"master-copy-done", Pending<"MasterCopyDone">>,
    BackEnd<"onedrive-code", app::graph::Code>,
    BackEnd<"onedrive-state", commands::Bool>,
    BackEnd<"share-link-progress", app::graph::Progress>,
    BackEnd<"mail-progress", app::MailProgressEvent>,
    // Between the main window and the viewer window
    Window<"viewer-show", Pending<"ViewerShow">>,
    Window<"viewer-ready", void>,
    Window<"viewer-moved", Pending<"ViewerMoved">>,
    Window<"viewer-picked", void>,
    Window<"viewer-close", void>,
    Window<"viewer-closed", void>>;

namespace detail {
template <class... E>
constexpr auto names_of(EventList<E...>) {
    return std::array<std::string_view, sizeof...(E)>{E::name.view()...};
}
}  // namespace detail

inline constexpr auto names = detail::names_of(all_events{});

constexpr bool distinct_names() {
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = i + 1; j < names.size(); ++j)
            if (names[i] == names[j]) return false;
    return true;
}
static_assert(distinct_names(), "two events of the bus have one name");

constexpr bool declared(std::string_view name) {
    for (std::string_view n : names)
        if (n == name) return true;
    return false;
}

}  // namespace vexlo::app::events

namespace vexlo::app {

// The name of a declared event. From a literal it is checked when the
// program is built; a name known only at run time goes through find().
class EventName {
public:
    template <std::size_t N>
    consteval EventName(const char (&name)[N]) : name_(name, N - 1) {
        if (!events::declared(name_)) throw "not a declared event (app/include/vexlo/app/shell/events.hpp)";
    }
    static std::optional<EventName> find(std::string_view name) {
        for (std::string_view n : events::names)
            if (n == name) return EventName(n, 0);
        return std::nullopt;
    }
    std::string_view view() const { return name_; }
    operator std::string_view() const { return name_; }

private:
    constexpr EventName(std::string_view name, int) : name_(name) {}
    std::string_view name_;
};

}  // namespace vexlo::app
// clang-format on
