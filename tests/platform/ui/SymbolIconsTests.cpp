// The icon table: every name resolves to a readable theme file, tinting works, a missing name is visible,
// and every symbol name the sources use is in the table.
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include "platform/ui/SymbolIcons.h"
#include "store/ActivityType.h"
#include "store/WeatherSnapshot.h"

using namespace ridgeloom;

namespace {

struct Census {
    int transparent = 0, tinted = 0, white = 0, other = 0;
};

Census census(const QImage& image, const QColor& tint)
{
    Census c;
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor px = QColor::fromRgba(img.pixel(x, y));
            if (px.alpha() < 16) ++c.transparent;
            else if (std::abs(px.red() - tint.red()) < 8 && std::abs(px.green() - tint.green()) < 8 &&
                     std::abs(px.blue() - tint.blue()) < 8)
                ++c.tinted;
            else if (px.alpha() > 200 && px.red() > 245 && px.green() > 245 && px.blue() > 245) ++c.white;
            else ++c.other;
        }
    return c;
}

QString sourceRoot()
{
    return QStringLiteral(RIDGELOOM_SOURCE_DIR) + QStringLiteral("/src");
}

// Symbol names in the sources: dotted names ("mappin.circle.fill") in any string literal; any name-shaped
// literal on a line that speaks of symbols or icons or makes a statistic row; and the first literal of a brace
// initialiser ({QStringLiteral("timer"), text}), the form the row items use.
QSet<QString> symbolNamesInSources()
{
    static const QRegularExpression dotted(QStringLiteral(R"re("([a-z][a-z0-9]*(?:\.[a-z0-9]+)+)")re"));
    static const QRegularExpression named(QStringLiteral(R"re("([a-z][a-z0-9]*(?:\.[a-z0-9]+)*)")re"));
    static const QRegularExpression aboutSymbols(QStringLiteral(R"re(symbol|icon|StatisticRow|StatRow)re"),
                                                 QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression item(
        QStringLiteral(R"re(\{\s*QStringLiteral\("([a-z][a-z0-9]*(?:\.[a-z0-9]+)*)"\)\s*,)re"));
    // Dotted literals that are file names or logging categories, not symbols.
    static const QRegularExpression notSymbol(
        QStringLiteral(R"re(\.(json|gpx|tcx|fit|gz|zip|log|svg|png|jpg|jpeg|xml|txt|db|sqlite|csv)$|^ridgeloom\.)re"));
    QSet<QString> names;
    auto collect = [&](const QRegularExpression& re, const QString& text) {
        auto m = re.globalMatch(text);
        while (m.hasNext()) {
            const QString name = m.next().captured(1);
            if (!notSymbol.match(name).hasMatch()) names.insert(name);
        }
    };
    QDirIterator it(sourceRoot(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QStringLiteral("platform/ui/SymbolIcons.cpp"))) continue; // the table itself
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(f.readAll());
        collect(dotted, text);
        collect(item, text);
        for (const QString& line : text.split(QLatin1Char('\n')))
            if (aboutSymbols.match(line).hasMatch() && !line.trimmed().startsWith(QLatin1String("//"))) collect(named, line);
    }
    return names;
}

} // namespace

TEST(SymbolIcons, EveryTableNameResolvesToAReadableThemeFileAndDrawsInItsTint)
{
    const QColor tint(200, 30, 40);
    ASSERT_GT(SymbolIcons::names().size(), 50);
    for (const QString& name : SymbolIcons::names()) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(SymbolIcons::contains(name));
        EXPECT_TRUE(QFile::exists(SymbolIcons::filePath(name)));
        const Census c = census(SymbolIcons::pixmap(name, 32, tint).toImage(), tint);
        EXPECT_GT(c.tinted, 20) << "the glyph is drawn in the tint";
        EXPECT_GT(c.transparent, 100) << "the background stays clear";
    }
}

TEST(SymbolIcons, EverySymbolNameOfTheSourcesAndOfTheTypeTablesIsInTheTable)
{
    QSet<QString> used = symbolNamesInSources();
    for (const char* known : {"figure.outdoor.cycle", "timer", "heart", "folder"})
        ASSERT_TRUE(used.contains(QString::fromLatin1(known))) << "the source scan finds " << known;
    for (const ActivityType type : ActivityType::allCases())
        used.insert(QString::fromUtf8(type.symbolName().data(), qsizetype(type.symbolName().size())));
    for (int64_t code = -2; code <= 100; ++code) {
        WeatherSnapshot w;
        w.weatherCode = code;
        used.insert(QString::fromUtf8(w.symbolName().data(), qsizetype(w.symbolName().size())));
    }
    QStringList missing;
    for (const QString& name : used)
        if (!SymbolIcons::contains(name)) missing << name;
    missing.sort();
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QStringLiteral(", ")).toStdString();
}

