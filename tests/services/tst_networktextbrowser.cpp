#include "fixtureprocess.h"
#include "networktextbrowser.h"

#include <QtTest>

#include <QMap>
#include <QMovie>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPixmap>
#include <QPointer>
#include <QTextDocument>

// The Python image server of this folder, on a free port of 127.0.0.1. It
// reports every request on its standard output, which is how downloads are
// counted.
class ImageServer
{
public:
    bool start()
    {
        return process.start(QStringLiteral(LEXIFOLD_TESTS_DIR "/services/image_server.py"));
    }
    void stop() { process.stop(); }
    QString errorString() const { return process.errorString(); }

    QUrl url(const QString &pathAndQuery) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(process.port()).arg(pathAndQuery));
    }

    int requests(const QString &pathAndQuery)
    {
        for (const QByteArray &line : process.readLines())
            if (line.startsWith("GET "))
                ++counts[QString::fromUtf8(line.mid(4))];
        return counts.value(pathAndQuery);
    }

private:
    FixtureProcess process;
    QMap<QString, int> counts;
};

class TestNetworkTextBrowser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pictureIsShown();
    void sameUrlDownloadedOnce();
    void redirectedPictureIsShown();
    void failedImageTriedAgainOnlyForNewContent_data();
    void failedImageTriedAgainOnlyForNewContent();
    void failedImageNotRetriedWhileAnotherAnimates();
    void pictureComesBackAfterContentReplaced_data();
    void pictureComesBackAfterContentReplaced();
    void runningDownloadNotStartedTwice();
    void gifComesBackAfterClear();
    void gifAnimates();
    void styleSheetNotFetched();
    void destroyedDuringDownload();
    void destroyedWhileAnimating();

private:
    ImageServer server;
};

namespace {

QVariant imageResource(NetworkTextBrowser &browser, const QUrl &url)
{
    return browser.document()->resource(QTextDocument::ImageResource, url);
}

// The colour the document holds for url, or an invalid colour while the
// picture is missing.
QColor shownColour(NetworkTextBrowser &browser, const QUrl &url)
{
    const QVariant resource = imageResource(browser, url);
    if (!resource.canConvert<QPixmap>())
        return QColor();
    const QImage picture = qvariant_cast<QPixmap>(resource).toImage();
    return picture.isNull() ? QColor() : picture.pixelColor(0, 0);
}

void showWith(NetworkTextBrowser &browser, const QString &html)
{
    browser.resize(320, 200);
    browser.show();
    browser.setHtml(html);
}

} // namespace

void TestNetworkTextBrowser::initTestCase()
{
    qRegisterMetaType<QNetworkReply *>();
    QVERIFY2(server.start(), qPrintable(server.errorString()));
}

void TestNetworkTextBrowser::cleanupTestCase()
{
    server.stop();
}

void TestNetworkTextBrowser::pictureIsShown()
{
    const QString path = QStringLiteral("/red.png?t=shown");
    const QUrl url = server.url(path);
    NetworkTextBrowser browser;
    showWith(browser, QStringLiteral("<p>before <img src=\"%1\"> after</p>").arg(url.toString()));

    // The browser asks for the picture on its own, while laying out.
    QTRY_COMPARE(server.requests(path), 1);
    QTRY_COMPARE(shownColour(browser, url), QColor(Qt::red));
    QCOMPARE(qvariant_cast<QPixmap>(imageResource(browser, url)).size(), QSize(30, 60));
    // Laid out again with the picture's own height, not the placeholder's.
    QTRY_VERIFY(browser.document()->size().height() >= 60);
    QVERIFY(browser.toPlainText().contains(QLatin1String("before")));
    QVERIFY(browser.findChildren<QMovie *>().isEmpty());
}

void TestNetworkTextBrowser::sameUrlDownloadedOnce()
{
    const QString path = QStringLiteral("/red.png?t=twice");
    const QUrl url = server.url(path);
    NetworkTextBrowser browser;
    showWith(browser, QStringLiteral("<p><img src=\"%1\"> and <img src=\"%1\"></p>")
                          .arg(url.toString()));

    QTRY_COMPARE(shownColour(browser, url), QColor(Qt::red));
    // A second download would have been sent together with the first.
    QTest::qWait(300);
    QCOMPARE(server.requests(path), 1);

    // New HTML naming the picture again takes it from the document's cache.
    browser.setHtml(QStringLiteral("<p>again <img src=\"%1\"></p>").arg(url.toString()));
    QCOMPARE(shownColour(browser, url), QColor(Qt::red));
    QTest::qWait(300);
    QCOMPARE(server.requests(path), 1);
}

void TestNetworkTextBrowser::redirectedPictureIsShown()
{
    const QString path = QStringLiteral("/moved.png?t=moved");
    const QUrl url = server.url(path);
    NetworkTextBrowser browser;
    showWith(browser, QStringLiteral("<p><img src=\"%1\"></p>").arg(url.toString()));

    // Kept under the URL the HTML names, not the one it was moved to.
    QTRY_COMPARE(shownColour(browser, url), QColor(Qt::red));
    QCOMPARE(qvariant_cast<QPixmap>(imageResource(browser, url)).size(), QSize(30, 60));
    QCOMPARE(server.requests(path), 1);
    QCOMPARE(server.requests(QStringLiteral("/red.png?t=moved")), 1);
}

