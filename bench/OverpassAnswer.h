#pragma once

// An Overpass answer as the service writes it, and a loopback server that gives it, for the benches that
// fetch ways.

#include <QByteArray>
#include <QSemaphore>
#include <QThread>
#include <QUrl>

#include <string>

#include "platform/json/JsonWriter.h"
#include "support/LoopbackHttpServer.h"

namespace ridgeloom::bench {

// An Overpass answer of about `size` bytes: town streets of twenty points each, as the service writes them.
inline QByteArray normalAnswer(size_t size)
{
    JsonWriter w(size + 4096);
    w.beginObject().key("version").value(0.6).key("elements").beginArray();
    size_t written = 0;
    for (int id = 1; written < size; ++id) {
        w.beginObject().key("type").value("way").key("id").value(id);
        w.key("tags").beginObject().key("highway").value("residential").key("name").value("Street " + std::to_string(id));
        w.endObject().key("geometry").beginArray();
        for (int i = 0; i < 20; ++i)
            w.beginObject().key("lat").value(51.5 + id * 1e-5 + i * 1e-6).key("lon").value(-0.12 - i * 1e-6).endObject();
        w.endArray().endObject();
        written += 40 + 20 * 42;
    }
    w.endArray().endObject();
    return QByteArray::fromStdString(*std::move(w).finish());
}

// Answers every request with one body, from a thread of its own in this process, outside the measured one.
class AnswerServer : public QThread {
public:
    explicit AnswerServer(QByteArray body) : body_(std::move(body)) {}
    QUrl url()
    {
        ready_.acquire();
        return url_;
    }

protected:
    void run() override
    {
        test::LoopbackHttpServer server;
        server.respondWith({200, body_});
        url_ = server.baseUrl();
        url_.setPath(QStringLiteral("/api/interpreter"));
        ready_.release();
        exec();
    }

private:
    QByteArray body_;
    QUrl url_;
    QSemaphore ready_;
};

} // namespace ridgeloom::bench
