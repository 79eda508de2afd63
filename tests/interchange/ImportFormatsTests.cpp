#include <gtest/gtest.h>

#include "interchange/ImportFormats.h"

using namespace ridgeloom;
using ImportFormats::Kind;

// One table gives the reader of a file and the dialogs' filters.
TEST(ImportFormatsTest, theTableDrivesTheReaderChoiceAndTheDialogFilters)
{
    const struct {
        const char* name;
        std::optional<Kind> kind;
        bool activity;
    } cases[] = {{"a.gpx", Kind::gpx, true},      {"B.TCX", Kind::tcx, true},   {"c.Fit", Kind::fit, true},
                 {"d.gpx.gz", Kind::gzip, true},  {"e.ZIP", Kind::zip, false},  {"f.json", Kind::archive, false},
                 {"notes.txt", std::nullopt, false}, {"gpx", std::nullopt, false}, {"-dx/y.gpx", Kind::gpx, true}};
    for (const auto& c : cases) {
        const ImportFormats::Format* f = ImportFormats::forFileName(QString::fromUtf8(c.name));
        EXPECT_EQ(f ? std::optional(f->kind) : std::nullopt, c.kind) << c.name;
        EXPECT_EQ(ImportFormats::isActivityFile(QString::fromUtf8(c.name)), c.activity) << c.name;
    }
    EXPECT_EQ(ImportFormats::activityAndExportFilters(),
              (QStringList{QStringLiteral("Activity files and exports (*.gpx *.fit *.tcx *.gz *.zip *.GPX *.FIT *.TCX *.GZ *.ZIP)"),
                           QStringLiteral("All files (*)")}));
    EXPECT_EQ(ImportFormats::zipFilters(), QStringList{QStringLiteral("Archives (*.zip *.gz *.ZIP *.GZ)")});
    EXPECT_EQ(ImportFormats::archiveFilters(), QStringList{QStringLiteral("Ridgeloom Format (*.json *.JSON)")});
}