void TestNetworkTextBrowser::failedImageTriedAgainOnlyForNewContent_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("error page") << QStringLiteral("/missing.png?t=failed");
    QTest::newRow("not a picture") << QStringLiteral("/notimage.png?t=failed");
    QTest::newRow("error page behind a redirect") << QStringLiteral("/moved-missing.png?t=failed");
}

// Within one content a failed image is not asked for again; new content
// from outside may try it once more.
void TestNetworkTextBrowser::failedImageTriedAgainOnlyForNewContent()
{
    QFETCH(QString, path);
    const QUrl url = server.url(path);
    NetworkTextBrowser browser;
    auto *manager = browser.findChild<QNetworkAccessManager *>();
    QVERIFY(manager);
    QSignalSpy finished(manager, &QNetworkAccessManager::finished);

    showWith(browser, QStringLiteral("<p><img src=\"%1\"></p>").arg(url.toString()));
    // The browser's handler runs within the same emission, after the manager's.
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!imageResource(browser, url).isValid());

    // Asking the document directly goes through loadResource as well, and a
    // new layout asks for every image again.
    QVERIFY(!imageResource(browser, url).isValid());
    browser.resize(200, 300);
    browser.document()->setTextWidth(150);
    browser.document()->size();
    QTest::qWait(300);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(server.requests(path), 1);

    browser.setHtml(QStringLiteral("<p>new text <img src=\"%1\"></p>").arg(url.toString()));
    QTRY_COMPARE(finished.count(), 2);
    QVERIFY(!imageResource(browser, url).isValid());
    QTest::qWait(300);
    QCOMPARE(finished.count(), 2);
    QCOMPARE(server.requests(path), 2);
    QVERIFY(browser.findChildren<QMovie *>().isEmpty());
}

// Every frame of an animation lays the content out again; that is no new
// content, and the failed image beside it must not be fetched each time.
void TestNetworkTextBrowser::failedImageNotRetriedWhileAnotherAnimates()
{
    const QString gifPath = QStringLiteral("/anim.gif?t=beside");
    const QString failedPath = QStringLiteral("/missing.png?t=beside");
    const QUrl gifUrl = server.url(gifPath);
    NetworkTextBrowser browser;
    showWith(browser, QStringLiteral("<p><img src=\"%1\"> <img src=\"%2\"></p>")
                          .arg(gifUrl.toString(), server.url(failedPath).toString()));

    QColor last;
    int changes = 0;
    auto watch = [&] {
        const QColor now = shownColour(browser, gifUrl);
        if (now.isValid() && now != last) {
            if (last.isValid())
                ++changes;
            last = now;
        }
        return changes >= 3;
    };
    QTRY_VERIFY_WITH_TIMEOUT(watch(), 20000);
    QCOMPARE(server.requests(failedPath), 1);
    QCOMPARE(server.requests(gifPath), 1);
}

void TestNetworkTextBrowser::pictureComesBackAfterContentReplaced_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("downloads");
    // Emptying the browser drops the document's pictures: fetched again.
    QTest::newRow("clear") << QStringLiteral("clear") << 2;
    QTest::newRow("empty HTML") << QStringLiteral("empty html") << 2;
    QTest::newRow("another document") << QStringLiteral("document") << 2;
    // New text keeps the document's pictures: taken from there.
    QTest::newRow("plain text") << QStringLiteral("plain") << 1;
}

void TestNetworkTextBrowser::pictureComesBackAfterContentReplaced()
{
    QFETCH(QString, how);
    QFETCH(int, downloads);
    const QString path = QStringLiteral("/red.png?t=back-") + QString(how).replace(' ', '-');
    const QUrl url = server.url(path);
    const QString html = QStringLiteral("<p>pic <img src=\"%1\"></p>").arg(url.toString());
    NetworkTextBrowser browser;
    showWith(browser, html);
    QTRY_COMPARE(shownColour(browser, url), QColor(Qt::red));

    if (how == QLatin1String("clear")) {
        browser.clear();
    } else if (how == QLatin1String("empty html")) {
        browser.setHtml(QString());
    } else if (how == QLatin1String("document")) {
        browser.setDocument(new QTextDocument(&browser));
    } else {
        browser.setPlainText(QStringLiteral("just text"));
    }
    QCOMPARE(browser.document()->isEmpty(), how != QLatin1String("plain"));

    browser.setHtml(html);
    QTRY_COMPARE(shownColour(browser, url), QColor(Qt::red));
    QTest::qWait(300);
    QCOMPARE(server.requests(path), downloads);
}

