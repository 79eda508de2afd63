#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests of network clients. It runs on the thread that made it
// (the test's event loop), answers every request through a handler, and keeps every request it received.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace ridgeloom::test {

class LoopbackHttpServer {
public:
    struct Request {
        QByteArray method;
        QByteArray target; // path and query, as sent
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QList<std::pair<QByteArray, QByteArray>> headers; // sent besides the usual ones
        bool sendLength = true;                           // false: no Content-Length, the body ends at close
        int trickleMs = 0;                                // > 0: the body goes out one byte per this many ms
        qsizetype burst = 0;                              // with trickleMs: this much of the body goes out at once
    };
    using Handler = std::function<Response(const Request&)>;

    // Listens on a free port of 127.0.0.1; answers 200 with an empty body until told otherwise.
    LoopbackHttpServer();
    ~LoopbackHttpServer();

    void setHandler(Handler handler) { handler_ = std::move(handler); }
    void respondWith(Response response)
    {
        setHandler([response](const Request&) { return response; });
    }

    // "http://127.0.0.1:<port>".
    QUrl baseUrl() const;
    quint16 port() const;
    const std::vector<Request>& requests() const { return requests_; }
    // Sends the rest of every answer still trickling out whose request target ends with `targetEnd`, at once,
    // as a slow server catching up does.
    void finishTrickling(const QByteArray& targetEnd);
    // Stops listening; later connections are refused.
    void close();

    // A port of 127.0.0.1 on which nothing listens (it was free a moment ago).
    static quint16 unusedPort();

private:
    struct Connection;
    void accept();
    void serve(Connection& connection);

    QTcpServer server_;
    Handler handler_;
    std::vector<Request> requests_;
    std::vector<std::unique_ptr<Connection>> connections_;
};

} // namespace ridgeloom::test
