#include "platform/data/WalWriteBatching.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace ridgeloom::data {

namespace {

constexpr const char* vfsName = "ridgeloom-wal-batching";
// Bytes held at most before they go to the system: the system layer takes at most 128 KiB less one byte in
// one write (it masks larger counts), and SQLite's own pages are at most 64 KiB.
constexpr int gatherCapacity = 124 * 1024;
constexpr int frameHeaderSize = 24;

sqlite3_vfs* systemVfs = nullptr;
sqlite3_vfs batchingVfs;

// One open file as SQLite sees it: our methods, then what this layer keeps, then the system's own file.
struct File {
    sqlite3_file io;
    sqlite3_file* real = nullptr;
    // A store file: the log its connection writes, while that log is open.
    File* log = nullptr;
    // A log: its store file, and the bytes gathered from `start` on, not yet handed to the system.
    File* store = nullptr;
    std::unique_ptr<char[]> gathered;
    sqlite3_int64 start = 0;
    int length = 0;
    // Where the page of the commit frame whose header was just written goes: writing it ends the transaction.
    sqlite3_int64 commitPageAt = -1;
};

constexpr int fileSize()
{
    return int((sizeof(File) + 7) & ~size_t(7));
}

File* fileOf(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* realOf(sqlite3_file* f) { return fileOf(f)->real; }

// Store files by the name SQLite gave them, so a log finds the store file of its own connection.
std::mutex storesLock;
std::unordered_map<const char*, File*>& stores()
{
    static auto* map = new std::unordered_map<const char*, File*>;
    return *map;
}

// Hands what is gathered to the system. A failed write drops it: SQLite rolls the transaction back and writes
// those frames again, from the same places, in its next one.
int handOver(File& log)
{
    if (log.length == 0) return SQLITE_OK;
    const int length = log.length;
    log.length = 0;
    return log.real->pMethods->xWrite(log.real, log.gathered.get(), length, log.start);
}

uint32_t bigEndian32(const void* p)
{
    const auto* b = static_cast<const unsigned char*>(p);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

// ---- the log's methods: writes are gathered, everything else hands them over first ----

int logClose(sqlite3_file* f)
{
    File* log = fileOf(f);
    handOver(*log);
    {
        std::lock_guard<std::mutex> guard(storesLock);
        if (log->store != nullptr) log->store->log = nullptr;
    }
    const int rc = log->real->pMethods != nullptr ? log->real->pMethods->xClose(log->real) : SQLITE_OK;
    log->~File();
    return rc;
}

int logRead(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset)
{
    if (const int rc = handOver(*fileOf(f)); rc != SQLITE_OK) return rc;
    return realOf(f)->pMethods->xRead(realOf(f), out, amount, offset);
}

int logWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset)
{
    File& log = *fileOf(f);
    if (log.length > 0 && (offset != log.start + log.length || log.length + amount > gatherCapacity)) {
        if (const int rc = handOver(log); rc != SQLITE_OK) return rc;
    }
    if (amount >= gatherCapacity) return log.real->pMethods->xWrite(log.real, data, amount, offset);
    if (!log.gathered) {
        log.gathered.reset(new (std::nothrow) char[gatherCapacity]);
        if (!log.gathered) return log.real->pMethods->xWrite(log.real, data, amount, offset);
    }
    if (log.length == 0) log.start = offset;
    std::memcpy(log.gathered.get() + log.length, data, size_t(amount));
    log.length += amount;
    // A frame header gives the store's size in pages only on the frame that commits a transaction.
    if (amount == frameHeaderSize && bigEndian32(static_cast<const char*>(data) + 4) != 0) {
        log.commitPageAt = offset + frameHeaderSize;
    } else if (offset == log.commitPageAt) {
        log.commitPageAt = -1;
        return handOver(log);
    }
    return SQLITE_OK;
}

int logTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    if (const int rc = handOver(*fileOf(f)); rc != SQLITE_OK) return rc;
    return realOf(f)->pMethods->xTruncate(realOf(f), size);
}

int logSync(sqlite3_file* f, int flags)
{
    if (const int rc = handOver(*fileOf(f)); rc != SQLITE_OK) return rc;
    return realOf(f)->pMethods->xSync(realOf(f), flags);
}

int logFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    if (const int rc = handOver(*fileOf(f)); rc != SQLITE_OK) return rc;
    return realOf(f)->pMethods->xFileSize(realOf(f), size);
}

