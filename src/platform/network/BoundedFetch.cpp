/*
 * Runs one bounded HTTP exchange as a coroutine. fetch loops once per hop: it awaits the caller's
 * hook, checks for a stop and the shared deadline, sends the request, and arms watchers
 * (Content-Length, unread bytes, a deadline timer and a 100 ms stop poll). Every watcher ends the
 * transfer through one abort lambda that records the first reason. After the reply finishes, that
 * reason, a missing status or a redirect becomes a failed Answer or another hop; otherwise the
 * body is copied out in 1 MiB slices with a yield between them.
 */
#include "platform/network/BoundedFetch.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QTimeZone>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <memory>

namespace ridgeloom::network {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Only these five statuses are followed; any other 3xx, such as 304, is returned as an answer.
bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// A failed answer has no status and an empty body.
Answer failed(Answer::Failure failure, QString text, QNetworkReply::NetworkError code = QNetworkReply::NoError)
{
    Answer a;
    a.failure = failure;
    a.errorText = std::move(text);
    a.networkError = code;
    return a;
}

} // namespace

qint64 megabytesSetting(double megabytes, int fallback)
{
    // Written as !(x > 0) so that NaN falls back as well as zero and negatives.
    if (!(megabytes > 0)) megabytes = fallback;
    // 2.5 gives 2,500,000 bytes; 5000 is capped to 1,000,000,000.
    return qint64(std::min(megabytes, 1000.0) * 1'000'000);
}

