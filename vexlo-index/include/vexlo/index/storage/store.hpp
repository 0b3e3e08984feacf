// Store: the base of the stores, one per area of the library (photo rows,
// folders, people, slideshows ...). A store is a small value over a Db
// handle that holds one area's queries and changes:
//
//     PhotoStore(db).get_photo(id);
//     SlideshowStore shows(db);  shows.touch_slideshow(id);
//
// It keeps a pointer to the handle, so the Db must outlive it; it is cheap to
// make for each call and to copy. The connections stay the Db's: a store
// borrows the writer or a reader for the length of one method, and only the
// stores listed below may borrow them, so no other code takes the writer's
// mutex by hand. Each store's header says which connection its methods use.
//
// ConnectionLoan: one connection lent out with its mutex held, released
// when the loan drops.
#pragma once

#include <mutex>
#include <utility>

namespace vexlo::index {

class Db;
namespace sql {
class Connection;
}

class ConnectionLoan {
public:
    sql::Connection& operator*() const { return *conn_; }
    sql::Connection* operator->() const { return conn_; }

private:
    friend class Db;
    ConnectionLoan(std::unique_lock<std::mutex> lock, sql::Connection* conn) : lock_(std::move(lock)), conn_(conn) {}
    std::unique_lock<std::mutex> lock_;
    sql::Connection* conn_;
};

class Store {
public:
    explicit Store(const Db& db) noexcept : db_(&db) {}
    const Db& db() const noexcept { return *db_; }

private:
    // The stores of this library, and only they, borrow connections.
    friend class AnalysisStore;
    friend class BrowseStore;
    friend class DuplicateStore;
    friend class FacetStore;
    friend class FolderStore;
    friend class MailStore;
    friend class PeopleStore;
    friend class PhotoStore;
    friend class PickStore;
    friend class SettingStore;
    friend class SlideshowStore;
    friend class SourceStore;
    friend class SwitchStore;
    friend class SyncStore;
    friend class TripStore;
    friend class UserTagStore;

    // The writer, its mutex held for the loan's life: a method that takes it
    // for its whole body is atomic against every other method of any store.
    ConnectionLoan conn() const;
    // A free read-only connection beside the writer (waiting for one when all
    // are busy), or the writer when none could be opened.
    ConnectionLoan read_conn() const;

    const Db* db_;
};

}  // namespace vexlo::index
