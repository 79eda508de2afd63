#include "support/LoopbackHttpServer.h"

#include <QTcpSocket>
#include <QTimer>

namespace ridgeloom::test {

struct LoopbackHttpServer::Connection {
    QTcpSocket* socket = nullptr;
    QByteArray buffer;
    bool answered = false;
    std::unique_ptr<QTimer> trickle;
    QByteArray pending;
    QByteArray target;
};

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer()
{
    handler_ = [](const Request&) { return Response{}; };
    QObject::connect(&server_, &QTcpServer::newConnection, [this] { accept(); });
    server_.listen(QHostAddress::LocalHost, 0);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    server_.close();
    for (auto& c : connections_) {
        if (!c->socket) continue;
        c->trickle.reset();
        QObject::disconnect(c->socket, nullptr, nullptr, nullptr);
        c->socket->abort();
        delete c->socket;
    }
}

QUrl LoopbackHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

quint16 LoopbackHttpServer::port() const { return server_.serverPort(); }

void LoopbackHttpServer::close() { server_.close(); }

void LoopbackHttpServer::finishTrickling(const QByteArray& targetEnd)
{
    for (auto& c : connections_) {
        if (!c->trickle || !c->trickle->isActive() || !c->target.endsWith(targetEnd)) continue;
        c->trickle->stop();
        if (c->socket->state() != QAbstractSocket::ConnectedState) continue;
        c->socket->write(c->pending);
        c->pending.clear();
        c->socket->disconnectFromHost();
    }
}

quint16 LoopbackHttpServer::unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void LoopbackHttpServer::accept()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(nullptr);
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        Connection* c = connection.get();
        connections_.push_back(std::move(connection));
        QObject::connect(socket, &QTcpSocket::readyRead, [this, c] {
            c->buffer += c->socket->readAll();
            serve(*c);
        });
    }
}

void LoopbackHttpServer::serve(Connection& c)
{
    if (c.answered) return;
    const qsizetype headerEnd = c.buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return;
    const QList<QByteArray> lines = c.buffer.left(headerEnd).split('\n');
    Request request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (c.buffer.size() < headerEnd + 4 + length) return;
    request.body = c.buffer.mid(headerEnd + 4, length);
    c.answered = true;
    c.target = request.target;

    const Response response = handler_(request);
    requests_.push_back(std::move(request));
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    out += "Content-Type: " + response.contentType + "\r\n";
    if (response.sendLength) out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (response.trickleMs <= 0) {
        out += response.body;
        c.socket->write(out);
        c.socket->disconnectFromHost();
        return;
    }
    c.socket->write(out + response.body.left(response.burst));
    c.pending = response.body.mid(response.burst);
    c.trickle = std::make_unique<QTimer>();
    Connection* connection = &c;
    QObject::connect(c.trickle.get(), &QTimer::timeout, [connection] {
        if (connection->pending.isEmpty() || connection->socket->state() != QAbstractSocket::ConnectedState) {
            connection->trickle->stop();
            connection->socket->disconnectFromHost();
            return;
        }
        connection->socket->write(connection->pending.left(1));
        connection->pending.remove(0, 1);
    });
    c.trickle->start(response.trickleMs);
}

} // namespace ridgeloom::test
