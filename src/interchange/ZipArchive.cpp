#include "interchange/ZipArchive.h"

#include <QFile>
#include <QRegularExpression>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ridgeloom {

namespace {

constexpr zip_uint64_t chunkSize = 256 * 1024; // inflated between two looks at `cancelled`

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

std::unique_ptr<ZipArchive::Handle> ZipArchive::acquire(QString* error) const
{
    {
        const std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto handle = std::move(idle_.back());
            idle_.pop_back();
            return handle;
        }
    }
    // Without blocking: a pipe would wait for a writer. Then only a regular file, and the one first opened.
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = QString::fromStdString(std::generic_category().message(errno));
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        (inode_ != 0 && (info.st_dev != device_ || info.st_ino != inode_))) {
        ::close(fd);
        *error = S_ISREG(info.st_mode) ? QStringLiteral("the archive was replaced while it was read")
                                       : QStringLiteral("Not a regular file");
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int code = 0;
    zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code); // takes the descriptor over when it succeeds
    if (!archive) {
        ::close(fd);
        *error = QStringLiteral("the archive could not be read: ") + zipErrorText(code);
        return nullptr;
    }
    if (inode_ == 0) {
        device_ = info.st_dev;
        inode_ = info.st_ino;
    }
    auto handle = std::make_unique<Handle>();
    handle->archive = archive;
    return handle;
}

void ZipArchive::release(std::unique_ptr<Handle> handle) const
{
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(handle));
}

ZipArchive::Opened ZipArchive::open(const QString& path, Limits limits)
{
    Opened out;
    std::shared_ptr<ZipArchive> archive(new ZipArchive(path, limits));
    QString error;
    std::unique_ptr<Handle> handle = archive->acquire(&error);
    if (!handle) {
        out.error = error;
        return out;
    }
    const zip_int64_t count = zip_get_num_entries(handle->archive, 0);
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
        archive->entries_.push_back({zip_uint64_t(i), name, declared});
    }
    archive->release(std::move(handle));
    out.archive = std::move(archive);
    return out;
}

ZipArchive::Read ZipArchive::read(const Entry& entry, const std::function<bool()>& cancelled) const
{
    Read out;
    if (inflated() > limits_.maxArchiveSize) {
        out.archiveOverLimit = true;
        out.error = QStringLiteral("the archive inflates to more than ") + megabytes(limits_.maxArchiveSize) + QStringLiteral(" MB");
        return out;
    }
    if (entry.declaredSize > limits_.maxEntrySize) {
        out.error = tooLargeText(limits_.maxEntrySize);
        return out;
    }
    QString error;
    std::unique_ptr<Handle> handle = acquire(&error);
    if (!handle) {
        out.error = error;
        return out;
    }
    zip_file_t* file = zip_fopen_index(handle->archive, entry.index, 0);
    if (!file) {
        out.error = QStringLiteral("could not be read from the archive: ") +
                    QString::fromUtf8(zip_error_strerror(zip_get_error(handle->archive)));
        zip_error_clear(handle->archive);
        release(std::move(handle));
        return out;
    }
    // Room for what the entry declares and one chunk more: an entry inflating past its declared size (or past
    // the cap) is refused the moment it does, so neither a lie nor a bomb costs more than the caps.
    const int64_t allowed = std::min(entry.declaredSize, limits_.maxEntrySize);
    out.bytes.resize(qsizetype(std::min<int64_t>(allowed, limits_.maxEntrySize)) + qsizetype(1));
    int64_t filled = 0;
    for (;;) {
        if (cancelled && cancelled()) {
            out.cancelled = true;
            out.error = QStringLiteral("cancelled");
            break;
        }
        const zip_uint64_t room = zip_uint64_t(out.bytes.size() - filled);
        const zip_int64_t n = zip_fread(file, out.bytes.data() + filled, std::min(room, chunkSize));
        if (n < 0) {
            out.error = QStringLiteral("could not be inflated: ") + QString::fromUtf8(zip_error_strerror(zip_file_get_error(file)));
            break;
        }
        if (n == 0) break;
        filled += n;
        if (inflated_.fetch_add(n, std::memory_order_relaxed) + n > limits_.maxArchiveSize) {
            out.archiveOverLimit = true;
            out.error = QStringLiteral("the archive inflates to more than ") + megabytes(limits_.maxArchiveSize) + QStringLiteral(" MB");
            break;
        }
        if (filled > allowed) {
            out.error = filled > limits_.maxEntrySize ? tooLargeText(limits_.maxEntrySize)
                                                       : QStringLiteral("it inflates to more than the archive declares");
            break;
        }
    }
    zip_fclose(file);
    release(std::move(handle));
    if (out.error) out.bytes.clear();
    else out.bytes.resize(qsizetype(filled));
    return out;
}

} // namespace ridgeloom
