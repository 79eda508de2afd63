// The ZIP reader of the bulk imports: the archive is listed and every entry read, with small caps so that a
// bomb meets them quickly. Whatever the archive declares, no entry comes out larger than the entry cap, and
// the archive as a whole inflates no more than its cap and one chunk per read.
#include "FuzzSupport.h"
#include "interchange/ZipArchive.h"

#include <QString>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ridgeloom;
    // One file in memory for every run, opened by path as a picked archive is.
    static const int fd = ::memfd_create("zip_fuzzer", MFD_CLOEXEC);
    static const QString path = QStringLiteral("/proc/self/fd/") + QString::number(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != ssize_t(size)) std::abort();

    const ZipLimits limits{1'000'000, 4'000'000};
    const auto opened = ZipArchive::open(path, limits);
    if (!opened) return 0;
    const ZipArchive& archive = **opened;
    const size_t chunk = 256 * 1024;
    size_t reads = 0;
    for (const ZipArchive::Entry& entry : archive.entries()) {
        const auto read = archive.read(entry);
        ++reads;
        if (read && read->size() > limits.maxEntrySize) __builtin_trap();
        if (!read && read.error().archiveOverLimit) break;
    }
    if (archive.inflated() > limits.maxArchiveSize + int64_t(reads * chunk)) __builtin_trap();
    return 0;
}