int logFileControl(sqlite3_file* f, int op, void* arg)
{
    if (const int rc = handOver(*fileOf(f)); rc != SQLITE_OK) return rc;
    return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
}

// ---- methods passed straight on (a log's and a store file's) ----

int passClose(sqlite3_file* f)
{
    File* file = fileOf(f);
    {
        std::lock_guard<std::mutex> guard(storesLock);
        auto& map = stores();
        for (auto it = map.begin(); it != map.end(); ++it)
            if (it->second == file) {
                map.erase(it);
                break;
            }
        if (file->log != nullptr) file->log->store = nullptr;
    }
    const int rc = file->real->pMethods != nullptr ? file->real->pMethods->xClose(file->real) : SQLITE_OK;
    file->~File();
    return rc;
}
int passRead(sqlite3_file* f, void* out, int n, sqlite3_int64 o) { return realOf(f)->pMethods->xRead(realOf(f), out, n, o); }
int passWrite(sqlite3_file* f, const void* d, int n, sqlite3_int64 o) { return realOf(f)->pMethods->xWrite(realOf(f), d, n, o); }
int passTruncate(sqlite3_file* f, sqlite3_int64 s) { return realOf(f)->pMethods->xTruncate(realOf(f), s); }
int passSync(sqlite3_file* f, int flags) { return realOf(f)->pMethods->xSync(realOf(f), flags); }
int passFileSize(sqlite3_file* f, sqlite3_int64* s) { return realOf(f)->pMethods->xFileSize(realOf(f), s); }
int passFileControl(sqlite3_file* f, int op, void* a) { return realOf(f)->pMethods->xFileControl(realOf(f), op, a); }
int passLock(sqlite3_file* f, int l) { return realOf(f)->pMethods->xLock(realOf(f), l); }
int passUnlock(sqlite3_file* f, int l) { return realOf(f)->pMethods->xUnlock(realOf(f), l); }
int passCheckReservedLock(sqlite3_file* f, int* out) { return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out); }
int passSectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int passDeviceCharacteristics(sqlite3_file* f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); }
int passShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out)
{
    return realOf(f)->pMethods->xShmMap(realOf(f), region, size, extend, out);
}
int passShmLock(sqlite3_file* f, int offset, int n, int flags) { return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags); }
int passShmUnmap(sqlite3_file* f, int deleteFlag) { return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag); }
int passFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** out) { return realOf(f)->pMethods->xFetch(realOf(f), o, n, out); }
int passUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return realOf(f)->pMethods->xUnfetch(realOf(f), o, p); }

// The step that publishes a transaction's frames to other connections: the log holds nothing back past it.
void storeShmBarrier(sqlite3_file* f)
{
    if (File* log = fileOf(f)->log) handOver(*log);
    realOf(f)->pMethods->xShmBarrier(realOf(f));
}

void passShmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }

// Taking or giving up a lock of the log (the write lock at the end of a transaction that did not commit among
// them): nothing this connection gathered may reach the file once another connection can write to it.
int storeShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    if (File* log = fileOf(f)->log) handOver(*log);
    return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}

const sqlite3_io_methods logMethods = {
    3,          logClose,         logRead,          logWrite,         logTruncate, logSync,
    logFileSize, passLock,        passUnlock,       passCheckReservedLock, logFileControl, passSectorSize,
    passDeviceCharacteristics, passShmMap, passShmLock, passShmBarrier, passShmUnmap, passFetch,
    passUnfetch,
};

