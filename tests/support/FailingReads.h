#pragma once

#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "support/VfsLayer.h"

namespace ridgeloom::test {

// Makes reads of a store's main file fail on purpose, as a busy file layer or a disk with an I/O error of the
// moment does, where no page is damaged. A layer over the system's own passes every call through, except the
// reads of a main database file on the thread that asked for failures, while it still owes them. `install` makes
// that layer the default; call it before the first connection of the program opens, since the store's own layer
// wraps whatever is the default then (a namespace-scope constant of the test file does).
class FailingReads {
public:
    static bool install()
    {
        static sqlite3_vfs failing;
        static const bool installed =
            registerOverSystemVfs(failing, systemVfs(), "ridgeloom-test-failing-reads", [](sqlite3_vfs& layer) {
                layer.szOsFile = static_cast<int>(sizeof(File)) + systemVfs()->szOsFile;
                layer.xOpen = open;
            });
        return installed;
    }

    // The next `count` reads of a main database file on this thread fail with `code` (an SQLite result code).
    static void failNextReads(int count, int code)
    {
        state().thread = std::this_thread::get_id();
        state().code = code;
        state().owed.store(count); // after the thread and the code, which a read sees once it sees this
    }
    // Reads that were to fail and have not: none once every one has failed.
    static int owed() { return state().owed; }
    static void stop() { state().owed = 0; }

private:
    struct State {
        std::thread::id thread;
        int code = SQLITE_IOERR_READ;
        std::atomic<int> owed{0};
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static sqlite3_vfs*& systemVfs()
    {
        static sqlite3_vfs* system = nullptr;
        return system;
    }

    // Our file, with the system's file right after it.
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
        bool mainDatabase;
    };
    static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
    {
        auto* file = reinterpret_cast<File*>(f);
        file->base.pMethods = nullptr;
        file->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(File));
        file->mainDatabase = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        const int rc = systemVfs()->xOpen(systemVfs(), name, file->real, flags, outFlags);
        if (file->real->pMethods != nullptr) file->base.pMethods = methods(file->real->pMethods);
        return rc;
    }

    static const sqlite3_io_methods* methods(const sqlite3_io_methods* system)
    {
        // Every call but xRead goes to the system's file as it stands.
        static sqlite3_io_methods m = [system] {
            sqlite3_io_methods out = *system;
            out.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
            out.xRead = read;
            out.xWrite = [](sqlite3_file* f, const void* p, int n, sqlite3_int64 at) { return real(f)->pMethods->xWrite(real(f), p, n, at); };
            out.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); };
            out.xSync = [](sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); };
            out.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); };
            out.xLock = [](sqlite3_file* f, int lock) { return real(f)->pMethods->xLock(real(f), lock); };
            out.xUnlock = [](sqlite3_file* f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); };
            out.xCheckReservedLock = [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); };
            out.xFileControl = [](sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); };
            out.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
            out.xDeviceCharacteristics = [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); };
            if (out.iVersion >= 2) {
                out.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** p) {
                    return real(f)->pMethods->xShmMap(real(f), page, size, extend, p);
                };
                out.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); };
                out.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
                out.xShmUnmap = [](sqlite3_file* f, int deleteFlag) { return real(f)->pMethods->xShmUnmap(real(f), deleteFlag); };
            }
            if (out.iVersion >= 3) {
                // No memory-mapped pages: every page comes through xRead.
                out.xFetch = [](sqlite3_file*, sqlite3_int64, int, void** p) {
                    *p = nullptr;
                    return SQLITE_OK;
                };
                out.xUnfetch = [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; };
            }
            return out;
        }();
        return &m;
    }

    static int read(sqlite3_file* f, void* buffer, int n, sqlite3_int64 at)
    {
        State& s = state();
        if (reinterpret_cast<File*>(f)->mainDatabase && s.owed.load() > 0 && std::this_thread::get_id() == s.thread) {
            s.owed.fetch_sub(1);
            return s.code;
        }
        return real(f)->pMethods->xRead(real(f), buffer, n, at);
    }
};

} // namespace ridgeloom::test
