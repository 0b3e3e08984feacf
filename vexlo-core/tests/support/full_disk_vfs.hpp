// A SQLite file layer for tests where no small disk can be mounted: it sits
// over SQLite's own (as the default layer while it is installed) and, while
// `full` is set, refuses every write and every growth of a file the way a
// full disk does (SQLITE_FULL), so the library meets a full disk without one.
#pragma once

#include <sqlite3.h>

#include <atomic>

namespace vexlo::testing {

// Stands between SQLite and its default file layer. The constructor registers a copy of that layer
// whose open() puts a File in front of the real handle, and the methods from wrap() pass calls on
// to the handle, asking full() first where a file could grow. State is static and shared, so only
// one value may live at a time: a second would find this layer as the default and forward to
// itself.
class FullDiskVfs {
public:
    // Atomic, so a test can fill or free the disk while other threads are using a database.
    static std::atomic<bool>& full() {
        static std::atomic<bool> flag{false};
        return flag;
    }

    // Puts the layer in place as the default until this value goes.
    FullDiskVfs() {
        // Must come before the registration below, after which the default found would be this
        // layer.
        real() = sqlite3_vfs_find(nullptr);
        // Static because SQLite keeps the pointer and links the struct into its list. The copy
        // brings along the calls that are not replaced, such as deleting a file.
        static sqlite3_vfs vfs = *real();
        vfs.zName = "vexlo-full-disk";
        // SQLite allocates this many bytes per open file: the File, then the real layer's handle.
        // If File takes 16 and the real handle 120, it is 136.
        vfs.szOsFile = int(sizeof(File)) + real()->szOsFile;
        vfs.xOpen = open;
        sqlite3_vfs_register(&vfs, 1);
        vfs_ = &vfs;
    }
    ~FullDiskVfs() {
        full() = false;
        sqlite3_vfs_unregister(vfs_);
        sqlite3_vfs_register(real(), 1);
    }
    FullDiskVfs(const FullDiskVfs&) = delete;
    FullDiskVfs& operator=(const FullDiskVfs&) = delete;

private:
    struct File {
        // Has to stay first: SQLite passes a pointer to this member, and in() casts it back to
        // File.
        sqlite3_file base;
        sqlite3_file* inner;
    };

    static sqlite3_vfs*& real() {
        static sqlite3_vfs* vfs = nullptr;
        return vfs;
    }
    static sqlite3_file* in(sqlite3_file* f) { return reinterpret_cast<File*>(f)->inner; }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
        auto* file = reinterpret_cast<File*>(f);
        file->inner = reinterpret_cast<sqlite3_file*>(file + 1);
        // SQLite calls xClose only when the methods are set, so they stay null until the real open
        // has succeeded.
        file->base.pMethods = nullptr;
        const int rc = real()->xOpen(real(), name, file->inner, flags, out_flags);
        if (rc != SQLITE_OK || !file->inner->pMethods) return rc;
        static sqlite3_io_methods methods = wrap(*file->inner->pMethods);
        file->base.pMethods = &methods;
        return rc;
    }

    // Real methods expect their own handle, so even plain calls need a forwarder that swaps f for
    // in(f). The lambdas capture nothing, as C function pointers require, and look the methods up
    // through the file at call time.
    static sqlite3_io_methods wrap(const sqlite3_io_methods& m) {
        sqlite3_io_methods w = m;
        w.xClose = [](sqlite3_file* f) { return in(f)->pMethods->xClose(in(f)); };
        w.xRead = [](sqlite3_file* f, void* p, int n, sqlite3_int64 at) {
            return in(f)->pMethods->xRead(in(f), p, n, at);
        };
        w.xWrite = [](sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
            if (full()) return SQLITE_FULL;
            return in(f)->pMethods->xWrite(in(f), p, n, at);
        };
        w.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
            sqlite3_int64 now = 0;
            // Only growth is refused: with 4096 bytes in the file, 8192 fails while 0 goes
            // through.
            if (full() && in(f)->pMethods->xFileSize(in(f), &now) == SQLITE_OK && size > now) return SQLITE_FULL;
            return in(f)->pMethods->xTruncate(in(f), size);
        };
        w.xSync = [](sqlite3_file* f, int flags) { return in(f)->pMethods->xSync(in(f), flags); };
        w.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) { return in(f)->pMethods->xFileSize(in(f), size); };
        w.xLock = [](sqlite3_file* f, int lock) { return in(f)->pMethods->xLock(in(f), lock); };
        w.xUnlock = [](sqlite3_file* f, int lock) { return in(f)->pMethods->xUnlock(in(f), lock); };
        w.xCheckReservedLock = [](sqlite3_file* f, int* out) {
            return in(f)->pMethods->xCheckReservedLock(in(f), out);
        };
        w.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            return in(f)->pMethods->xFileControl(in(f), op, arg);
        };
        w.xSectorSize = [](sqlite3_file* f) { return in(f)->pMethods->xSectorSize(in(f)); };
        w.xDeviceCharacteristics = [](sqlite3_file* f) { return in(f)->pMethods->xDeviceCharacteristics(in(f)); };
        // The write-ahead log's index cannot grow on a full disk either.
        w.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
            // Without extend, the real layer still maps what exists but answers OK with a null
            // pointer for a missing region. The next line turns that into SQLITE_FULL.
            const int rc = in(f)->pMethods->xShmMap(in(f), page, size, full() ? 0 : extend, out);
            if (rc == SQLITE_OK && extend && full() && !*out) return SQLITE_FULL;
            return rc;
        };
        w.xShmLock = [](sqlite3_file* f, int at, int n, int flags) {
            return in(f)->pMethods->xShmLock(in(f), at, n, flags);
        };
        w.xShmBarrier = [](sqlite3_file* f) { in(f)->pMethods->xShmBarrier(in(f)); };
        w.xShmUnmap = [](sqlite3_file* f, int del) { return in(f)->pMethods->xShmUnmap(in(f), del); };
        w.xFetch = [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
            return in(f)->pMethods->xFetch(in(f), at, n, out);
        };
        w.xUnfetch = [](sqlite3_file* f, sqlite3_int64 at, void* p) { return in(f)->pMethods->xUnfetch(in(f), at, p); };
        return w;
    }

    sqlite3_vfs* vfs_ = nullptr;
};

}  // namespace vexlo::testing
