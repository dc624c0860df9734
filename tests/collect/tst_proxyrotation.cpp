// The engine with a proxy list, against the loopback proxy pool fixture and
// the suggestion fixture: which member carries which request, members that
// fail or are banned by one source, the rate limit.

#include "harvestengine.h"
#include "proxypoolserver.h"
#include "suggestserver.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

namespace {

constexpr int kBing = 3;       // "/AS/Suggestions"
constexpr int kDuckDuckGo = 6; // "/ac/"

struct Outcome
{
    bool finished = false;
    QStringList log;
    int words = 0;
};

int countContaining(const QStringList &lines, const QString &piece)
{
    int count = 0;
    for (const QString &line : lines)
        count += line.contains(piece) ? 1 : 0;
    return count;
}

} // namespace

class TestProxyRotation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void rotation_data();
    void rotation();
    void bannedMemberKeepsServingOtherSources();
    void failingMemberIsSkipped_data();
    void failingMemberIsSkipped();
    void rateLimitPerSourceAndMember_data();
    void rateLimitPerSourceAndMember();

private:
    tHarvestOptions poolOptions(bool sticky, double rate) const;
    Outcome harvest(HarvestEngine &engine, const QList<int> &sources, const QStringList &seeds,
                    int depth, int threads, int waitMs = 30000);

    SuggestServer server;
    ProxyPoolServer proxies;
    QList<tEngine> sources;
};

void TestProxyRotation::initTestCase()
{
    QString error;
    QVERIFY2(server.start({QStringLiteral("--keep-alive")}, &error), qPrintable(error));
    QVERIFY2(proxies.start(3, 0, &error), qPrintable(error));
    QCOMPARE(proxies.memberPorts().size(), 3);
    sources = server.engines();
}

void TestProxyRotation::init()
{
    QVERIFY(server.control(QStringLiteral("mode=normal&latency_ms=0&count=3&foreign=0&fault_source=")));
    server.resetRequests();
    for (int i = 0; i < 3; ++i)
        QVERIFY(proxies.control(QStringLiteral("rate=0&member=%1&mode=normal").arg(i)));
    proxies.reset();
}

tHarvestOptions TestProxyRotation::poolOptions(bool sticky, double rate) const
{
    tHarvestOptions options;
    options.proxyPoolOn = true;
    options.proxyList = proxies.proxyLines();
    options.proxySticky = sticky;
    options.proxyRate = rate;
    options.net.connectTimeoutSeconds = 5;
    return options;
}

Outcome TestProxyRotation::harvest(HarvestEngine &engine, const QList<int> &selected,
                                   const QStringList &seeds, int depth, int threads, int waitMs)
{
    Outcome outcome;
    engine.setSources(sources);
    engine.setSourceSelection([selected](int index) { return selected.contains(index); });
    engine.pool.setMaxThreadCount(threads);
    QObject::connect(&engine, &HarvestEngine::logLine,
                     [&outcome](const QString &line) { outcome.log.append(line); });
    QSignalSpy finished(&engine, &HarvestEngine::finished);
    engine.setQuota(1000);
    engine.setDepth(depth);
    engine.start(seeds);
    outcome.finished = finished.wait(waitMs);
    std::lock_guard<std::mutex> lock(engine.store.wordLock);
    outcome.words = engine.store.size();
    return outcome;
}

void TestProxyRotation::rotation_data()
{
    QTest::addColumn<bool>("sticky");
    QTest::addColumn<QList<int>>("perMember"); // requests each member carried
    // 3 seeds, 3 words each: 3 + 9 requests.
    QTest::newRow("rotating") << false << QList<int>{4, 4, 4};
    QTest::newRow("sticky") << true << QList<int>{12, 0, 0};
}

// Each request takes the member rested longest for its source, or keeps
// the source's member when sticky; a connection is reused only by requests
// meant for its own member, so what each member saw is what the pool sent
// through it.
void TestProxyRotation::rotation()
{
    QFETCH(bool, sticky);
    QFETCH(QList<int>, perMember);
    HarvestEngine engine;
    engine.setHarvestOptions(poolOptions(sticky, 0));
    const Outcome outcome =
        harvest(engine, {kDuckDuckGo}, {"pa", "pb", "pc"}, 2, 3);
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.words, 3 + 9 + 27);
    const QJsonArray records = proxies.records();
    const auto pool = engine.proxyPool();
    QVERIFY(pool);
    int tunnels = 0;
    for (int i = 0; i < 3; ++i) {
        const QJsonObject member = records.at(i).toObject();
        QCOMPARE(member.value("requests").toArray().size(), perMember[i]);
        QCOMPARE(pool->figures(i).requests, perMember[i]);
        tunnels += member.value("tunnels").toInt();
    }
    // Connections were kept and reused (fewer tunnels than requests).
    QVERIFY2(tunnels < 12, qPrintable(QString::number(tunnels)));
    QCOMPARE(server.requestLines().size(), 12);
}

