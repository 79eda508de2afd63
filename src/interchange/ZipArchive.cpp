#include "interchange/ZipArchive.h"

#include <QFile>
#include <QRegularExpression>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace ridgeloom {

namespace {

constexpr zip_uint64_t chunkSize = 256 * 1024; // inflated between two looks at `cancelled`
constexpr int64_t firstReservation = 1024 * 1024; // an entry's buffer before its bytes show it needs more

QString megabytes(int64_t bytes) { return QString::number((bytes + 999'999) / 1'000'000); }

QString zipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// A name that is absolute (either slash, a drive letter) or has a ".." component would point outside the
// archive if it were ever unpacked; such an entry is refused.
bool leadsOutside(const QString& name)
{
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))) return true;
    if (name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter()) return true;
    for (const QString& part : name.split(QRegularExpression(QStringLiteral("[/\\\\]"))))
        if (part == QLatin1String("..")) return true;
    return false;
}

// ---- the central directory, read here for the places of the entries' data ----

uint16_t le16(const char* p) { return uint16_t(uint8_t(p[0]) | uint16_t(uint8_t(p[1])) << 8); }
uint32_t le32(const char* p) { return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16; }
uint64_t le64(const char* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

constexpr uint16_t utf8Flag = 0x0800;

// `length` bytes at `offset`, or fewer at the end of the file; empty when the file cannot be read there.
QByteArray readAt(int fd, uint64_t offset, uint64_t length)
{
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + got, size_t(out.size() - got), off_t(offset + uint64_t(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    out.truncate(got);
    return out;
}

// Whether the library takes these bytes as UTF-8 when an entry says they are: its own test, byte for byte
// (printable ASCII, tab and line breaks, and well-formed lead and continuation bytes of up to four).
bool libraryTakesAsUtf8(const QByteArray& text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.constData());
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length; ++i) {
        const unsigned char c = s[i];
        if ((c > 31 && c < 128) || c == '\r' || c == '\n' || c == '\t') continue;
        int more = 0;
        if ((c & 0xE0) == 0xC0) more = 1;
        else if ((c & 0xF0) == 0xE0) more = 2;
        else if ((c & 0xF8) == 0xF0) more = 3;
        else return false;
        if (i + more >= length) return false;
        for (int k = 1; k <= more; ++k)
            if ((s[i + k] & 0xC0) != 0x80) return false;
        i += more;
    }
    return true;
}

// One record of the central directory, as stored (its name is not kept: only whether the library takes it).
struct DirectoryRecord {
    uint32_t crc = 0;
    uint64_t packedSize = 0;
    uint64_t unpackedSize = 0;
    uint64_t localOffset = 0;
    uint64_t flagsAt = 0;    // where its general-purpose flags are in the file
    bool misflagged = false; // flagged UTF-8, with a name or comment the library refuses as UTF-8
};

// A central directory read a window at a time, so that its size costs no more memory than a window.
class DirectoryReader {
public:
    DirectoryReader(int fd, uint64_t offset, uint64_t size) : fd_(fd), offset_(offset), size_(size) {}

    // `length` bytes at `at` from the directory's start, or null when they are not all there.
    const char* bytes(uint64_t at, uint64_t length)
    {
        if (at > size_ || size_ - at < length) return nullptr;
        if (at < start_ || at + length > start_ + uint64_t(window_.size())) {
            constexpr uint64_t windowSize = 1024 * 1024;
            start_ = at;
            window_ = readAt(fd_, offset_ + at, std::min(size_ - at, std::max(length, windowSize)));
            if (uint64_t(window_.size()) < length) return nullptr;
        }
        return window_.constData() + (at - start_);
    }

private:
    int fd_;
    uint64_t offset_, size_, start_ = 0;
    QByteArray window_;
};

// The `count` records of the central directory of `size` bytes at `offset`, or nothing when it does not parse.
std::optional<std::vector<DirectoryRecord>> readRecords(int fd, uint64_t offset, uint64_t size, uint64_t count)
{
    constexpr uint64_t fixed = 46;
    DirectoryReader directory(fd, offset, size);
    std::vector<DirectoryRecord> records;
    records.reserve(size_t(std::min<uint64_t>(count, 1 << 16))); // grown by records actually read, not by the count
    uint64_t at = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const char* head = directory.bytes(at, fixed);
        if (!head || le32(head) != 0x02014b50) return std::nullopt;
        const uint64_t nameLength = le16(head + 28), extraLength = le16(head + 30), commentLength = le16(head + 32);
        const char* r = directory.bytes(at, fixed + nameLength + extraLength + commentLength);
        if (!r) return std::nullopt;
        DirectoryRecord record;
        record.flagsAt = offset + at + 8;
        record.crc = le32(r + 16);
        record.packedSize = le32(r + 20);
        record.unpackedSize = le32(r + 24);
        record.localOffset = le32(r + 42);
        // The zip64 extra field holds, in this order, those of the three that are all ones here.
        const char* extra = r + fixed + nameLength;
        for (uint64_t e = 0; e + 4 <= extraLength;) {
            const uint16_t id = le16(extra + e), length = le16(extra + e + 2);
            if (extraLength - e - 4 < length) break;
            if (id == 0x0001) {
                uint64_t f = 0;
                const auto next = [&](uint64_t& value) {
                    if (value != 0xFFFFFFFFu || length - f < 8) return;
                    value = le64(extra + e + 4 + f);
                    f += 8;
                };
                next(record.unpackedSize);
                next(record.packedSize);
                next(record.localOffset);
            }
            e += 4 + uint64_t(length);
        }
        if (le16(r + 8) & utf8Flag)
            record.misflagged = !libraryTakesAsUtf8(QByteArray::fromRawData(r + fixed, qsizetype(nameLength))) ||
                                !libraryTakesAsUtf8(QByteArray::fromRawData(extra + extraLength, qsizetype(commentLength)));
        records.push_back(record);
        at += fixed + nameLength + extraLength + commentLength;
    }
    return records;
}

// The central directory of the archive open as `fd`: the end record found from the back of the file (with its
// zip64 form when it points to one), then every record. Nothing when no end record leads to a whole directory.
std::optional<std::vector<DirectoryRecord>> readDirectory(int fd, uint64_t fileSize)
{
    constexpr uint64_t endLength = 22, maxComment = 0xFFFF, locatorLength = 20;
    if (fileSize < endLength) return std::nullopt;
    const uint64_t tailStart = fileSize - std::min(fileSize, endLength + maxComment + locatorLength);
    const QByteArray tail = readAt(fd, tailStart, fileSize - tailStart);
    if (uint64_t(tail.size()) != fileSize - tailStart) return std::nullopt;
    for (qsizetype at = tail.size() - qsizetype(endLength); at >= 0; --at) {
        const char* end = tail.constData() + at;
        if (le32(end) != 0x06054b50) continue;
        const uint64_t endOffset = tailStart + uint64_t(at);
        uint64_t count = le16(end + 10), size = le32(end + 12), offset = le32(end + 16);
        if (at >= qsizetype(locatorLength) && le32(end - locatorLength) == 0x07064b50) {
            const uint64_t recordOffset = le64(end - locatorLength + 8);
            const QByteArray zip64 = readAt(fd, recordOffset, 56);
            if (zip64.size() != 56 || le32(zip64.constData()) != 0x06064b50) continue;
            count = le64(zip64.constData() + 32);
            size = le64(zip64.constData() + 40);
            offset = le64(zip64.constData() + 48);
            if (offset > recordOffset || recordOffset - offset < size) continue;
        } else if (offset > endOffset || endOffset - offset < size) {
            continue;
        }
        if (count > size / 46) continue;
        if (auto records = readRecords(fd, offset, size, count)) return records;
    }
    return std::nullopt;
}

// Where each record's data lie in the file: from its local header to the end of its packed bytes.
struct Span {
    uint64_t begin = 0, end = 0;
    size_t record = 0;
};

// The records whose spans overlap another's. Sorted by start, a span overlaps an earlier one exactly when it
// starts before the furthest end so far; the span holding that end overlaps it too.
std::vector<bool> overlapping(const std::vector<Span>& unsorted, size_t count)
{
    std::vector<Span> spans = unsorted;
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::vector<bool> out(count, false);
    const Span* furthest = nullptr;
    for (const Span& span : spans) {
        if (furthest && span.begin < furthest->end) {
            out[span.record] = true;
            out[furthest->record] = true;
        }
        if (!furthest || span.end > furthest->end) furthest = &span;
    }
    return out;
}

// The spans of the records' data, from their local headers (a header that cannot be read counts its fixed part).
std::vector<Span> dataSpans(int fd, const std::vector<DirectoryRecord>& records)
{
    std::vector<Span> spans;
    spans.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const DirectoryRecord& r = records[i];
        uint64_t header = 30;
        const QByteArray local = readAt(fd, r.localOffset, 30);
        if (local.size() == 30 && le32(local.constData()) == 0x04034b50)
            header += uint64_t(le16(local.constData() + 26)) + le16(local.constData() + 28);
        const uint64_t begin = r.localOffset;
        const uint64_t end = begin + std::min<uint64_t>(header + r.packedSize, UINT64_MAX - begin);
        spans.push_back({begin, end, i});
    }
    return spans;
}

