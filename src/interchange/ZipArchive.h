#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "platform/CancellationToken.h"
#include "platform/Expected.h"

struct zip;

namespace ridgeloom {

// The caps of one ZIP archive, on the bytes actually inflated.
struct ZipLimits {
    int64_t maxEntrySize = 100'000'000;      // one entry
    int64_t maxArchiveSize = 20'000'000'000; // every entry read from one archive
    // Inflated bytes per packed byte of one entry, judged once an entry passes `ratioFreeSize`. Real activity
    // files pack 5 to 20 times (FIT 2 to 5, GPX and TCX up to about 20), and DEFLATE reaches about 1,000 only
    // on long runs of one byte, which nothing but a bomb holds: 100 leaves five times the most compressible
    // real file and stops a bomb after a tenth of what it would cost.
    int64_t maxRatio = 100;
    // An entry inflating to no more than this is not judged by its ratio: it costs too little to matter, and
    // small files are where ratios vary most.
    int64_t ratioFreeSize = 1'000'000;
};

// A ZIP archive read in this process. Opening lists the entries and judges their names here: folders,
// links and other special entries are left out, and a name that is absolute or climbs out with ".." is
// refused (a name is only ever a name: nothing is written to disk). Entries are inflated into memory with
// the bytes actually produced counted against the caps, whatever sizes the archive declares. Several threads
// may read entries at once; each read takes a handle of its own on the file.
class ZipArchive {
public:
    using Limits = ZipLimits;

    struct Entry {
        uint64_t index = 0;
        QString name;             // as stored: a path inside the archive
        int64_t declaredSize = 0; // what the archive says it inflates to
        int64_t packedSize = 0;   // its compressed bytes
        // Why it is never inflated (its data overlap another entry's, or it declares more than the ratio cap);
        // reading it answers this as its error.
        std::optional<QString> refusal;
    };

    // The archive, or why it cannot be read. Only a regular file is opened (never waited on).
    static Expected<std::shared_ptr<ZipArchive>, QString> open(const QString& path, Limits limits = {});

    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Regular file entries with acceptable names, in the archive's order.
    const std::vector<Entry>& entries() const { return entries_; }
    // An entry left out of `entries`, and why ("its name leads outside the archive", "it is a symbolic link").
    // Folders are not listed.
    struct Refusal {
        QString name;
        QString reason;
        bool operator==(const Refusal&) const = default;
    };
    // Entries refused by their kind (links, devices) or their names (absolute, or leading outside the
    // archive), in the archive's order.
    const std::vector<Refusal>& refused() const { return refused_; }
    const Limits& limits() const { return limits_; }

    // Why an entry could not be read.
    struct ReadError {
        QString text;
        bool archiveOverLimit = false; // the archive as a whole passed maxArchiveSize: nothing more is read
        bool cancelled = false;
    };
    // One entry's content, or why it could not be read. `cancelled` is asked between chunks of inflation.
    Expected<QByteArray, ReadError> read(const Entry& entry, const Stop& cancelled = {}) const;

    // Bytes inflated from this archive so far, by every reader.
    int64_t inflated() const { return inflated_.load(std::memory_order_relaxed); }

    static QString tooLargeText(int64_t limit); // "larger than 100 MB when unpacked"
    static QString ratioText(int64_t ratio);    // "it inflates to more than 100 times its packed size"
    static QString overlapText();               // "its packed data overlap another entry's"

private:
    ZipArchive(QString path, Limits limits);
    struct Handle;
    // A descriptor of the archive's file, or why it cannot be opened.
    Expected<int, QString> openFile() const;
    // The most one entry of `packedSize` compressed bytes may inflate to by the ratio cap.
    int64_t ratioAllowance(int64_t packedSize) const;
    // An idle handle, or a new one on the file, or why none could be made.
    Expected<std::unique_ptr<Handle>, QString> acquire() const;
    void release(std::unique_ptr<Handle> handle) const;

    QString path_;
    Limits limits_;
    std::vector<Entry> entries_;
    std::vector<Refusal> refused_;
    // Bytes of the file replaced in the view the library reads (offset, value), by offset; empty: the file.
    std::shared_ptr<const std::vector<std::pair<uint64_t, uint8_t>>> patches_;
    mutable dev_t device_ = 0; // the file first opened; every handle opens the same one
    mutable ino_t inode_ = 0;
    mutable std::atomic<int64_t> inflated_{0};
    mutable std::mutex mutex_;
    mutable std::vector<std::unique_ptr<Handle>> idle_;
};

} // namespace ridgeloom
