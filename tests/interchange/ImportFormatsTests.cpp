/*
 * Checks that one format table answers every question about a file name: which kind it is, whether
 * it counts as an activity file, and whether the table holds a whole-file reader for it. It also
 * checks that the open and save dialog filter strings come from the same table.
 */
#include <gtest/gtest.h>

#include "interchange/ImportFormats.h"

using namespace ridgeloom;
using ImportFormats::Kind;

// One table gives the reader of a file and the dialogs' filters.
TEST(ImportFormatsTest, theTableDrivesTheReaderChoiceAndTheDialogFilters)
{
    // The cases cover extensions in any case, a double extension where the last one (.gz) decides,
    // a name that is only an extension and so has none, and a folder starting with a hyphen, which
    // still goes by its extension.
    const struct {
        const char* name;
        std::optional<Kind> kind;
        bool activity;
        bool hasReader; // read whole by the table's reader (a gzip is unwrapped first)
    } cases[] = {{"a.gpx", Kind::gpx, true, true},         {"B.TCX", Kind::tcx, true, true},
                 {"c.Fit", Kind::fit, true, true},         {"d.gpx.gz", Kind::gzip, true, false},
                 {"e.ZIP", Kind::zip, false, false},       {"f.json", Kind::archive, false, false},
                 {"notes.txt", std::nullopt, false, false}, {"gpx", std::nullopt, false, false},
                 {"-dx/y.gpx", Kind::gpx, true, true}};
    for (const auto& c : cases) {
        const ImportFormats::Format* f = ImportFormats::forFileName(QString::fromUtf8(c.name));
        EXPECT_EQ(f ? std::optional(f->kind) : std::nullopt, c.kind) << c.name;
        EXPECT_EQ(ImportFormats::isActivityFile(QString::fromUtf8(c.name)), c.activity) << c.name;
        // Zip, gzip and JSON archives have table entries but no direct reader, so f->read must be
        // empty for them.
        EXPECT_EQ(f && f->read, c.hasReader) << c.name;
    }
    // Each extension is listed in lower case and then in upper case, in table order, followed by
    // the catch-all filter.
    EXPECT_EQ(ImportFormats::activityAndExportFilters(),
              (QStringList{QStringLiteral("Activity files and exports (*.gpx *.fit *.tcx *.gz *.zip *.GPX *.FIT *.TCX *.GZ *.ZIP)"),
                           QStringLiteral("All files (*)")}));
    EXPECT_EQ(ImportFormats::zipFilters(), QStringList{QStringLiteral("Archives (*.zip *.gz *.ZIP *.GZ)")});
    EXPECT_EQ(ImportFormats::archiveFilters(), QStringList{QStringLiteral("Ridgeloom Format (*.json *.JSON)")});
    // Save dialogs offer the one extension a written file gets.
    EXPECT_EQ(ImportFormats::saveFilter(QStringLiteral("GPX files"), Kind::gpx), QStringLiteral("GPX files (*.gpx)"));
    EXPECT_EQ(ImportFormats::saveFilter(QStringLiteral("JSON"), Kind::archive), QStringLiteral("JSON (*.json)"));
}