QString sizeText(qint64 bytes)
{
    // 16,000,000 gives "16 MB"; 1,500,000 gives "1500000 bytes".
    if (bytes % 1'000'000 == 0) return QString::number(bytes / 1'000'000) + QStringLiteral(" MB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

std::optional<std::chrono::seconds> parseRetryAfter(const QByteArray& value, const QDateTime& now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty()) return std::nullopt;
    bool ok = false;
    // A date does not read as an integer, so it falls through to the date branch.
    const qlonglong seconds = text.toLongLong(&ok);
    if (ok) {
        if (seconds < 0) return std::nullopt;
        // Capped at one week: 1,000,000 becomes 604,800 seconds.
        return std::chrono::seconds(std::min<qlonglong>(seconds, 7 * 24 * 3600));
    }
    // An HTTP date: "Wed, 21 Oct 2015 07:28:00 GMT".
    const QDateTime when =
        QLocale::c().toDateTime(QString::fromLatin1(text).replace(QLatin1String(" GMT"), QString()),
                                QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    // Unreadable text, or a date in another layout, gives nothing.
    if (!when.isValid()) return std::nullopt;
    QDateTime utc = when;
    // The wall-clock fields are kept and re-labelled as UTC, matching the " GMT" that was removed
    // before parsing.
    utc.setTimeZone(QTimeZone::utc());
    const qint64 delta = now.secsTo(utc);
    // A date already past gives 0; one far ahead is capped at a week.
    return std::chrono::seconds(std::clamp<qint64>(delta, 0, 7 * 24 * 3600));
}

namespace {

// How much of an answer's body is copied out of the reply per turn of the event loop.
constexpr qint64 bodySlice = qint64(1) << 20;

} // namespace

[[nodiscard]] QCoro::Task<Answer> fetch(QNetworkAccessManager& manager, QNetworkRequest request,
                                        std::optional<QByteArray> postBody, Limits limits, BeforeRequest beforeRequest,
                                        Stop stop)
{
    // Fixed once, so every redirect hop spends from the same total.
    const Clock::time_point deadline = Clock::now() + limits.totalDeadline;
    // Manual redirects let each hop pass through the hook, the stop check and the scheme check
    // below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt's own inactivity limit; when it fires, the reply ends with an error and no status, which
    // is handled as a time-out below.
    request.setTransferTimeout(int(limits.inactivityTimeout.count()));
    for (int hop = 0;; ++hop) {
        const QUrl url = request.url();
        // The hook may wait, so the stop and deadline checks come after it.
        if (beforeRequest) co_await beforeRequest(url);
        if (stop()) co_return failed(Answer::Failure::cancelled, QStringLiteral("cancelled"));
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            co_return failed(Answer::Failure::timedOut, QStringLiteral("no complete answer in time"),
                             QNetworkReply::TimeoutError);

        QNetworkReply* sent = postBody ? manager.post(request, *postBody) : manager.get(request);
        // The reply is released with deleteLater when the hop's scope ends, on continue and
        // co_return alike.
        const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(sent,
                                                                             [](QNetworkReply* r) { r->deleteLater(); });
        // Each watcher ends the transfer by aborting it; `endedBy` says why.
        auto endedBy = std::make_shared<Answer::Failure>(Answer::Failure::none);
        const auto end = [sent, endedBy](Answer::Failure why) {
            // Only the first reason is kept; later watchers find it set and do nothing.
            if (*endedBy != Answer::Failure::none) return;
            *endedBy = why;
            sent->abort();
        };
        const qint64 cap = limits.maxBodyBytes;
        // The reply is the context object, so these connections go away with it.
        QObject::connect(sent, &QNetworkReply::metaDataChanged, sent, [sent, end, cap] {
            const QVariant length = sent->header(QNetworkRequest::ContentLengthHeader);
            // Ends the transfer before any body arrives when the declared length is too large; a
            // missing length is left to the readyRead check.
            if (length.isValid() && length.toLongLong() > cap) end(Answer::Failure::tooLarge);
        });
        // The body is read only once it is whole, so what waits unread is what came. Judged on every piece as it
        // arrives (progress reports are spaced 100 ms apart, in which a fast server sends hundreds of megabytes).
        QObject::connect(sent, &QNetworkReply::readyRead, sent, [sent, end, cap] {
            if (sent->bytesAvailable() > cap) end(Answer::Failure::tooLarge);
        });
        // The timers live in the coroutine frame across the await and are stopped once the reply
        // finishes.
        QTimer timer;
        timer.setSingleShot(true);
        // At the deadline, not before it as a coarse timer may fire (5 % of a minute early).
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, sent, [end] { end(Answer::Failure::timedOut); });
        // Armed with what is left of the whole deadline, not a fresh full period for each hop.
        timer.start(left);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, sent, [end, stop] {
            if (stop()) end(Answer::Failure::cancelled);
        });
        poll.start(milliseconds(100));
        // Resumes when the reply finishes; a reply already finished is not awaited.
        if (!sent->isFinished()) co_await sent;
        timer.stop();
        poll.stop();

        // Our own reason takes priority over the reply's error, which after abort() only reports a
        // cancellation.
        switch (*endedBy) {
        case Answer::Failure::tooLarge:
            co_return failed(Answer::Failure::tooLarge, QStringLiteral("the answer is larger than ") + sizeText(cap));
        case Answer::Failure::timedOut:
            co_return failed(Answer::Failure::timedOut, QStringLiteral("no complete answer in time"),
                             QNetworkReply::TimeoutError);
        case Answer::Failure::cancelled:
            co_return failed(Answer::Failure::cancelled, QStringLiteral("cancelled"),
                             QNetworkReply::OperationCanceledError);
        default:
            break;
        }

        const QVariant statusAttribute = sent->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status means no HTTP answer arrived; the cases ended by the watchers have already
        // returned.
        if (!statusAttribute.isValid()) {
            const bool timedOut = sent->error() == QNetworkReply::TimeoutError ||
                                  sent->error() == QNetworkReply::OperationCanceledError;
            co_return failed(timedOut ? Answer::Failure::timedOut : Answer::Failure::transfer, sent->errorString(),
                             sent->error());
        }
        const int status = statusAttribute.toInt();
        if (isRedirect(status)) {
            // StrictMode refuses a malformed Location; an empty one leaves the target invalid, and
            // the check below refuses it.
            const QUrl location = QUrl::fromEncoded(sent->rawHeader("Location").trimmed(), QUrl::StrictMode);
            const QUrl target = location.isEmpty() ? QUrl() : request.url().resolved(location);
            // `hop` counts redirects already followed, so with maxRedirects 3 the fourth redirect
            // answer fails.
            if (hop >= limits.maxRedirects)
                co_return failed(Answer::Failure::redirect, QStringLiteral("too many redirects"));
            const QString scheme = target.scheme().toLower();
            // Only http and https are followed, and https never steps down to http; http to https
            // is allowed.
            if (!target.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
                (request.url().scheme().toLower() == QLatin1String("https") && scheme != QLatin1String("https")))
                co_return failed(Answer::Failure::redirect, QStringLiteral("redirected to an unsafe address"));
            request.setUrl(target);
            // 307 and 308 repeat the request as it was; the others continue with a GET.
            if (status != 307 && status != 308) postBody.reset();
            continue;
        }

        Answer answer;
        answer.status = status;
        // Read for every status, so a 429 or 503 carries its wait.
        if (sent->hasRawHeader("Retry-After"))
            answer.retryAfter = parseRetryAfter(sent->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc());
        // A 2xx with a network error means the body is incomplete; other statuses are returned
        // with their body even when Qt reports an error.
        if (status >= 200 && status <= 299 && sent->error() != QNetworkReply::NoError)
            co_return failed(Answer::Failure::transfer, sent->errorString(), sent->error());
        answer.headers = sent->rawHeaderPairs();
        // Nothing has been read yet, so everything that arrived is still waiting in the reply.
        const qint64 size = sent->bytesAvailable();
        // Catches an excess that the readyRead check did not see before the reply finished.
        if (size > cap)
            co_return failed(Answer::Failure::tooLarge, QStringLiteral("the answer is larger than ") + sizeText(cap));
        // Copied out a slice per turn of the event loop: a large answer read in one go would hold the window while
        // its pages are filled.
        QByteArray body(qsizetype(size), Qt::Uninitialized);
        qint64 taken = 0;
        while (taken < size) {
            // At most 1,048,576 bytes per read: a 3,000,000-byte body takes three reads and two
            // yields.
            const qint64 got = sent->read(body.data() + taken, std::min(size - taken, bodySlice));
            // A failed or empty read stops the copy; the body is shrunk to what was taken.
            if (got <= 0) break;
            taken += got;
            if (taken == size) break;
            // A zero sleep hands control back to the event loop between slices.
            co_await QCoro::sleepFor(milliseconds(0));
            // A stop request is honoured between slices as well as during the transfer.
            if (stop())
                co_return failed(Answer::Failure::cancelled, QStringLiteral("cancelled"),
                                 QNetworkReply::OperationCanceledError);
        }
        body.resize(qsizetype(taken));
        answer.body = std::move(body);
        co_return answer;
    }
}

} // namespace ridgeloom::network
