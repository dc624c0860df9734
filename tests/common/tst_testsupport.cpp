#include "debugcapture.h"
#include "fixtureprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>

namespace {

// A server that listens, prints its port and two more lines, then waits
// for its standard input to close and says so.
const char kWellBehaved[] = R"(import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
print("PORT %d" % s.getsockname()[1])
print("first")
print("  second  ", flush=True)
sys.stdin.buffer.read()
print("input closed", flush=True)
)";

// Reports its port but ignores its standard input.
const char kDeaf[] = R"(import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
print("PORT %d" % s.getsockname()[1], flush=True)
sys.stdin.close()
time.sleep(600)
)";

QStringList g_outerLines;

void outerHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    g_outerLines.append(QString::number(type) + QLatin1Char(' ') + message);
}

} // namespace

class TestSupport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startFailureSaysWhy_data();
    void startFailureSaysWhy();
    void portAndLaterLines();
    void stopClosesInputFirst();
    void stopKillsAServerThatStaysOn();
    void captureTakesOnlyDebugLines();
    void capturesNest();
    void captureFromManyThreads();

private:
    QString writeScript(const QString &name, const QByteArray &text);
    QTemporaryDir dir;
};

QString TestSupport::writeScript(const QString &name, const QByteArray &text)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    return file.fileName();
}

void TestSupport::initTestCase()
{
    QVERIFY(dir.isValid());
}

void TestSupport::startFailureSaysWhy_data()
{
    QTest::addColumn<QString>("python");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no interpreter") << dir.filePath("no-python") << QByteArray("pass\n") << 5000
                                    << "cannot start";
    QTest::newRow("exits first") << QString() << QByteArray("import sys\nsys.exit(3)\n") << 5000
                                 << "exited with code 3";
    QTest::newRow("other line") << QString() << QByteArray("print('hello', flush=True)\n") << 5000
                                << "printed no port but: hello";
    QTest::newRow("port zero") << QString() << QByteArray("print('PORT 0', flush=True)\n") << 5000
                               << "printed no port but: PORT 0";
    QTest::newRow("silent") << QString() << QByteArray("import time\ntime.sleep(600)\n") << 300
                            << "printed no port within 300 ms";
}

void TestSupport::startFailureSaysWhy()
{
    QFETCH(QString, python);
    QFETCH(QByteArray, script);
    QFETCH(int, timeoutMs);
    QFETCH(QString, reason);
    const QString path = writeScript(QStringLiteral("fail.py"), script);
    QVERIFY(!path.isEmpty());
    FixtureProcess process;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!process.start(path, {}, python, timeoutMs));
    QVERIFY2(process.errorString().contains(reason), qPrintable(process.errorString()));
    QVERIFY(!process.isRunning());
    QCOMPARE(process.port(), 0);
    // A silent server is given up on at its time-out, not later.
    QVERIFY2(clock.elapsed() < timeoutMs + 3000, qPrintable(QString::number(clock.elapsed())));
}

void TestSupport::portAndLaterLines()
{
    const QString path = writeScript(QStringLiteral("server.py"), kWellBehaved);
    FixtureProcess process;
    QVERIFY2(process.start(path), qPrintable(process.errorString()));
    QVERIFY(process.isRunning());
    QVERIFY(process.errorString().isEmpty());
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(process.port()));
    QVERIFY(socket.waitForConnected(5000));

    QList<QByteArray> lines;
    QTRY_VERIFY((lines += process.readLines()).size() >= 2);
    QCOMPARE(lines, QList<QByteArray>({"first", "second"}));
    QVERIFY(process.readLines().isEmpty());
}

void TestSupport::stopClosesInputFirst()
{
    const QString path = writeScript(QStringLiteral("server.py"), kWellBehaved);
    FixtureProcess process;
    QVERIFY2(process.start(path), qPrintable(process.errorString()));
    const int port = process.port();
    QElapsedTimer clock;
    clock.start();
    process.stop();
    // The server left by itself, well before the grace time ran out.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(process.readLines().contains("input closed"));
    QCOMPARE(process.port(), 0);
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    QVERIFY(!socket.waitForConnected(2000));
}

void TestSupport::stopKillsAServerThatStaysOn()
{
    const QString path = writeScript(QStringLiteral("deaf.py"), kDeaf);
    FixtureProcess process;
    QVERIFY2(process.start(path), qPrintable(process.errorString()));
    QElapsedTimer clock;
    clock.start();
    process.stop(300);
    QVERIFY2(clock.elapsed() >= 250 && clock.elapsed() < 3000,
             qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!process.isRunning());
}

void TestSupport::captureTakesOnlyDebugLines()
{
    g_outerLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(outerHandler);
    QStringList captured;
    {
        DebugCapture capture;
        qDebug("one");
        qWarning("careful");
        qDebug("two");
        captured = capture.lines();
        QCOMPARE(capture.count(), 2);
    }
    qDebug("after");
    qInstallMessageHandler(previous);

    QCOMPARE(captured, QStringList({"one", "two"}));
    QCOMPARE(g_outerLines, QStringList({QStringLiteral("%1 careful").arg(QtWarningMsg),
                                        QStringLiteral("%1 after").arg(QtDebugMsg)}));
}

void TestSupport::capturesNest()
{
    DebugCapture outer;
    qDebug("a");
    {
        DebugCapture inner;
        qDebug("b");
        QCOMPARE(inner.lines(), QStringList({"b"}));
    }
    qDebug("c");
    QCOMPARE(outer.lines(), QStringList({"a", "c"}));
}

void TestSupport::captureFromManyThreads()
{
    const int threads = 8, perThread = 500;
    DebugCapture capture;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                qDebug("%d %d", t, i);
        });
    for (std::thread &worker : workers)
        worker.join();
    const QStringList lines = capture.lines();
    QCOMPARE(capture.count(), threads * perThread);
    QVERIFY(lines.contains(QStringLiteral("7 499")));
    QCOMPARE(QSet<QString>(lines.begin(), lines.end()).size(), threads * perThread);
}

QTEST_GUILESS_MAIN(TestSupport)
#include "tst_testsupport.moc"