void TestProxyRotation::bannedMemberKeepsServingOtherSources()
{
    QVERIFY(proxies.control(QStringLiteral("member=0&mode=ban&ban=/AS/Suggestions")));
    HarvestEngine engine;
    engine.setHarvestOptions(poolOptions(false, 0));
    const Outcome outcome =
        harvest(engine, {kBing, kDuckDuckGo}, {"pa", "pb", "pc", "pd"}, 2, 2);
    QVERIFY(outcome.finished);

    const QStringList first = proxies.requestsOf(0);
    const int refused = proxies.records().at(0).toObject().value("refused").toInt();
    // Bing refused member 0 once, or twice when a second request was already
    // on its way; then member 0 served only DuckDuckGo.
    QVERIFY2(refused >= 1 && refused <= 2, qPrintable(QString::number(refused)));
    QCOMPARE(countContaining(first, "/AS/Suggestions"), refused);
    const int firstBan = first.indexOf(QRegularExpression("/AS/Suggestions"));
    QVERIFY(countContaining(first.mid(firstBan + refused), "/ac/") > 0);
    // The others carried the rest of Bing's requests, and Bing was never
    // rested as a source.
    QVERIFY(countContaining(proxies.requestsOf(1) + proxies.requestsOf(2), "/AS/Suggestions") > 0);
    QVERIFY(!engine.health.backoff().isPaused(kBing));
    QVERIFY(!engine.health.backoff().isSilent(kBing));
    QCOMPARE(engine.health.snapshot(kBing).run.count(FetchOutcome::Http403), refused);
    // The tooltip and the closing lines name the member.
    const QString member0 = proxies.proxyLines().at(0);
    QVERIFY(engine.proxyLinesFor(kBing).join('\n').contains(member0 + QStringLiteral("：失败")));
    QVERIFY(engine.proxyLinesFor(kDuckDuckGo).isEmpty());
    QVERIFY2(outcome.log.filter(member0).join('\n').contains(QStringLiteral("HTTP 403")),
             qPrintable(outcome.log.join('\n')));
}

void TestProxyRotation::failingMemberIsSkipped_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("failure");
    QTest::newRow("refuses connections") << "fail" << "连接失败或超时";
    QTest::newRow("never answers") << "stall" << "";
}

// A dead member costs one request (or the requests already on their way to
// it) and holds nothing: the run ends long before its connect time-out.
void TestProxyRotation::failingMemberIsSkipped()
{
    QFETCH(QString, mode);
    QFETCH(QString, failure);
    QVERIFY(proxies.control(QStringLiteral("member=1&mode=%1").arg(mode)));
    HarvestEngine engine;
    tHarvestOptions options = poolOptions(false, 0);
    options.net.connectTimeoutSeconds = 60;
    options.net.timeoutSeconds = 120;
    engine.setHarvestOptions(options);
    const Outcome outcome =
        harvest(engine, {kDuckDuckGo}, {"pa", "pb", "pc", "pd", "pe", "pf"}, 2, 3, 20000);
    QVERIFY2(outcome.finished, "the run waited for the dead member");
    const QJsonArray records = proxies.records();
    QCOMPARE(records.at(1).toObject().value("requests").toArray().size(), 0);
    // The seeds' requests that reached the service: all but those sent to
    // the dead member before it was found dead (one per member rotation
    // of the first batch at most); every word they brought was asked.
    int answeredSeeds = 0;
    const QStringList lines = server.requestLines();
    for (const char *seed : {"pa", "pb", "pc", "pd", "pe", "pf"})
        answeredSeeds += countContaining(lines, QStringLiteral("q=%1&").arg(seed));
    QVERIFY2(answeredSeeds >= 4 && answeredSeeds < 6, qPrintable(lines.join('\n')));
    QCOMPARE(outcome.words, 6 + 3 * answeredSeeds + 9 * answeredSeeds);
    QCOMPARE(lines.size(), answeredSeeds + 3 * answeredSeeds);
    QCOMPARE(proxies.requestsOf(0).size() + proxies.requestsOf(2).size(), lines.size());
    if (!failure.isEmpty()) {
        const QString member1 = proxies.proxyLines().at(1);
        QVERIFY2(outcome.log.filter(member1).join('\n').contains(failure),
                 qPrintable(outcome.log.join('\n')));
    }
    engine.shutdown(); // ends the transfer the stalled member holds
}

void TestProxyRotation::rateLimitPerSourceAndMember_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<bool>("refusalsExpected");
    QTest::newRow("4 a second under the service's 5") << 4.0 << false;
    QTest::newRow("no limit") << 0.0 << true;
}

// The service lets 5 requests a second through from one address (member);
// the pool's limit keeps a run under it, no limit does not.
void TestProxyRotation::rateLimitPerSourceAndMember()
{
    QFETCH(double, rate);
    QFETCH(bool, refusalsExpected);
    QVERIFY(proxies.control(QStringLiteral("rate=5")));
    QStringList seeds;
    for (int i = 0; i < 24; ++i)
        seeds.append(QStringLiteral("q%1").arg(i));
    HarvestEngine engine;
    tHarvestOptions options = poolOptions(false, rate);
    options.proxyList = options.proxyList.mid(0, 2);
    engine.setHarvestOptions(options);
    const Outcome outcome = harvest(engine, {kDuckDuckGo}, seeds, 1, 8);
    QVERIFY(outcome.finished);
    const QJsonArray records = proxies.records();
    const int refused = records.at(0).toObject().value("refused").toInt()
                        + records.at(1).toObject().value("refused").toInt();
    QCOMPARE(refused > 0, refusalsExpected);
    if (!refusalsExpected) {
        QCOMPARE(proxies.requestsOf(0).size(), 12);
        QCOMPARE(proxies.requestsOf(1).size(), 12);
    }
}

QTEST_GUILESS_MAIN(TestProxyRotation)
#include "tst_proxyrotation.moc"