// The bytes that clear the UTF-8 flag of the misflagged records, in the central directory and in the local
// header when one is found where the record says.
std::vector<std::pair<uint64_t, uint8_t>> utf8FlagPatches(int fd, const std::vector<DirectoryRecord>& records)
{
    std::vector<std::pair<uint64_t, uint8_t>> patches;
    for (const DirectoryRecord& r : records) {
        if (!r.misflagged) continue;
        const QByteArray central = readAt(fd, r.flagsAt + 1, 1);
        if (central.size() == 1) patches.emplace_back(r.flagsAt + 1, uint8_t(central[0]) & ~uint8_t(utf8Flag >> 8));
        const QByteArray local = readAt(fd, r.localOffset, 8);
        if (local.size() == 8 && le32(local.constData()) == 0x04034b50)
            patches.emplace_back(r.localOffset + 7, uint8_t(local[7]) & ~uint8_t(utf8Flag >> 8));
    }
    std::sort(patches.begin(), patches.end());
    return patches;
}

// ---- the patched view: the file as the library reads it, with a few bytes replaced ----

struct PatchedView {
    int fd = -1;
    uint64_t size = 0;
    uint64_t position = 0;
    std::shared_ptr<const std::vector<std::pair<uint64_t, uint8_t>>> patches;
    zip_error_t error;
};

