/*
 * Runs network::fetch against a loopback server and checks the bounds it keeps: a body cap applied
 * to each piece as it arrives, a total deadline that a slow trickle cannot outlast, cancellation
 * through a Stop predicate, a limited chain of redirects with a hook awaited before each request,
 * and Retry-After parsing. The fixture owns one QNetworkAccessManager and one server per test, and
 * get blocks on the coroutine with QCoro::waitFor, so each answer is final when it returns.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <qcoro/qcorotask.h>

#include "platform/network/BoundedFetch.h"
#include "support/LoopbackHttpServer.h"

using namespace ridgeloom;
using namespace std::chrono_literals;
using ridgeloom::test::LoopbackHttpServer;
using Failure = network::Answer::Failure;

namespace {

// get points the server's base URL at the given path and passes the limits, hook and Stop straight
// through to fetch.
class BoundedFetchTest : public ::testing::Test {
protected:
    network::Answer get(const QString& path, network::Limits limits, network::BeforeRequest before = {},
                        Stop cancelled = {})
    {
        QUrl url = server.baseUrl();
        url.setPath(path);
        return QCoro::waitFor(network::fetch(manager, QNetworkRequest(url), std::nullopt, limits, before, cancelled));
    }

    QNetworkAccessManager manager;
    LoopbackHttpServer server;
};

// Only the cap and the deadline vary between tests; inactivity is fixed at 5 s, so a stalled
// answer cannot hang a test.
network::Limits limits(qint64 maxBody, std::chrono::milliseconds deadline = 10s)
{
    network::Limits l;
    l.maxBodyBytes = maxBody;
    l.totalDeadline = deadline;
    l.inactivityTimeout = 5s;
    return l;
}

} // namespace

TEST_F(BoundedFetchTest, aBodyOverTheCapIsAnErrorWhetherItsLengthIsDeclaredOrNot)
{
    // Over a megabyte, so the body is copied out in several slices; every byte differs from its neighbours'.
    QByteArray content(2'500'003, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i) content[i] = char(i * 7 + i / 251);
    // The same body is sent with and without a Content-Length header, so the cap is checked both
    // up front and while reading.
    for (const bool declared : {true, false}) {
        LoopbackHttpServer::Response big{200, content};
        big.sendLength = declared;
        server.respondWith(big);
        // With a cap of 100000 the answer fails as tooLarge, the message names the cap, and no
        // partial body is returned.
        const auto over = get(QStringLiteral("/a"), limits(100'000));
        EXPECT_EQ(over.failure, Failure::tooLarge) << declared;
        EXPECT_EQ(over.errorText, QStringLiteral("the answer is larger than 100000 bytes"));
        EXPECT_TRUE(over.body.isEmpty());

        // A cap equal to the body size still passes, so a body that exactly reaches the cap is
        // allowed.
        const auto fits = get(QStringLiteral("/a"), limits(content.size()));
        EXPECT_TRUE(fits.ok()) << declared;
        EXPECT_TRUE(fits.body == content) << declared << " " << fits.body.size();
        EXPECT_EQ(fits.status, 200);
    }
    // sizeText uses decimal megabytes: 64,000,000 bytes gives "64 MB".
    EXPECT_EQ(network::sizeText(64'000'000), QStringLiteral("64 MB"));
}

// The cap is judged on each piece as it arrives: an answer that passes it and then goes quiet is refused as too
// large at once, not left to its time-outs.
TEST_F(BoundedFetchTest, aBodyIsRefusedAsSoonAsItPassesTheCap)
{
    LoopbackHttpServer::Response stalling{200, QByteArray(2000, 'x')};
    stalling.sendLength = false;
    stalling.burst = 1500;
    stalling.trickleMs = 60'000;
    server.respondWith(stalling);
    // Waiting for another piece, the fetch would meet its deadline first and end as timed out.
    network::Limits patient = limits(1000, 30s);
    // Inactivity is raised past the trickle interval, so after the 1500-byte burst only the cap or
    // the 30 s deadline can end the fetch.
    patient.inactivityTimeout = 60s;
    EXPECT_EQ(get(QStringLiteral("/a"), patient).failure, Failure::tooLarge);
}

TEST_F(BoundedFetchTest, aTrickleThatNeverGoesSilentStillMeetsTheDeadlineAndCancelEndsIt)
{
    LoopbackHttpServer::Response slow{200, QByteArray(1000, 'x')};
    slow.trickleMs = 50; // fifty seconds for the whole body, never silent for long
    server.respondWith(slow);
    // 1000 bytes at 50 ms each would take 50 s, far past the 600 ms deadline, so the deadline ends
    // the fetch even though data keeps arriving.
    const auto late = get(QStringLiteral("/slow"), limits(1'000'000, 600ms));
    EXPECT_EQ(late.failure, Failure::timedOut); // the whole body would take fifty seconds

    // Cancelled once the body has begun to arrive.
    const size_t before = server.requests().size();
    const auto cancelled =
        get(QStringLiteral("/slow"), limits(1'000'000), {}, Stop([&] { return server.requests().size() > before; }));
    EXPECT_EQ(cancelled.failure, Failure::cancelled);
}

TEST_F(BoundedFetchTest, redirectsAreFewAndEachWaitsItsTurn)
{
    // The path "/N" is hop N: hop 2 answers 200, and every other hop redirects to N+1.
    server.setHandler([](const LoopbackHttpServer::Request& r) {
        const int hop = r.target.mid(1).toInt();
        if (hop == 2) return LoopbackHttpServer::Response{200, "arrived at " + r.target};
        LoopbackHttpServer::Response response{302, {}};
        response.headers.emplace_back("Location", "/" + QByteArray::number(hop + 1));
        return response;
    });
    std::vector<QString> turns;
    // The hook records each URL before it is requested, redirects included, so the test sees one
    // turn per request.
    const network::BeforeRequest spacer = [&turns](const QUrl& url) -> QCoro::Task<void> {
        turns.push_back(url.path());
        co_return;
    };
    const auto arrived = get(QStringLiteral("/0"), limits(1000), spacer);
    ASSERT_TRUE(arrived.ok()) << arrived.errorText.toStdString();
    EXPECT_EQ(arrived.body, QByteArray("arrived at /2"));
    EXPECT_EQ(turns, (std::vector<QString>{QStringLiteral("/0"), QStringLiteral("/1"), QStringLiteral("/2")}));

    // A loop: the hops stop at the limit.
    server.setHandler([](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response response{301, {}};
        response.headers.emplace_back("Location", "/100");
        return response;
    });
    turns.clear();
    const size_t before = server.requests().size();
    const auto loop = get(QStringLiteral("/100"), limits(1000), spacer);
    EXPECT_EQ(loop.failure, Failure::redirect);
    EXPECT_EQ(loop.errorText, QStringLiteral("too many redirects"));
    // Four requests arrive: the first and three redirects; the fourth Location is refused as too
    // many.
    EXPECT_EQ(server.requests().size() - before, 4u); // the request and three redirects
    EXPECT_EQ(turns.size(), 4u);
}

TEST_F(BoundedFetchTest, retryAfterIsRead)
{
    LoopbackHttpServer::Response limited{429, "slow down"};
    limited.headers.emplace_back("Retry-After", "60");
    server.respondWith(limited);
    const auto answer = get(QStringLiteral("/"), limits(1000));
    // A 429 is not a failure: ok() holds, the status is reported, and Retry-After is parsed into
    // seconds.
    EXPECT_TRUE(answer.ok());
    EXPECT_EQ(answer.status, 429);
    EXPECT_EQ(answer.retryAfter, 60s);

    const QDateTime now(QDate(2015, 10, 21), QTime(7, 27, 0), QTimeZone::utc());
    EXPECT_EQ(network::parseRetryAfter(" 120 ", now), 120s);
    // The date form counts from now: 07:28:00 against 07:27:00 gives 60 s, and a date in the past
    // gives 0 s. Negative or non-numeric text gives none, and a huge number is capped at seven
    // days.
    EXPECT_EQ(network::parseRetryAfter("Wed, 21 Oct 2015 07:28:00 GMT", now), 60s);
    EXPECT_EQ(network::parseRetryAfter("Wed, 21 Oct 2015 07:00:00 GMT", now), 0s);
    EXPECT_EQ(network::parseRetryAfter("-5", now), std::nullopt);
    EXPECT_EQ(network::parseRetryAfter("soon", now), std::nullopt);
    EXPECT_EQ(network::parseRetryAfter("99999999999", now), std::chrono::seconds(7 * 24 * 3600));
}