TEST(SymbolIcons, AMissingNameDrawsAVisiblePlaceholder)
{
    const QColor tint(10, 120, 220);
    EXPECT_FALSE(SymbolIcons::contains(QStringLiteral("no.such.symbol")));
    EXPECT_TRUE(SymbolIcons::filePath(QStringLiteral("no.such.symbol")).isEmpty());
    const Census c = census(SymbolIcons::pixmap(QStringLiteral("no.such.symbol"), 24, tint).toImage(), tint);
    EXPECT_GT(c.tinted, 30);
    EXPECT_FALSE(SymbolIcons::icon(QStringLiteral("no.such.symbol"), tint).isNull());
}

TEST(SymbolIcons, ComposedNamesDrawTheGlyphOnADiscOrInARing)
{
    const QColor red(220, 20, 30);
    // "scissors.circle.fill": white scissors on a red disc.
    const Census disc = census(SymbolIcons::pixmap(QStringLiteral("scissors.circle.fill"), 40, red).toImage(), red);
    EXPECT_GT(disc.tinted, 500);
    EXPECT_GT(disc.white, 30);
    // A second colour replaces white.
    const QColor blue(0, 0, 255);
    const QImage twoTone =
        SymbolIcons::pixmap(QStringLiteral("mappin.circle.fill"), 40, red, 1.0, blue).toImage();
    EXPECT_GT(census(twoTone, blue).tinted, 20);
    // "ellipsis.circle": a ring, so the middle of the edge is tinted and far fewer pixels than a disc.
    const Census ring = census(SymbolIcons::pixmap(QStringLiteral("ellipsis.circle"), 40, red).toImage(), red);
    EXPECT_GT(ring.tinted, 60);
    EXPECT_LT(ring.tinted, disc.tinted);
    EXPECT_EQ(ring.white, 0);
}

TEST(SymbolIcons, PixmapsFollowTheDevicePixelRatioAndIconsOfferSeveralSizes)
{
    const QPixmap sharp = SymbolIcons::pixmap(QStringLiteral("timer"), 16, Qt::black, 2.0);
    EXPECT_EQ(sharp.size(), QSize(32, 32));
    EXPECT_DOUBLE_EQ(sharp.devicePixelRatio(), 2.0);
    const QIcon icon = SymbolIcons::icon(QStringLiteral("folder"), Qt::black);
    EXPECT_GE(icon.availableSizes().size(), 3);
}

// Activity kinds that are different things are told apart: vehicles on water and on the road, and swimming
// against standing figures.
TEST(SymbolIcons, DifferentVehiclesAndSwimmingHaveGlyphsOfTheirOwn)
{
    const QStringList distinct = {QStringLiteral("car.fill"), QStringLiteral("bus.fill"), QStringLiteral("sailboat"),
                                  QStringLiteral("ferry.fill"), QStringLiteral("figure.pool.swim"),
                                  QStringLiteral("figure.walk")};
    QStringList files;
    for (const QString& name : distinct) files << SymbolIcons::filePath(name);
    for (qsizetype i = 0; i < files.size(); ++i)
        for (qsizetype j = i + 1; j < files.size(); ++j)
            EXPECT_NE(files[i], files[j]) << distinct[i].toStdString() << " and " << distinct[j].toStdString();
}

// A painter that only moves gets the cached pixmap; one that scales gets the symbol drawn shape by shape.
TEST(SymbolIcons, PaintingAtAWholeSizeCopiesTheCachedPixmap)
{
    const QColor red(220, 20, 30);
    for (const qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        QImage painted(QSize(60, 40) * ratio, QImage::Format_ARGB32_Premultiplied);
        painted.setDevicePixelRatio(ratio);
        painted.fill(Qt::white);
        QImage copied = painted;
        {
            QPainter p(&painted);
            p.translate(3, 2);
            SymbolIcons::paint(p, QRectF(10, 4, 40, 28), QStringLiteral("xmark.circle.fill"), red);
        }
        {
            QPainter p(&copied);
            p.drawPixmap(QPointF(19, 6), SymbolIcons::pixmap(QStringLiteral("xmark.circle.fill"), 28, red, ratio));
        }
        EXPECT_EQ(painted, copied);
    }
    QImage scaled(80, 80, QImage::Format_ARGB32_Premultiplied);
    scaled.fill(Qt::transparent);
    {
        QPainter p(&scaled);
        p.scale(2, 2);
        SymbolIcons::paint(p, QRectF(0, 0, 40, 40), QStringLiteral("scissors.circle.fill"), red);
    }
    EXPECT_GT(census(scaled, red).tinted, 2000) << "the disc fills the scaled square";
}