zip_int64_t patchedView(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* view = static_cast<PatchedView*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        view->position = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const uint64_t wanted = std::min<uint64_t>(length, view->size - std::min(view->position, view->size));
        auto* out = static_cast<char*>(data);
        uint64_t got = 0;
        while (got < wanted) {
            const ssize_t n = ::pread(view->fd, out + got, size_t(wanted - got), off_t(view->position + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                zip_error_set(&view->error, ZIP_ER_READ, errno);
                return -1;
            }
            if (n == 0) break;
            got += uint64_t(n);
        }
        const auto& patches = *view->patches;
        for (auto it = std::lower_bound(patches.begin(), patches.end(), std::pair<uint64_t, uint8_t>{view->position, 0});
             it != patches.end() && it->first < view->position + got; ++it)
            out[it->first - view->position] = char(it->second);
        view->position += got;
        return zip_int64_t(got);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &view->error);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = view->size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&view->error, data, length);
    case ZIP_SOURCE_FREE:
        ::close(view->fd);
        zip_error_fini(&view->error);
        delete view;
        return 0;
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t to = zip_source_seek_compute_offset(view->position, view->size, data, length, &view->error);
        if (to < 0) return -1;
        view->position = uint64_t(to);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return zip_int64_t(view->position);
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&view->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// The archive open as `fd` read through the patched view, which takes the descriptor over whatever happens.
zip_t* openPatched(int fd, uint64_t size, std::shared_ptr<const std::vector<std::pair<uint64_t, uint8_t>>> patches, int* code)
{
    auto* view = new PatchedView{fd, size, 0, std::move(patches), {}};
    zip_error_init(&view->error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(patchedView, view, &error);
    if (!source) {
        ::close(fd);
        zip_error_fini(&view->error);
        delete view;
        *code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        return nullptr;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(source);
        *code = zip_error_code_zip(&error);
    }
    zip_error_fini(&error);
    return archive;
}

} // namespace

struct ZipArchive::Handle {
    zip_t* archive = nullptr;
    ~Handle()
    {
        if (archive) zip_discard(archive);
    }
};

ZipArchive::ZipArchive(QString path, Limits limits) : path_(std::move(path)), limits_(limits) {}
ZipArchive::~ZipArchive() = default;

QString ZipArchive::tooLargeText(int64_t limit)
{
    return limit % 1'000'000 == 0 ? QStringLiteral("larger than ") + QString::number(limit / 1'000'000) + QStringLiteral(" MB when unpacked")
                                  : QStringLiteral("larger than ") + QString::number(limit) + QStringLiteral(" bytes when unpacked");
}

QString ZipArchive::ratioText(int64_t ratio)
{
    return QStringLiteral("it inflates to more than ") + QString::number(ratio) + QStringLiteral(" times its packed size");
}

QString ZipArchive::overlapText() { return QStringLiteral("its packed data overlap another entry's"); }

