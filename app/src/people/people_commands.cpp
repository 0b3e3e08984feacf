/*
 * Registers the commands that list people and faces and those that edit them. Lists are read
 * straight from a PeopleStore made for the call. Edits run inside the database's undoable with a
 * sentence that describes them, built beforehand from the names as they then are. Edits that may
 * give faces a person go through edit_then_tidy, which regroups and announces afterwards; the
 * others leave the groups as they are.
 */
#include "vexlo/app/people/people_commands.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "vexlo/analysis/people_service.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/people.hpp"
#include "vexlo/core/faces.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/people/people_store.hpp"
#include "vexlo/index/storage/db.hpp"

namespace vexlo::app {

namespace {

// The page size when a request names none. The two limits below cap what a request may ask for:
// the larger one for the faces of one person, the other for unsorted and ignored faces.
constexpr std::int64_t kPage = 60;
constexpr std::int64_t kMostFaces = 500;
constexpr std::int64_t kMostOfOnePerson = 5000;

// A missing or negative offset starts at the beginning.
std::int64_t offset_of(std::optional<std::int64_t> offset) { return std::max<std::int64_t>(0, offset.value_or(0)); }
std::int64_t limit_of(std::optional<std::int64_t> limit, std::int64_t most) {
    // With a cap of 500, a limit of 0 becomes 1 and 9999 becomes 500; no limit gives 60, not the
    // cap.
    return limit ? std::clamp<std::int64_t>(*limit, 1, most) : kPage;
}

// The person's name, or "a group" when it has none (or cannot be read).
std::string who(const index::Db& db, std::int64_t person) {
    auto name = index::PeopleStore(db).person_name(person);
    if (name && *name) return **name;
    return "a group";
}

// "1 face", "0 faces", "3 faces".
std::string faces(std::size_t n) { return n == 1 ? "1 face" : fmt::format("{} faces", n); }

// A name made only of white space counts as no name, the same as a missing one.
std::optional<std::string> trimmed(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    const auto t = core::trim_white_space(*name);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Regroups after an edit and tells every window; a failure is only logged.
void tidy_now(const AppState& state) {
    // The edit is already stored by now, so a failed regrouping does not take it back.
    if (auto applied = index::PeopleStore(state.db).tidy(); !applied)
        std::fprintf(stderr, "[people] cannot regroup faces: %s\n", applied.error().log_form().c_str());
    // Announced even if the regrouping failed, because the edit itself has changed what the
    // windows show. The people service may be absent, in which case nobody is told.
    if (state.people) state.people->announce();
}

// The asynchronous edits answer a failure in its display form.
template <class T>
core::Result<T> shown(core::Result<T> r) {
    // Only the error is rewritten; a good result passes through unchanged.
    if (!r) return core::fail(commands::as_log_form(r.error()));
    return r;
}

// An edit that may have given faces a person: undoable, then regrouped and announced.
template <class T, class F>
core::Result<T> edit_then_tidy(const AppState& state, const std::string& label, F&& edit, bool tidy = true) {
    // Runs the edit under its undo label and, if it worked, regroups. The edit's own result is
    // returned, so the caller does not learn of a failed regrouping, which is just logged.
    core::Result<T> done = state.db.undoable(label, false, std::forward<F>(edit));
    // A failed edit returns here, without regrouping or an announcement.
    if (!done) return shown(std::move(done));
    // Runs after undoable has returned, so the regrouping is not part of the edit that the label
    // names.
    if (tidy) tidy_now(state);
    return done;
}

// The label counts the ids as sent, so a repeated id counts twice: three ids and a person without
// a name give "Moved 3 faces to a group".
core::Status move_faces(const AppState& state, const std::vector<std::int64_t>& ids, std::int64_t person) {
    const auto label = fmt::format("Moved {} to {}", faces(ids.size()), who(state.db, person));
    return edit_then_tidy<void>(state, label, [&] { return index::PeopleStore(state.db).move_faces(ids, person); });
}

core::Result<std::int64_t> rename_person(const AppState& state, std::int64_t person,
                                         const std::optional<std::string>& name) {
    // The trimmed name serves the label and decides whether to regroup. The store receives the
    // name as it was sent.
    const auto clean = trimmed(name);
    const auto label =
        clean ? fmt::format("Named {}", *clean) : fmt::format("Cleared the name of {}", who(state.db, person));
    // Clearing a name gives no face a person: nothing to regroup or announce.
    return edit_then_tidy<std::int64_t>(
        state, label, [&] { return index::PeopleStore(state.db).name_person(person, name); }, clean.has_value());
}

core::Result<std::int64_t> new_person_from_faces(const AppState& state, const std::vector<std::int64_t>& ids,
                                                 const std::optional<std::string>& name) {
    // As in a rename, the trimmed name is just for the label. Unlike there, the regrouping runs
    // even without a name, since the faces have a new person either way.
    const auto clean = trimmed(name);
    const auto label = clean ? fmt::format("Started {} from {}", *clean, faces(ids.size()))
                             : fmt::format("Started a person from {}", faces(ids.size()));
    return edit_then_tidy<std::int64_t>(state, label,
                                        [&] { return index::PeopleStore(state.db).new_person_from_faces(ids, name); });
}

// Goes to undoable directly and not through edit_then_tidy, so no regrouping follows the split and
// nothing is announced from here. An error still gets its display form.
core::Result<std::uint64_t> split_group(const AppState& state, std::int64_t group) {
    const auto label = fmt::format("Split {}", who(state.db, group));
    return shown(state.db.undoable(label, false, [&] { return index::PeopleStore(state.db).split_group(group); }));
}

// A quick edit on the dispatching thread: undoable, no regrouping.
template <class F>
core::Status quick(const AppState& state, const std::string& label, F&& edit) {
    // The error is returned as it came, not in the display form that shown gives the other edits.
    return state.db.undoable(label, false, std::forward<F>(edit));
}

}  // namespace

// Binds each command name to a handler through the type of its argument. The handlers capture
// nothing: state and arguments come with the call, so they can outlive this function.
void register_people_commands(CommandTable& t) {
    using commands::people::In;
    t.on([](const In<"list_face_people">& in) {
        return index::PeopleStore(in.state().db).list_face_people(in.get<"view">());
    });
    t.on([](const In<"faces_of_person">& in) {
        return index::PeopleStore(in.state().db)
            .faces_of_person(in.get<"personId">(), offset_of(in.get<"offset">()),
                             limit_of(in.get<"limit">(), kMostOfOnePerson), in.get<"order">());
    });
    t.on([](const In<"unsorted_faces">& in) {
        return index::PeopleStore(in.state().db)
            .unsorted_faces(offset_of(in.get<"offset">()), limit_of(in.get<"limit">(), kMostFaces));
    });
    t.on([](const In<"ignored_faces">& in) {
        return index::PeopleStore(in.state().db)
            .ignored_faces(offset_of(in.get<"offset">()), limit_of(in.get<"limit">(), kMostFaces));
    });
    t.on([](const In<"face_overview">& in) { return index::PeopleStore(in.state().db).face_overview(); });
    t.on([](const In<"list_people">& in) { return index::PeopleStore(in.state().db).list_people(); });
    t.on([](const In<"faces_for">& in) { return index::PeopleStore(in.state().db).faces_of(in.get<"photoId">()); });
    t.on([](const In<"suggest_for_group">& in) {
        return index::PeopleStore(in.state().db).suggest_for_group(in.get<"id">());
    });
    t.on([](const In<"suggest_for_faces">& in) {
        return index::PeopleStore(in.state().db).suggest_for_faces(in.get<"faceIds">());
    });

    t.on([](const In<"hide_person">& in) {
        const auto& db = in.state().db;
        const auto id = in.get<"id">();
        // The label is an argument, so the name is read before quick runs the edit.
        return quick(in.state(), "Hid " + who(db, id), [&] { return index::PeopleStore(db).hide_person(id); });
    });
    t.on([](const In<"unhide_person">& in) {
        const auto& db = in.state().db;
        const auto id = in.get<"id">();
        return quick(in.state(), "Showed " + who(db, id), [&] { return index::PeopleStore(db).unhide_person(id); });
    });
    t.on([](const In<"ignore_faces">& in) {
        const auto& ids = in.get<"faceIds">();
        // The edit refers to ids without copying them; that holds because undoable has run it by
        // the time quick returns its result.
        return quick(in.state(), "Ignored " + faces(ids.size()),
                     [&] { return index::PeopleStore(in.state().db).ignore_faces(ids); });
    });
    t.on([](const In<"unignore_faces">& in) {
        const auto& ids = in.get<"faceIds">();
        return quick(in.state(), "Stopped ignoring " + faces(ids.size()),
                     [&] { return index::PeopleStore(in.state().db).unignore_faces(ids); });
    });
    t.on([](const In<"reject_faces">& in) {
        const auto& ids = in.get<"faceIds">();
        // Faces may belong to different people, so the label speaks of "a person" and looks up no
        // name.
        return quick(in.state(), fmt::format("Took {} off a person", faces(ids.size())),
                     [&] { return index::PeopleStore(in.state().db).reject_faces(ids); });
    });
    // Confirming single faces is a quick edit, without regrouping; confirm_person below does
    // regroup.
    t.on([](const In<"confirm_faces">& in) {
        const auto& ids = in.get<"faceIds">();
        return quick(in.state(), "Confirmed " + faces(ids.size()),
                     [&] { return index::PeopleStore(in.state().db).confirm_faces(ids); });
    });
    t.on([](const In<"set_person_cover">& in) {
        const auto& db = in.state().db;
        const auto person = in.get<"person">();
        return quick(in.state(), "Changed the picture of " + who(db, person),
                     [&] { return index::PeopleStore(db).set_person_cover(person, in.get<"face">()); });
    });

    t.on([](const In<"move_faces">& in) { return move_faces(in.state(), in.get<"faceIds">(), in.get<"personId">()); });
    t.on([](const In<"rename_person">& in) { return rename_person(in.state(), in.get<"id">(), in.get<"name">()); });
    t.on([](const In<"confirm_person">& in) {
        const auto& state = in.state();
        const auto id = in.get<"id">();
        // Confirming a whole person takes the longer way, so other faces are regrouped and the
        // windows are told.
        return edit_then_tidy<void>(state, "Confirmed " + who(state.db, id),
                                    [&] { return index::PeopleStore(state.db).confirm_person(id); });
    });
    t.on([](const In<"assign_group">& in) {
        const auto& state = in.state();
        const auto from = in.get<"from">(), into = in.get<"into">();
        // Both names are read while the two groups are still apart; after the edit they could no
        // longer be told from each other.
        const auto label = fmt::format("Joined {} to {}", who(state.db, from), who(state.db, into));
        return edit_then_tidy<void>(state, label,
                                    [&] { return index::PeopleStore(state.db).assign_group(from, into); });
    });
    t.on([](const In<"new_person_from_faces">& in) {
        return new_person_from_faces(in.state(), in.get<"faceIds">(), in.get<"name">());
    });
    t.on([](const In<"split_group">& in) { return split_group(in.state(), in.get<"id">()); });
    // Regroups on request, outside undoable, so it gets no undo label. In contrast to tidy_now, a
    // failure goes back to the caller and nothing is announced here.
    t.on([](const In<"tidy_faces">& in) { return shown(index::PeopleStore(in.state().db).tidy()); });
}

}  // namespace vexlo::app
