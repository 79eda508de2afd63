#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "platform/CancellationToken.h"

#include <chrono>
#include <functional>
#include <optional>

// One HTTP request to a remote service, bounded whatever the server does: the body is counted while it
// streams in and the transfer ends once it passes the cap; a total deadline holds besides the inactivity
// time-out, so a server trickling a byte now and then cannot hold a request open; redirects are followed by
// hand, a few at most, each through the caller's request spacing and never from HTTPS to HTTP; a Retry-After
// is read; a cancel request ends the transfer within a tenth of a second.
namespace ridgeloom::network {

struct Limits {
    qint64 maxBodyBytes = 16 * 1000 * 1000;
    std::chrono::milliseconds inactivityTimeout{30'000};
    std::chrono::milliseconds totalDeadline{120'000};
    int maxRedirects = 3;
};

struct Answer {
    enum class Failure { none, transfer, timedOut, tooLarge, cancelled, redirect };
    Failure failure = Failure::none;
    std::optional<int> status;                    // the final answer's HTTP status, when one came
    QByteArray body;                              // only when failure is none
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    QString errorText;                            // what went wrong, for failures
    std::optional<std::chrono::seconds> retryAfter; // from the Retry-After header, seconds or an HTTP date
    QList<QNetworkReply::RawHeaderPair> headers;   // the final answer's header lines

    bool ok() const { return failure == Failure::none; }
};

// Awaited before every request that goes out (the first and each redirect hop), with its URL.
using BeforeRequest = std::function<QCoro::Task<void>(const QUrl&)>;

// GET when `postBody` is empty, POST with it otherwise. The request's own headers go with every hop. `stop` is
// asked before each hop and polled during the transfer; true ends it as cancelled.
[[nodiscard]] QCoro::Task<Answer> fetch(QNetworkAccessManager& manager, QNetworkRequest request,
                                        std::optional<QByteArray> postBody, Limits limits,
                                        BeforeRequest beforeRequest = {}, Stop stop = {});

// The Retry-After value: whole seconds, or an HTTP date measured from `now`. Nothing when unreadable.
std::optional<std::chrono::seconds> parseRetryAfter(const QByteArray& value, const QDateTime& now);

// A body-size setting in megabytes as bytes: `fallback` megabytes when it is not positive, at most 1,000 MB.
qint64 megabytesSetting(double megabytes, int fallback);

// "larger than 16 MB" for 16,000,000 bytes; bytes are named when the cap is not a whole megabyte.
QString sizeText(qint64 bytes);

} // namespace ridgeloom::network