Expected<int, QString> ZipArchive::openFile() const
{
    // Without blocking: a pipe would wait for a writer. Then only a regular file, and the one first opened.
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return QString::fromStdString(std::generic_category().message(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        (inode_ != 0 && (info.st_dev != device_ || info.st_ino != inode_))) {
        ::close(fd);
        return S_ISREG(info.st_mode) ? QStringLiteral("the archive was replaced while it was read")
                                     : QStringLiteral("Not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (inode_ == 0) {
        device_ = info.st_dev;
        inode_ = info.st_ino;
    }
    return fd;
}

Expected<std::unique_ptr<ZipArchive::Handle>, QString> ZipArchive::acquire() const
{
    {
        const std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto handle = std::move(idle_.back());
            idle_.pop_back();
            return handle;
        }
    }
    const auto opened = openFile();
    if (!opened) return opened.error();
    const int fd = *opened;
    int code = 0;
    zip_t* archive = nullptr;
    if (patches_ && !patches_->empty()) {
        struct stat info {};
        ::fstat(fd, &info);
        archive = openPatched(fd, uint64_t(info.st_size), patches_, &code); // takes the descriptor over
    } else {
        archive = zip_fdopen(fd, ZIP_RDONLY, &code); // takes the descriptor over when it succeeds
        if (!archive) ::close(fd);
    }
    if (!archive) return QStringLiteral("the archive could not be read: ") + zipErrorText(code);
    auto handle = std::make_unique<Handle>();
    handle->archive = archive;
    return handle;
}

void ZipArchive::release(std::unique_ptr<Handle> handle) const
{
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(handle));
}

Expected<std::shared_ptr<ZipArchive>, QString> ZipArchive::open(const QString& path, Limits limits)
{
    std::shared_ptr<ZipArchive> archive(new ZipArchive(path, limits));
    // The directory as stored: where each entry's data lie, and which names need their flag mended.
    std::optional<std::vector<DirectoryRecord>> records;
    std::vector<bool> overlaps;
    {
        const auto opened = archive->openFile();
        if (!opened) return unexpected(opened.error());
        const int fd = *opened;
        struct stat info {};
        ::fstat(fd, &info);
        records = readDirectory(fd, uint64_t(info.st_size));
        if (records) {
            overlaps = overlapping(dataSpans(fd, *records), records->size());
            archive->patches_ = std::make_shared<const std::vector<std::pair<uint64_t, uint8_t>>>(utf8FlagPatches(fd, *records));
        }
        ::close(fd);
    }
    auto acquired = archive->acquire();
    if (!acquired) return unexpected(acquired.error());
    std::unique_ptr<Handle> handle = std::move(*acquired);
    // The library must see the same directory: as many entries, each with the same sizes and CRC. (Names are
    // not compared: the library may take an entry's name from its Unicode-path extra field.)
    const zip_int64_t count = zip_get_num_entries(handle->archive, 0);
    bool agrees = records && count >= 0 && uint64_t(count) == records->size();
    for (zip_int64_t i = 0; agrees && i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        const DirectoryRecord& r = (*records)[size_t(i)];
        constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
        agrees = zip_stat_index(handle->archive, zip_uint64_t(i), 0, &st) == 0 && (st.valid & needed) == needed &&
                 st.comp_size == r.packedSize && st.size == r.unpackedSize && st.crc == r.crc;
    }
    if (!agrees) return unexpected(QStringLiteral("the archive could not be read: its central directory is inconsistent"));
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(handle->archive, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
        const QString name = QString::fromUtf8(st.name);
        if (name.isEmpty() || name.endsWith(QLatin1Char('/'))) continue; // a folder
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(handle->archive, zip_uint64_t(i), 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX) {
            const mode_t type = mode_t(attributes >> 16) & S_IFMT;
            if (type == S_IFDIR) continue;
            if (type != 0 && type != S_IFREG) { // a link, a device: never read
                archive->refused_.push_back({name, type == S_IFLNK ? QStringLiteral("it is a symbolic link")
                                                                   : QStringLiteral("it is not a regular file")});
                continue;
            }
        }
        if (leadsOutside(name)) {
            archive->refused_.push_back({name, QStringLiteral("its name leads outside the archive")});
            continue;
        }
        const int64_t declared = (st.valid & ZIP_STAT_SIZE) ? int64_t(std::min<zip_uint64_t>(st.size, INT64_MAX)) : INT64_MAX;
        const int64_t packed = int64_t(std::min<zip_uint64_t>(st.comp_size, INT64_MAX));
        Entry entry{zip_uint64_t(i), name, declared, packed, std::nullopt};
        if (overlaps[size_t(i)]) entry.refusal = overlapText();
        else if (declared > archive->ratioAllowance(packed)) entry.refusal = ratioText(limits.maxRatio);
        archive->entries_.push_back(std::move(entry));
    }
    archive->release(std::move(handle));
    return archive;
}

