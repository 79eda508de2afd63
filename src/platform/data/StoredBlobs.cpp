/*
 * For the chosen bytes properties of an entity, reads the owner, the length and the first byte of
 * each value in the entity's blob table. One query selects the rows by property name, with one
 * bound parameter per property. For each non-empty value, a single incremental-blob handle is
 * opened or moved to that row and reads one byte. The heads are sorted by owner and then property
 * before being returned.
 */
#include "platform/data/StoredBlobs.h"

#include <algorithm>
#include <unordered_map>

namespace ridgeloom::data {

ridgeloom::Expected<std::vector<BlobHead>, DataError> readBlobHeads(Database& db, const EntityDescriptor& entity,
                                                                    const std::vector<int>& properties)
{
    const std::string table = blobTableName(entity);
    std::unordered_map<std::string, int> wanted;
    std::string names;
    for (int p : properties) {
        wanted.emplace(entity.properties.at(static_cast<size_t>(p)).name, p);
        // There is one placeholder per entry of properties, bound below in the same order. For a
        // repeated index, the map keeps only the first entry.
        names += names.empty() ? "?" : ", ?";
    }
    std::vector<BlobHead> heads;
    if (wanted.empty()) return heads;
    // length() of a column is answered from the record header; the value itself is not read.
    Statement s(db, "SELECT rowid, owner, property, length(data) FROM \"" + table + "\" WHERE property IN (" + names + ")");
    if (!s.ok()) return s.prepared().error();
    int bind = 1;
    for (int p : properties) s.bind(bind++, std::string_view(entity.properties.at(static_cast<size_t>(p)).name));
    sqlite3_blob* blob = nullptr;
    // Every error path closes the handle so that it does not outlive the call. Closing a null
    // handle does nothing.
    auto fail = [&](DataError error) {
        sqlite3_blob_close(blob);
        return error;
    };
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        const auto found = wanted.find(std::string(s.columnText(2)));
        if (found == wanted.end()) continue;
        // firstByte stays 0 when size is 0, because no read happens.
        BlobHead head{s.columnInt(1), found->second, s.columnInt(3), 0};
        if (head.size > 0) {
            // One handle moved from row to row: opening a handle compiles a statement, moving it does not.
            const sqlite3_int64 row = s.columnInt(0);
            // The last argument, 0, opens the handle for reading only.
            const int opened = blob != nullptr ? sqlite3_blob_reopen(blob, row)
                                               : sqlite3_blob_open(db.handle(), "main", table.c_str(), "data", row, 0, &blob);
            if (opened != SQLITE_OK || sqlite3_blob_read(blob, &head.firstByte, 1, 0) != SQLITE_OK)
                return fail(db.lastError());
        }
        heads.push_back(head);
    }
    if (rc != SQLITE_DONE) return fail(s.error(db));
    sqlite3_blob_close(blob);
    // Without ORDER BY, SQL gives no row order, so the promised order is made here.
    std::sort(heads.begin(), heads.end(), [](const BlobHead& a, const BlobHead& b) {
        return a.owner != b.owner ? a.owner < b.owner : a.property < b.property;
    });
    return heads;
}

} // namespace ridgeloom::data