void TestNetworkTextBrowser::runningDownloadNotStartedTwice()
{
    const QString path = QStringLiteral("/slow.png?t=running");
    const QUrl url = server.url(path);
    NetworkTextBrowser browser;
    showWith(browser, QStringLiteral("<p><img src=\"%1\"></p>").arg(url.toString()));
    QTRY_COMPARE(server.requests(path), 1);

    browser.clear();
    browser.setHtml(QStringLiteral("<p>new <img src=\"%1\"></p>").arg(url.toString()));
    // The answer of the first download lands in the new content.
    QTRY_COMPARE(shownColour(browser, url), QColor(Qt::red));
    QVERIFY(browser.toPlainText().contains(QLatin1String("new")));
    QTest::qWait(300);
    QCOMPARE(server.requests(path), 1);
}

void TestNetworkTextBrowser::gifComesBackAfterClear()
{
    const QString path = QStringLiteral("/anim.gif?t=back");
    const QUrl url = server.url(path);
    const QString html = QStringLiteral("<p><img src=\"%1\"></p>").arg(url.toString());
    NetworkTextBrowser browser;
    showWith(browser, html);
    QTRY_VERIFY(shownColour(browser, url).isValid());

    browser.clear();
    browser.setHtml(html);
    // The running animation serves its frames again: no second download and
    // no second animation.
    QVERIFY(shownColour(browser, url).isValid());
    QTest::qWait(500);
    QVERIFY(shownColour(browser, url).isValid());
    QCOMPARE(server.requests(path), 1);
    QCOMPARE(browser.findChildren<QMovie *>().size(), 1);
}

void TestNetworkTextBrowser::gifAnimates()
{
    const QString path = QStringLiteral("/anim.gif?t=anim");
    const QUrl url = server.url(path);
    NetworkTextBrowser browser;
    showWith(browser, QStringLiteral("<p><img src=\"%1\"></p>").arg(url.toString()));

    // red -> blue -> red -> blue: the frames follow each other and loop.
    QSet<QRgb> seen;
    QColor last;
    int changes = 0;
    auto watch = [&] {
        const QColor now = shownColour(browser, url);
        if (now.isValid() && now != last) {
            seen.insert(now.rgb());
            if (last.isValid())
                ++changes;
            last = now;
        }
        return changes >= 3;
    };
    QTRY_VERIFY_WITH_TIMEOUT(watch(), 20000);
    QCOMPARE(seen, (QSet<QRgb>{QColor(Qt::red).rgb(), QColor(Qt::blue).rgb()}));
    QCOMPARE(server.requests(path), 1);

    const auto movies = browser.findChildren<QMovie *>();
    QCOMPARE(movies.size(), 1);
    QCOMPARE(movies.first()->cacheMode(), QMovie::CacheAll);
    QCOMPARE(movies.first()->state(), QMovie::Running);
}

void TestNetworkTextBrowser::styleSheetNotFetched()
{
    const QString cssPath = QStringLiteral("/style.css?t=css");
    const QString imagePath = QStringLiteral("/red.png?t=css");
    const QUrl imageUrl = server.url(imagePath);
    NetworkTextBrowser browser;
    showWith(browser,
             QStringLiteral("<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"%1\">"
                            "</head><body><p><img src=\"%2\"></p></body></html>")
                 .arg(server.url(cssPath).toString(), imageUrl.toString()));

    QTRY_COMPARE(shownColour(browser, imageUrl), QColor(Qt::red));
    QTest::qWait(300);
    QCOMPARE(server.requests(cssPath), 0);
    QCOMPARE(server.requests(imagePath), 1);
}

void TestNetworkTextBrowser::destroyedDuringDownload()
{
    const QString path = QStringLiteral("/slow.png?t=gone");
    auto *browser = new NetworkTextBrowser;
    showWith(*browser,
             QStringLiteral("<p><img src=\"%1\"></p>").arg(server.url(path).toString()));
    QTRY_COMPARE(server.requests(path), 1);

    QPointer<QNetworkAccessManager> manager = browser->findChild<QNetworkAccessManager *>();
    QVERIFY(manager);
    delete browser;
    QVERIFY(manager.isNull());
    // Past the moment the server answers; nothing may touch the old browser.
    QTest::qWait(2500);

    // The event loop and the network still work for a new browser.
    const QString nextPath = QStringLiteral("/red.png?t=after-gone");
    const QUrl nextUrl = server.url(nextPath);
    NetworkTextBrowser next;
    showWith(next, QStringLiteral("<p><img src=\"%1\"></p>").arg(nextUrl.toString()));
    QTRY_COMPARE(shownColour(next, nextUrl), QColor(Qt::red));
}

void TestNetworkTextBrowser::destroyedWhileAnimating()
{
    const QString path = QStringLiteral("/anim.gif?t=gone");
    const QUrl url = server.url(path);
    auto *browser = new NetworkTextBrowser;
    showWith(*browser, QStringLiteral("<p><img src=\"%1\"></p>").arg(url.toString()));
    QTRY_VERIFY(shownColour(*browser, url).isValid());

    QPointer<QMovie> movie = browser->findChild<QMovie *>();
    QVERIFY(movie);
    delete browser;
    QVERIFY(movie.isNull());
    // Several frame intervals.
    QTest::qWait(700);
}

QTEST_MAIN(TestNetworkTextBrowser)
#include "tst_networktextbrowser.moc"