int64_t ZipArchive::ratioAllowance(int64_t packedSize) const
{
    const int64_t ratio = std::max<int64_t>(limits_.maxRatio, 1);
    const int64_t byRatio = packedSize > INT64_MAX / ratio ? INT64_MAX : packedSize * ratio;
    return std::max(byRatio, limits_.ratioFreeSize);
}

Expected<QByteArray, ZipArchive::ReadError> ZipArchive::read(const Entry& asked, const Stop& cancelled) const
{
    const auto fail = [](QString text) { return ReadError{.text = std::move(text)}; };
    const auto overArchiveLimit = [this] {
        return ReadError{.text = QStringLiteral("the archive inflates to more than ") + megabytes(limits_.maxArchiveSize) +
                                 QStringLiteral(" MB"),
                         .archiveOverLimit = true};
    };
    // What was listed for this entry, not what the caller hands in.
    const auto listed = std::lower_bound(entries_.begin(), entries_.end(), asked.index,
                                         [](const Entry& e, uint64_t index) { return e.index < index; });
    if (listed == entries_.end() || listed->index != asked.index) return fail(QStringLiteral("not an entry of the archive"));
    const Entry& entry = *listed;
    if (entry.refusal) return fail(*entry.refusal);
    if (inflated() > limits_.maxArchiveSize) return overArchiveLimit();
    if (entry.declaredSize > limits_.maxEntrySize) return fail(tooLargeText(limits_.maxEntrySize));
    auto acquired = acquire();
    if (!acquired) return fail(acquired.error());
    std::unique_ptr<Handle> handle = std::move(*acquired);
    zip_file_t* file = zip_fopen_index(handle->archive, entry.index, 0);
    if (!file) {
        ReadError unopened = fail(QStringLiteral("could not be read from the archive: ") +
                                  QString::fromUtf8(zip_error_strerror(zip_get_error(handle->archive))));
        zip_error_clear(handle->archive);
        release(std::move(handle));
        return unopened;
    }
    // An entry inflating past its declared size, the cap or its ratio allowance is refused the moment it does,
    // so neither a lie nor a bomb costs more than the caps. The buffer starts small whatever the entry declares
    // and grows with the bytes actually inflated, so memory follows them, never a declared size.
    const int64_t byRatio = ratioAllowance(entry.packedSize);
    const int64_t allowed = std::min({entry.declaredSize, limits_.maxEntrySize, byRatio});
    QByteArray bytes;
    bytes.resize(qsizetype(std::min<int64_t>(allowed, firstReservation)) + qsizetype(1));
    int64_t filled = 0;
    Expected<void, ReadError> inflation;
    for (;;) {
        if (cancelled()) {
            inflation = ReadError{.text = QStringLiteral("cancelled"), .cancelled = true};
            break;
        }
        if (filled == bytes.size()) // full, yet not past `allowed` (one more byte than it is kept)
            bytes.resize(qsizetype(std::min<int64_t>(allowed + 1, 2 * int64_t(bytes.size()))));
        const zip_uint64_t room = zip_uint64_t(bytes.size() - filled);
        const zip_int64_t n = zip_fread(file, bytes.data() + filled, std::min(room, chunkSize));
        if (n < 0) {
            inflation = fail(QStringLiteral("could not be inflated: ") + QString::fromUtf8(zip_error_strerror(zip_file_get_error(file))));
            break;
        }
        if (n == 0) break;
        filled += n;
        if (inflated_.fetch_add(n, std::memory_order_relaxed) + n > limits_.maxArchiveSize) {
            inflation = overArchiveLimit();
            break;
        }
        if (filled > allowed) {
            inflation = fail(filled > limits_.maxEntrySize ? tooLargeText(limits_.maxEntrySize)
                             : filled > byRatio            ? ratioText(limits_.maxRatio)
                                                           : QStringLiteral("it inflates to more than the archive declares"));
            break;
        }
    }
    zip_fclose(file);
    release(std::move(handle));
    if (!inflation) return inflation.error();
    bytes.resize(qsizetype(filled));
    return bytes;
}

} // namespace ridgeloom
