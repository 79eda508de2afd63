#pragma once

// Stand-ins for the public place services on 127.0.0.1, answering from a small made-up world: a
// Nominatim-compatible geocoder (/reverse, /search) and an Overpass interpreter that answers area queries
// of one or several is_in statements. Both count the requests they are sent.

#include <QRegularExpression>
#include <QUrlQuery>

#include <string>
#include <vector>

#include "platform/geocoding/Geocoding.h"
#include "platform/json/JsonWriter.h"
#include "support/LoopbackHttpServer.h"

namespace ridgeloom::test {

struct PlaceWorld {
    struct Area {
        std::string name;
        geocoding::Bounds box;
    };
    struct PointOfInterest {
        std::string name;
        std::string query; // the search text that finds it
        geocoding::Coordinate at;
    };
    std::vector<Area> parks; // in the area index (Overpass)
    std::vector<Area> towns; // the locality of a reverse lookup: the first town containing the point
    std::string county;      // where no town contains the point
    std::vector<PointOfInterest> pointsOfInterest;
};

class PlaceServiceStandIns {
public:
    explicit PlaceServiceStandIns(PlaceWorld world) : world_(std::move(world))
    {
        nominatim.setHandler([this](const LoopbackHttpServer::Request& r) { return held(answerNominatim(r)); });
        overpass.setHandler([this](const LoopbackHttpServer::Request& r) { return held(answerOverpass(r)); });
    }

    QUrl overpassEndpoint() const { return QUrl(overpass.baseUrl().toString() + QStringLiteral("/api/interpreter")); }
    size_t requests() const { return nominatim.requests().size() + overpass.requests().size(); }

    // From now on every answer of either service is held: it trickles out a byte an hour until `release`.
    void hold() { holding_ = true; }
    // How many answers were held since the last `release`.
    int heldAnswers() const { return held_; }
    // Sends every held answer at once and holds no more.
    void release()
    {
        holding_ = false;
        held_ = 0;
        nominatim.finishTrickling({});
        overpass.finishTrickling({});
    }

    LoopbackHttpServer nominatim;
    LoopbackHttpServer overpass;

private:
    static QUrlQuery queryOf(const LoopbackHttpServer::Request& r)
    {
        return QUrlQuery(QUrl(QString::fromUtf8(r.target)).query());
    }

    LoopbackHttpServer::Response answerNominatim(const LoopbackHttpServer::Request& r) const
    {
        const QUrlQuery q = queryOf(r);
        JsonWriter json;
        if (r.target.startsWith("/reverse")) {
            const geocoding::Coordinate at{q.queryItemValue(QStringLiteral("lat")).toDouble(),
                                           q.queryItemValue(QStringLiteral("lon")).toDouble()};
            json.beginObject().key("lat").value(at.latitude).key("lon").value(at.longitude);
            json.key("name").value("Somewhere").key("address").beginObject();
            for (const PlaceWorld::Area& town : world_.towns) {
                if (town.box.contains(at)) {
                    json.key("town").value(std::string_view(town.name));
                    break;
                }
            }
            json.key("county").value(std::string_view(world_.county)).endObject().endObject();
        } else {
            const QStringList v = q.queryItemValue(QStringLiteral("viewbox")).split(QLatin1Char(','));
            const geocoding::Bounds box{v.value(3).toDouble(), v.value(0).toDouble(), v.value(1).toDouble(),
                                        v.value(2).toDouble()};
            const std::string text = q.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).toStdString();
            json.beginArray();
            for (const PlaceWorld::PointOfInterest& p : world_.pointsOfInterest) {
                if (p.query != text || !box.contains(p.at)) continue;
                json.beginObject().key("lat").value(p.at.latitude).key("lon").value(p.at.longitude);
                json.key("category").value("leisure").key("name").value(std::string_view(p.name)).endObject();
            }
            json.endArray();
        }
        return {200, QByteArray::fromStdString(*std::move(json).finish())};
    }

    LoopbackHttpServer::Response answerOverpass(const LoopbackHttpServer::Request& r) const
    {
        const QString query = QUrl::fromPercentEncoding(r.body.mid(5));
        static const QRegularExpression isIn(QStringLiteral(R"(is_in\(([-0-9.e]+),([-0-9.e]+)\))"));
        JsonWriter json;
        json.beginObject().key("elements").beginArray();
        int index = 0;
        for (auto it = isIn.globalMatch(query); it.hasNext(); ++index) {
            const auto m = it.next();
            const geocoding::Coordinate at{m.captured(1).toDouble(), m.captured(2).toDouble()};
            json.beginObject().key("type").value("lookup").key("id").value(index + 1);
            json.key("tags").beginObject().key("index").value(std::to_string(index)).endObject().endObject();
            for (const PlaceWorld::Area& park : world_.parks) {
                if (!park.box.contains(at)) continue;
                json.beginObject().key("type").value("area").key("tags").beginObject();
                json.key("name").value(std::string_view(park.name)).key("leisure").value("park").endObject().endObject();
            }
        }
        json.endArray().endObject();
        return {200, QByteArray::fromStdString(*std::move(json).finish())};
    }

    LoopbackHttpServer::Response held(LoopbackHttpServer::Response answer)
    {
        if (holding_) {
            answer.trickleMs = 3'600'000;
            ++held_;
        }
        return answer;
    }

    PlaceWorld world_;
    bool holding_ = false;
    int held_ = 0;
};

} // namespace ridgeloom::test
