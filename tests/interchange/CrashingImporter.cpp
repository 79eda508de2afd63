// Imports generated GPX rides into the store given as its argument through the real import service, one
// save at a time, until it is killed. After each save it prints "<rideID> <route points>" for every ride
// that save stored.
#include <QCoreApplication>

#include <cstdio>
#include <string>

#include "interchange/RideImportService.h"
#include "platform/data/ModelContainer.h"
#include "platform/json/Numbers.h"
#include "store/OSMTileName.h"
#include "store/PersistedRide.h"
#include "store/RidePhoto.h"

using namespace ridgeloom;

namespace {

constexpr int pointsPerRide = 600;

std::string twoDigits(int v) { return std::string{char('0' + v / 10), char('0' + v % 10)}; }

// One ride of ten minutes on day `n` (of a 28-day month, twelve months a year).
std::string gpx(int n)
{
    const std::string day = "2024-" + twoDigits(n / 28 % 12 + 1) + "-" + twoDigits(n % 28 + 1) + "T07:";
    std::string doc = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
                      "<trk><trkseg>";
    for (int s = 0; s < pointsPerRide; ++s) {
        doc += "<trkpt lat=\"" + *numbers::formatDouble(47.0 + s * 1e-4) + "\" lon=\"8.5\"><ele>400</ele><time>" + day +
               twoDigits(s / 60) + ":" + twoDigits(s % 60) + "Z</time></trkpt>";
    }
    return doc + "</trkseg></trk></gpx>\n";
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) return 2;
    auto container = data::ModelContainer::make(
        {&PersistedRide::entity(), &RidePhoto::entity(), &TileNameHistory::entity(), &OSMTileName::entity()},
        data::ModelConfiguration::onDisk(argv[1]));
    if (!container) return 3;
    data::ModelContext& context = (*container)->mainContext();
    for (int n = 0;; ++n) {
        std::vector<std::shared_ptr<PersistedRide>> batch;
        for (int i = 0; i < 1 + n % 3; ++i) {
            const std::string doc = gpx(n * 3 + i);
            auto ride = RideImportService::importRide(QByteArrayView(doc.data(), qsizetype(doc.size())), "ride.gpx", "Crash");
            if (!context.insert(ride)) return 4;
            batch.push_back(std::move(ride));
        }
        if (!context.save()) return 5;
        std::string lines;
        for (const auto& ride : batch)
            lines += ride->rideID().uuidString() + " " + std::to_string(ride->routePoints()->size()) + "\n";
        std::fwrite(lines.data(), 1, lines.size(), stdout);
        std::fflush(stdout);
    }
}