const sqlite3_io_methods storeMethods = {
    3,           passClose,        passRead,         passWrite,        passTruncate, passSync,
    passFileSize, passLock,        passUnlock,       passCheckReservedLock, passFileControl, passSectorSize,
    passDeviceCharacteristics, passShmMap, storeShmLock, storeShmBarrier, passShmUnmap, passFetch,
    passUnfetch,
};

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
{
    const bool isLog = (flags & SQLITE_OPEN_WAL) != 0 && name != nullptr;
    const bool isStore = (flags & SQLITE_OPEN_MAIN_DB) != 0 && name != nullptr;
    // Journals, temporary files and the like are the system's own files, used as they are.
    if (!isLog && !isStore) return systemVfs->xOpen(systemVfs, name, f, flags, outFlags);

    auto* file = new (f) File;
    file->io.pMethods = nullptr;
    file->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + fileSize());
    file->real->pMethods = nullptr;
    const int rc = systemVfs->xOpen(systemVfs, name, file->real, flags, outFlags);
    if (rc != SQLITE_OK || file->real->pMethods == nullptr) {
        // SQLite does not close a file whose open failed; the system's own half closes itself.
        file->~File();
        f->pMethods = nullptr;
        return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
    }
    std::lock_guard<std::mutex> guard(storesLock);
    if (isStore) {
        stores()[name] = file;
        file->io.pMethods = &storeMethods;
    } else {
        const auto it = stores().find(sqlite3_filename_database(name));
        if (it != stores().end()) {
            file->store = it->second;
            it->second->log = file;
        }
        file->io.pMethods = &logMethods;
    }
    return SQLITE_OK;
}

int remove(sqlite3_vfs*, const char* name, int syncDir) { return systemVfs->xDelete(systemVfs, name, syncDir); }
int access(sqlite3_vfs*, const char* name, int flags, int* out) { return systemVfs->xAccess(systemVfs, name, flags, out); }
int fullPathname(sqlite3_vfs*, const char* name, int n, char* out) { return systemVfs->xFullPathname(systemVfs, name, n, out); }
void* dlOpen(sqlite3_vfs*, const char* name) { return systemVfs->xDlOpen(systemVfs, name); }
void dlError(sqlite3_vfs*, int n, char* out) { systemVfs->xDlError(systemVfs, n, out); }
void (*dlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return systemVfs->xDlSym(systemVfs, handle, symbol); }
void dlClose(sqlite3_vfs*, void* handle) { systemVfs->xDlClose(systemVfs, handle); }
int randomness(sqlite3_vfs*, int n, char* out) { return systemVfs->xRandomness(systemVfs, n, out); }
int sleep(sqlite3_vfs*, int microseconds) { return systemVfs->xSleep(systemVfs, microseconds); }
int currentTime(sqlite3_vfs*, double* out) { return systemVfs->xCurrentTime(systemVfs, out); }
int lastError(sqlite3_vfs*, int n, char* out) { return systemVfs->xGetLastError(systemVfs, n, out); }
int currentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return systemVfs->xCurrentTimeInt64(systemVfs, out); }

} // namespace

const char* walWriteBatchingVfs()
{
    static const bool registered = [] {
        systemVfs = sqlite3_vfs_find(nullptr);
        if (systemVfs == nullptr || systemVfs->iVersion < 2) return false;
        batchingVfs = sqlite3_vfs{};
        batchingVfs.iVersion = 2;
        batchingVfs.szOsFile = fileSize() + systemVfs->szOsFile;
        batchingVfs.mxPathname = systemVfs->mxPathname;
        batchingVfs.zName = vfsName;
        batchingVfs.xOpen = open;
        batchingVfs.xDelete = remove;
        batchingVfs.xAccess = access;
        batchingVfs.xFullPathname = fullPathname;
        batchingVfs.xDlOpen = dlOpen;
        batchingVfs.xDlError = dlError;
        batchingVfs.xDlSym = dlSym;
        batchingVfs.xDlClose = dlClose;
        batchingVfs.xRandomness = randomness;
        batchingVfs.xSleep = sleep;
        batchingVfs.xCurrentTime = currentTime;
        batchingVfs.xGetLastError = lastError;
        batchingVfs.xCurrentTimeInt64 = currentTimeInt64;
        return sqlite3_vfs_register(&batchingVfs, 0) == SQLITE_OK;
    }();
    // Without it (a system layer too old to wrap), connections use the system's own.
    return registered ? vfsName : nullptr;
}

} // namespace ridgeloom::data
