// The command line at work: the built lexifold-cli run as a user would run
// it, every source pointed at the local fixture server through the same
// settings store the window reads, each output format read back.
#include "cliprocess.h"
#include "diskfaults.h"
#include "enginetable.h"
#include "expansion.h"
#include "harvestoptions.h"
#include "progress.h"
#include "proxypoolserver.h"
#include "suggestserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const QString kCli = QStringLiteral(LEXIFOLD_CLI_PATH);

// Runs the binary to its end. The child inherits this test's environment,
// XDG_CONFIG_HOME included, so it reads the settings written here.
CliResult runCli(const QStringList &arguments, const QByteArray &input = QByteArray(),
                 int timeoutMs = 60000,
                 const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                 const QString &workingDirectory = QString())
{
    return runProgram(kCli, arguments, input, timeoutMs, environment, workingDirectory);
}

// Saves values as the options dialog does, in the settings store the
// children read; invalid values are left out.
bool saveSettings(const QVariantMap &values)
{
    QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (it.value().isValid())
            stored.setValue(it.key(), it.value());
    }
    stored.sync();
    return stored.status() == QSettings::NoError;
}

// A stored word as every row-per-word format shows it.
struct Row
{
    QString word;
    int layer;
    QString parent;
    QString root;
};

// What a depth-2 run with the seed rule keeps: each seed (layer 1), the
// fixture's two words for it (layer 2) and their two words each (layer 3);
// the fixture's word without the keyword fails the seed rule. With
// joinSpaces the words lose their spaces, as under the old rule; the seeds
// stay as typed. In store key order.
QVector<Row> expectedRows(const QStringList &seeds, bool joinSpaces = false)
{
    const auto cleaned = [joinSpaces](QString word) {
        return joinSpaces ? word.remove(QLatin1Char(' ')) : word;
    };
    QVector<Row> rows;
    for (const QString &seed : seeds) {
        rows.append({seed, 1, QString(), QString()});
        for (const QString &child : expectedSuggestions(seed, 2, false)) {
            rows.append({cleaned(child), 2, seed, seed});
            for (const QString &grandchild : expectedSuggestions(cleaned(child), 2, false))
                rows.append({grandchild, 3, cleaned(child), seed});
        }
    }
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.word < b.word; });
    return rows;
}

// What the replies said about a word of that run: every found word came
// from all 27 sources (each fetch asks them all), the "a" word of a reply
// first, the "b" word second; nothing suggested a seed.
struct Evidence
{
    QString sources;
    int best = 0;
    int replies = 0;
    // The score is the sum over the sources of 1 / (60 + the source's best
    // position); a source whose reply puts the query itself first ranks
    // the word one place lower.
    bool scoreFits(double score) const
    {
        return best == 0 ? score == 0 : score <= 27.0 / (60 + best) + 1e-6 && score >= 27.0 / (61 + best) - 1e-6;
    }
};

Evidence evidenceOf(const Row &row)
{
    if (row.layer <= 1)
        return {};
    QStringList names;
    for (const tEngine &engine : makeEngines([](const QString &) { return QString(); }))
        names << engine.name;
    return {names.join('|'), row.word.endsWith('a') ? 1 : 2, 27};
}

QStringList wordsOf(const QVector<Row> &rows)
{
    QStringList words;
    for (const Row &row : rows)
        words.append(row.word);
    return words;
}

// Records of a CSV file as Python's csv module reads them.
QJsonArray readCsvWithPython(const QString &path)
{
    QProcess reader;
    reader.start(QStringLiteral(LEXIFOLD_SYSTEM_PYTHON),
                 {QStringLiteral(LEXIFOLD_TESTS_DIR "/e2e/read_csv.py"), path});
    if (!reader.waitForFinished(30000) || reader.exitCode() != 0)
        return QJsonArray{QStringLiteral("reader failed"),
                          QString::fromUtf8(reader.readAllStandardError())};
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
}

// Every line one JSON object; an unreadable line gives a null entry.
QVector<QJsonObject> readJsonLines(const QByteArray &bytes, bool *ok)
{
    QVector<QJsonObject> objects;
    *ok = bytes.isEmpty() || bytes.endsWith('\n');
    for (const QByteArray &line : bytes.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            *ok = false;
        objects.append(document.object());
    }
    return objects;
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

QString shellQuoted(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString encoded(const QString &keyword)
{
    return QString::fromLatin1(keyword.toUtf8().toPercentEncoding());
}

// How many request lines carry `query` as the value of `param` (e.g. "wd=").
int linesAsking(const QStringList &lines, const QString &param, const QString &query)
{
    const QString value = param + encoded(query);
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString &line) {
        return line.contains(value + QLatin1Char(' ')) || line.contains(value + QLatin1Char('&'));
    }));
}

// What the fixture answers for a query once cleaned: query + "a", query +
// "b" and the foreign word "外" + the query's length in code points, each
// keeping a space only between two ASCII letters or digits (the queries
// here have no other Latin letters).
QStringList fixtureWordsFor(const QString &query)
{
    static const QRegularExpression kept(QStringLiteral("(?<=[A-Za-z0-9]) +(?=[A-Za-z0-9])"));
    const auto cleaned = [](QString word) {
        word.replace(kept, QStringLiteral("\x01"));
        word.remove(QLatin1Char(' '));
        return word.replace(QLatin1Char('\x01'), QLatin1Char(' '));
    };
    return {cleaned(query + QLatin1Char('a')), cleaned(query + QLatin1Char('b')),
            QStringLiteral("外") + QString::number(query.toUcs4().size())};
}

// The rescue file the program named on standard error, when it is in
// `folder` and is the only one there.
QString rescueFileIn(const QString &folder, const QByteArray &err)
{
    const QRegularExpressionMatch named =
        QRegularExpression(QStringLiteral("the words were saved to (.+) instead\n"))
            .match(QString::fromUtf8(err));
    const QStringList there = QDir(folder).entryList({QStringLiteral("lexifold-rescue-*")},
                                                     QDir::Files | QDir::Hidden);
    if (!named.hasMatch() || there.size() != 1)
        return QString();
    const QString path = QDir(folder).filePath(there.first());
    return named.captured(1) == path ? path : QString();
}

// The file type of `path` itself, not of what a link leads to.
mode_t typeOf(const QString &path)
{
    struct stat info{};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & S_IFMT;
}

// Rows of a JSON Lines output; an unreadable file gives none.
QVector<Row> rowsOfJsonLines(const QByteArray &bytes)
{
    bool ok = false;
    QVector<Row> rows;
    for (const QJsonObject &object : readJsonLines(bytes, &ok))
        rows.append({object.value("word").toString(), object.value("layer").toInt(-1),
                     object.value("parent").toString(), object.value("root").toString()});
    return ok ? rows : QVector<Row>();
}

// Rows as "word|layer|parent|root" lines, for comparisons that say where
// they differ.
QStringList rowTexts(const QVector<Row> &rows)
{
    QStringList texts;
    for (const Row &row : rows)
        texts.append(QStringLiteral("%1|%2|%3|%4").arg(row.word).arg(row.layer).arg(row.parent,
                                                                                   row.root));
    return texts;
}

QStringList sortedLines(const QByteArray &bytes)
{
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// A port of 127.0.0.1 that nothing listens on: bound, read, released.
int closedLocalPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// An HTTP proxy that only tunnels (CONNECT, as the program asks for), only
// to 127.0.0.1, and prints a line for each tunnel. Ends with its stdin.
const char *const kTunnelProxy = R"py(
import os, socket, sys, threading
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.bind(("127.0.0.1", 0))
server.listen(64)
print("PORT %d" % server.getsockname()[1], flush=True)
def watch_stdin():
    sys.stdin.read()
    os._exit(0)
threading.Thread(target=watch_stdin, daemon=True).start()
def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    for end in (source, sink):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
def serve(client):
    head = b""
    while b"\r\n\r\n" not in head:
        part = client.recv(4096)
        if not part:
            client.close()
            return
        head += part
    words = head.split(b"\r\n", 1)[0].split()
    target = words[1] if len(words) == 3 and words[0] == b"CONNECT" else b""
    host, _, port = target.rpartition(b":")
    if host != b"127.0.0.1" or not port.isdigit():
        client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
        client.close()
        return
    upstream = socket.create_connection(("127.0.0.1", int(port)))
    print("TUNNEL " + target.decode(), flush=True)
    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    rest = head.split(b"\r\n\r\n", 1)[1]
    if rest:
        upstream.sendall(rest)
    threading.Thread(target=pump, args=(upstream, client), daemon=True).start()
    pump(client, upstream)
while True:
    connection, _ = server.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
)py";

class TunnelProxy
{
public:
    ~TunnelProxy()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start()
    {
        m_process.start(QStringLiteral(LEXIFOLD_SYSTEM_PYTHON),
                        {QStringLiteral("-c"), QString::fromLatin1(kTunnelProxy)});
        if (!m_process.waitForStarted(5000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine() && clock.elapsed() < 10000)
            m_process.waitForReadyRead(500);
        const QByteArray line = m_process.readLine();
        m_port = line.startsWith("PORT ") ? line.mid(5).trimmed().toInt() : 0;
        return m_port > 0;
    }

    int port() const { return m_port; }

    // Tunnels opened so far.
    int tunnels()
    {
        m_process.waitForReadyRead(100);
        m_seen += m_process.readAllStandardOutput();
        return m_seen.count("TUNNEL 127.0.0.1:");
    }

private:
    QProcess m_process;
    QByteArray m_seen;
    int m_port = 0;
};

const QRegularExpression kProgressLine(
    QStringLiteral("\\d+:\\d\\d  words \\d+  layer \\d+/\\d+  [0-9.]+ req/s  failed \\d+ of \\d+"));

} // namespace

class CliTest : public QObject
{
    Q_OBJECT

private:
    SuggestServer server;
    QTemporaryDir dir;
    QString seedsFile; // the window test's seeds
    QString rescueFolder; // where the children's data folder puts rescue files

    QString path(const QString &name) const { return dir.filePath(name); }

    // Placeholders in table arguments: {dir} is the test folder, {seeds} the
    // seeds file.
    QStringList expand(const QStringList &arguments) const
    {
        QStringList expanded;
        for (QString argument : arguments)
            expanded.append(argument.replace(QStringLiteral("{dir}"), dir.path())
                                .replace(QStringLiteral("{seeds}"), seedsFile));
        return expanded;
    }

private slots:
    void initTestCase()
    {
        // The settings must land in the folder ctest gives this test, never
        // in the user's own.
        QVERIFY(!qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME"));
        QVERIFY(dir.isValid());
        QVERIFY(QFile::exists(kCli));
        QVERIFY(server.start());
        QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
        stored.clear();
        server.writeHostSettings(stored);
        stored.sync();
        QVERIFY(stored.fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));

        seedsFile = path(QStringLiteral("seeds.txt"));
        QVERIFY(writeFile(seedsFile, QString::fromUtf8("自行车\n钢管\nc++").toUtf8()));

        // A rescued output lands in the children's data folder, never in
        // the user's own.
        const QString dataHome = path(QStringLiteral("data"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        rescueFolder = dataHome + QStringLiteral("/lexifold-cli");
    }

    void init()
    {
        QVERIFY(server.control(QStringLiteral("mode=normal&latency_ms=0&fault_source=")));
        server.resetRequests();
        QDir(rescueFolder).removeRecursively();
    }

    // The options dialog's saved choices that some tests write.
    void cleanup()
    {
        QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
        for (const QString &key : {kModifiersOnKey, kModifiersKey, kExcludeKey, kProxyModeKey,
                                   kProxyUrlKey, kKeepLatinSpacesKey, kMaxSuggestionLengthKey,
                                   kMarketKey, QStringLiteral("必应.mkt")})
            stored.remove(key);
        stored.sync();
    }

    void harvestsWhatTheWindowHarvests_data()
    {
        QTest::addColumn<QString>("format");   // how to read the result
        QTest::addColumn<QStringList>("extra"); // arguments after the common ones
        QTest::addColumn<QString>("file");      // empty: standard output
        QTest::newRow("txt") << "txt" << QStringList{"--out", "{dir}/words.txt"} << "words.txt";
        QTest::newRow("xlsx") << "xlsx" << QStringList{"--out", "{dir}/words.xlsx"} << "words.xlsx";
        QTest::newRow("csv") << "csv" << QStringList{"-o", "{dir}/words.csv"} << "words.csv";
        QTest::newRow("jsonl") << "jsonl" << QStringList{"--out", "{dir}/words.jsonl"}
                               << "words.jsonl";
        QTest::newRow("--format over the extension")
            << "csv" << QStringList{"--out", "{dir}/words.data", "--format", "CSV"} << "words.data";
        QTest::newRow("jsonl to standard output")
            << "jsonl" << QStringList{"--out", "-", "--format", "jsonl"} << QString();
    }

    // The window test's run: its seeds, depth 2, the seed rule, the default
    // quota and all 27 sources.
    void harvestsWhatTheWindowHarvests()
    {
        QFETCH(QString, format);
        QFETCH(QStringList, extra);
        QFETCH(QString, file);

        const CliResult result =
            runCli(expand(QStringList{"--seeds", "{seeds}", "--depth", "2", "--require-seed"} + extra));
        QVERIFY(result.finished);
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QCOMPARE(result.exitStatus, QProcess::NormalExit);
        QVERIFY2(result.err.contains("采集完毕"), result.err.constData());
        // The per-request diagnostic lines stay off on the command line.
        QVERIFY2(!result.err.contains("获取到"), result.err.constData());
        // Each seed and each layer-2 word was asked of all 27 sources.
        QCOMPARE(server.requestLines().size(), 27 * 9);

        const QStringList seeds{QStringLiteral("c++"), QString::fromUtf8("自行车"),
                                QString::fromUtf8("钢管")};
        const QVector<Row> rows = expectedRows(seeds);
        const QString written = file.isEmpty() ? QString() : path(file);
        const QByteArray bytes = file.isEmpty() ? result.out : readFile(written);
        if (!file.isEmpty())
            QVERIFY2(result.out.isEmpty(), result.out.constData());

        if (format == QLatin1String("txt")) {
            QCOMPARE(QString::fromUtf8(bytes), wordsOf(rows).join('\n') + '\n');
        } else if (format == QLatin1String("xlsx")) {
            QProcess reader;
            reader.start(QStringLiteral(LEXIFOLD_SYSTEM_PYTHON),
                         {QStringLiteral(LEXIFOLD_TESTS_DIR "/export/read_xlsx.py"), written});
            QVERIFY(reader.waitForFinished(30000));
            QCOMPARE(reader.exitCode(), 0);
            const QJsonObject book = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
            QCOMPARE(book.value(QStringLiteral("sheets")).toArray().size(), 1);
            QJsonArray cells;
            for (int r = 0; r < seeds.size(); ++r) {
                QStringList under;
                for (const Row &row : rows)
                    if (row.root == seeds.at(r))
                        under.append(row.word);
                cells.append(QJsonArray{r + 1, 1, QStringLiteral("s"), seeds.at(r)});
                cells.append(QJsonArray{r + 1, 2, QStringLiteral("s"), under.join(',')});
            }
            QCOMPARE(book.value(QStringLiteral("cells")).toArray(), cells);
        } else if (format == QLatin1String("csv")) {
            QVERIFY(bytes.startsWith("word,layer,parent,root,sources,best_position,replies,score\r\n"));
            const QJsonArray records = readCsvWithPython(written);
            QCOMPARE(records.size(), rows.size() + 1);
            QCOMPARE(records.at(0).toArray(),
                     (QJsonArray{"word", "layer", "parent", "root", "sources", "best_position", "replies", "score"}));
            for (int i = 0; i < rows.size(); ++i) {
                const QJsonArray record = records.at(i + 1).toArray();
                const Row &row = rows.at(i);
                const Evidence e = evidenceOf(row);
                QJsonArray head = record;
                head.removeLast();
                QCOMPARE(head, (QJsonArray{row.word, QString::number(row.layer), row.parent, row.root,
                                           e.sources, e.best > 0 ? QString::number(e.best) : QString(),
                                           QString::number(e.replies)}));
                QVERIFY2(e.scoreFits(record.at(7).toString().toDouble()), qPrintable(record.at(7).toString()));
            }
        } else {
            bool ok = false;
            const QVector<QJsonObject> objects = readJsonLines(bytes, &ok);
            QVERIFY2(ok, bytes.constData());
            QCOMPARE(objects.size(), rows.size());
            for (int i = 0; i < rows.size(); ++i) {
                const Evidence e = evidenceOf(rows.at(i));
                QCOMPARE(objects.at(i).size(), 8);
                QCOMPARE(objects.at(i).value("word").toString(), rows.at(i).word);
                QCOMPARE(objects.at(i).value("layer").toInt(-1), rows.at(i).layer);
                QCOMPARE(objects.at(i).value("parent").toString(), rows.at(i).parent);
                QCOMPARE(objects.at(i).value("root").toString(), rows.at(i).root);
                QCOMPARE(objects.at(i).value("sources").toString(), e.sources);
                QCOMPARE(objects.at(i).value("best_position"),
                         e.best > 0 ? QJsonValue(e.best) : QJsonValue(QJsonValue::Null));
                QCOMPARE(objects.at(i).value("replies").toInt(-1), e.replies);
                QVERIFY(e.scoreFits(objects.at(i).value("score").toDouble()));
            }
        }
    }

    void mixedChineseAndEnglishHarvest_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<bool>("keepLatinSpaces");
        QTest::newRow("default") << QStringList{} << true;
        QTest::newRow("--spaces none") << QStringList{"--spaces", "none"} << false;
    }

    // The usual kind of job: Chinese and English seeds together, all 27
    // sources, depth 2, the seed rule. English words keep their spaces, in
    // the store and in the requests made for them; Chinese words are
    // exactly the rows such a run has always given. The old rule joins
    // the English words, and the seed rule still keeps them.
    void mixedChineseAndEnglishHarvest()
    {
        QFETCH(QStringList, extra);
        QFETCH(bool, keepLatinSpaces);
        const QStringList chinese{QString::fromUtf8("自行车"), QString::fromUtf8("钢管"),
                                  QString::fromUtf8("手机")};
        const QStringList english{QStringLiteral("air fryer"), QStringLiteral("steel pipe 2"),
                                  QStringLiteral("bike")};
        const QString seeds = path(QStringLiteral("mixed-seeds.txt"));
        QVERIFY(writeFile(seeds, QString::fromUtf8("自行车\nair fryer\n钢管\nsteel pipe 2\n"
                                                   "手机\nbike\n")
                                     .toUtf8()));
        const QString out = path(QStringLiteral("mixed.jsonl"));

        const CliResult result = runCli(QStringList{seeds, "--depth", "2", "--require-seed",
                                                    "--out", out}
                                        + extra);
        QVERIFY(result.finished);
        QVERIFY2(result.exitCode == 0, result.err.constData());
        // Every seed and every layer-2 word was asked of all 27 sources.
        const QStringList lines = server.requestLines();
        QCOMPARE(lines.size(), 27 * (6 + 12));

        QVector<Row> expected = expectedRows(chinese) + expectedRows(english, !keepLatinSpaces);
        std::sort(expected.begin(), expected.end(),
                  [](const Row &a, const Row &b) { return a.word < b.word; });
        const QVector<Row> rows = rowsOfJsonLines(readFile(out));
        QCOMPARE(rowTexts(rows), rowTexts(expected));

        // The Chinese part is the same under either rule.
        QVector<Row> chineseRows;
        for (const Row &row : rows)
            if (chinese.contains(row.root) || chinese.contains(row.word))
                chineseRows.append(row);
        QCOMPARE(rowTexts(chineseRows), rowTexts(expectedRows(chinese)));
        QCOMPARE(rowTexts(chineseRows), rowTexts(expectedRows(chinese, true)));

        const QString asked = keepLatinSpaces ? QStringLiteral("air fryera")
                                              : QStringLiteral("airfryera");
        // 百度, 百度新闻 and 百度文库 take the keyword as wd=.
        QVERIFY2(linesAsking(lines, QStringLiteral("wd="), asked) == 3,
                 qPrintable(lines.filter(QStringLiteral("wd=air")).join('\n')));
    }

    void lengthLimit_data()
    {
        QTest::addColumn<QVariant>("saved"); // invalid: not saved
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("longKept");
        QTest::newRow("default 25") << QVariant() << QStringList{} << false;
        QTest::newRow("--max-length 26") << QVariant() << QStringList{"--max-length", "26"}
                                         << true;
        QTest::newRow("saved 26") << QVariant(26) << QStringList{} << true;
        QTest::newRow("--max-length over the saved value")
            << QVariant(26) << QStringList{"--max-length", " 25 "} << false;
    }

    // Words over the limit are not stored; the closing lines count them,
    // and the replies that brought only such words are not failures.
    void lengthLimit()
    {
        QFETCH(QVariant, saved);
        QFETCH(QStringList, arguments);
        QFETCH(bool, longKept);
        QVERIFY(saveSettings({{kMaxSuggestionLengthKey, saved}}));
        QVERIFY(server.control(QStringLiteral("foreign=0")));
        const QString k25(25, QLatin1Char('k'));
        const CliResult result =
            runCli(QStringList{"-", "--sources", "百度,必应", "--depth", "1", "--out", "-",
                               "--format", "txt"}
                       + arguments,
                   k25.toUtf8() + "\n");
        QVERIFY(server.control(QStringLiteral("foreign=1")));
        QVERIFY(result.finished);
        QVERIFY2(result.exitCode == 0, result.err.constData());
        const QStringList words = longKept ? QStringList{k25, k25 + "a", k25 + "b"}
                                           : QStringList{k25};
        QCOMPARE(sortedLines(result.out), words);
        const QByteArray line = QString::fromUtf8("4 个建议超过 25 个字，未收录").toUtf8();
        QCOMPARE(result.err.contains(line), !longKept);
        QVERIFY2(result.err.contains(longKept ? "words up to 26 characters"
                                              : "words up to 25 characters"),
                 result.err.constData());
        QVERIFY2(result.err.contains(", 0 failed"), result.err.constData());
        QVERIFY2(!result.err.contains(QString::fromUtf8("回复格式不符").toUtf8()),
                 result.err.constData());
    }

    void latinSpacesChoice_data()
    {
        QTest::addColumn<QVariant>("saved"); // invalid: not saved
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("kept");
        QTest::newRow("default") << QVariant() << QStringList{} << true;
        QTest::newRow("saved off") << QVariant(false) << QStringList{} << false;
        QTest::newRow("saved off, --spaces latin")
            << QVariant(false) << QStringList{"--spaces", " Latin "} << true;
        QTest::newRow("--spaces none") << QVariant() << QStringList{"--spaces", "none"} << false;
    }

    // The saved choice applies unless the command line says otherwise, and
    // the exclusion words are cleaned by the same rule.
    void latinSpacesChoice()
    {
        QFETCH(QVariant, saved);
        QFETCH(QStringList, arguments);
        QFETCH(bool, kept);
        QVERIFY(saveSettings({{kKeepLatinSpacesKey, saved}}));
        const QString words = path(QStringLiteral("spaced-exclude.txt"));
        QVERIFY(writeFile(words, "N  FRY/B\n"));
        const CliResult result =
            runCli(QStringList{"-", "--sources", "百度", "--depth", "1", "--exclude-file", words,
                               "--out", "-", "--format", "txt"}
                       + arguments,
                   "pan  fry\n");
        QVERIFY(result.finished);
        QVERIFY2(result.exitCode == 0, result.err.constData());
        // The fixture answers "pan  fry" + a, b, cleaned; the exclusion
        // word, cleaned the same way, drops the "b" word.
        const QStringList expected = kept ? QStringList{"pan  fry", "pan frya", "外8"}
                                          : QStringList{"pan  fry", "panfrya", "外8"};
        QCOMPARE(sortedLines(result.out), expected);
        QVERIFY2(result.err.contains(kept ? "Latin spaces kept" : "Latin spaces removed"),
                 result.err.constData());
    }

    void seedsFromStandardInput_data()
    {
        QTest::addColumn<QStringList>("seedArguments");
        QTest::newRow("no seeds argument") << QStringList{};
        QTest::newRow("dash as the file") << QStringList{"-"};
        QTest::newRow("--seeds -") << QStringList{"--seeds", "-"};
    }

    // Carriage returns come off, empty lines go (and are counted), nothing
    // else is trimmed. A quota of 0 asks nothing.
    void seedsFromStandardInput()
    {
        QFETCH(QStringList, seedArguments);
        const CliResult result =
            runCli(seedArguments + QStringList{"--quota", "0", "--out", "-", "--format", "txt"},
                   "\xEF\xBB\xBF" "b\r\n\r\na\n\n \nc");
        QVERIFY(result.finished);
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QCOMPARE(result.out, QByteArray(" \na\nb\nc\n"));
        QVERIFY2(result.err.contains("2 empty lines dropped"), result.err.constData());
        QCOMPARE(server.requestLines().size(), 0);
    }

    // Too many threads are lowered with a note; --quiet keeps the progress
    // and the summary back, but not the run's own log lines.
    void adjustedThreadsAndQuiet_data()
    {
        QTest::addColumn<bool>("quiet");
        QTest::newRow("talkative") << false;
        QTest::newRow("quiet") << true;
    }

    void adjustedThreadsAndQuiet()
    {
        QFETCH(bool, quiet);
        QStringList arguments{"--threads", "500", "--quota", "0", "--out", "-", "--format", "csv"};
        if (quiet)
            arguments.append(QStringLiteral("--quiet"));
        const CliResult result = runCli(arguments, "a\n");
        QVERIFY(result.finished);
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QCOMPARE(result.out, QByteArray("word,layer,parent,root,sources,best_position,replies,score\r\na,1,,,,,0,0.000000\r\n"));
        QVERIFY2(result.err.contains("--threads: at most 200 threads; using 200"), result.err.constData());
        QVERIFY2(result.err.contains("采集完毕"), result.err.constData());
        QCOMPARE(result.err.contains("1 seeds, 27 sources, depth 10, quota 0, 200 threads"), !quiet);
        QCOMPARE(result.err.contains("done after"), !quiet);
    }

    void unwritableOutputExitsOne_data()
    {
        QTest::addColumn<bool>("partly"); // else a device that takes nothing
        QTest::newRow("full device") << false;
        QTest::newRow("disk that takes part of it") << true;
    }

    // A full disk behind standard output: the words are not written, exit 1;
    // they go to a rescue file in the data folder instead. A disk that takes
    // the first part of what is written still gets its cause named.
    void unwritableOutputExitsOne()
    {
        QFETCH(bool, partly);
        ScratchMount disk;
        QString out = QStringLiteral("/dev/full");
        QByteArray seeds = "a\nb\n";
        if (partly) {
            if (!disk.isMounted())
                QSKIP(qPrintable(disk.why()));
            QVERIFY(disk.fillLeaving(4096));
            out = disk.filePath(QStringLiteral("words.txt"));
            // More than the disk takes, less than the output's buffer.
            seeds.clear();
            for (int i = 0; i < 800; ++i)
                seeds += "seed" + QByteArray::number(100000 + i) + "\n";
        }
        QProcess process;
        process.setStandardOutputFile(out);
        process.start(kCli, {"-", "--quota", "0", "--out", "-", "--format", "txt"});
        QVERIFY(process.waitForStarted(10000));
        process.write(seeds);
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(30000));
        const QByteArray err = process.readAllStandardError();
        QVERIFY2(process.exitCode() == 1, err.constData());
        QVERIFY2(err.contains("cannot write standard output"), err.constData());
        QVERIFY2(err.contains("No space left on device"), err.constData());
        QVERIFY2(!err.contains("Unknown error"), err.constData());
        QVERIFY(!err.contains("written to"));
        const QString rescued = rescueFileIn(rescueFolder, err);
        QVERIFY2(rescued.endsWith(QLatin1String(".txt")), err.constData());
        QCOMPARE(readFile(rescued), seeds);
    }

    void pipesAndDevicesWrittenInPlace_data()
    {
        QTest::addColumn<bool>("pipe"); // else a device that is always full
        QTest::newRow("named pipe") << true;
        QTest::newRow("full device") << false;
    }

    // The words go into the pipe or device itself; renaming a finished
    // file over it would replace the node and lose them.
    void pipesAndDevicesWrittenInPlace()
    {
        QFETCH(bool, pipe);
        QTemporaryDir folder;
        QString out = folder.filePath(QStringLiteral("target"));
        const QByteArray encoded = QFile::encodeName(out);
        int reader = -1;
        if (pipe) {
            QVERIFY(::mkfifo(encoded.constData(), 0600) == 0);
            reader = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK);
            QVERIFY(reader >= 0);
        } else if (::mknod(encoded.constData(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
            // Only root makes device nodes; only root could rename over /dev/full.
            if (::geteuid() == 0)
                QSKIP("cannot make a device node here");
            out = QStringLiteral("/dev/full");
        }

        const CliResult result =
            runCli({"-", "--quota", "0", "--out", out, "--format", "txt"}, "b\na\n");
        QVERIFY(result.finished);
        QCOMPARE(typeOf(out), pipe ? mode_t(S_IFIFO) : mode_t(S_IFCHR));
        QVERIFY(result.out.isEmpty());
        if (pipe) {
            QVERIFY2(result.exitCode == 0, result.err.constData());
            QByteArray got(64, '\0');
            const ssize_t size = ::read(reader, got.data(), size_t(got.size()));
            ::close(reader);
            QCOMPARE(got.left(int(size)), QByteArray("a\nb\n"));
            QVERIFY(!QDir(rescueFolder).exists());
        } else {
            QVERIFY2(result.exitCode == 1, result.err.constData());
            QVERIFY2(result.err.contains("No space left on device"), result.err.constData());
            QCOMPARE(readFile(rescueFileIn(rescueFolder, result.err)), QByteArray("a\nb\n"));
        }
        if (out != QLatin1String("/dev/full"))
            QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden
                                                   | QDir::NoDotAndDotDot),
                     QStringList{"target"});
    }

    // Checked before the first request: a folder that takes no file ends
    // the program at once, with the reason, instead of after the harvest.
    void unwritableFolderRefusedBeforeAnyRequest()
    {
        ScratchMount disk;
        QTemporaryDir locked;
        QString folder = locked.path();
        QString cause = QStringLiteral("Permission denied");
        if (::geteuid() == 0) {
            // Root writes in any folder, but not on a read-only disk.
            if (!disk.isMounted() || !disk.makeReadOnly())
                QSKIP(qPrintable(disk.why()));
            folder = disk.path();
            cause = QStringLiteral("Read-only file system");
        } else {
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        }
        const QString out = QDir(folder).filePath(QStringLiteral("words.csv"));
        const CliResult result = runCli({seedsFile, "--depth", "1", "--out", out});
        QFile::setPermissions(locked.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(result.finished);
        QVERIFY2(result.exitCode == 2, result.err.constData());
        QVERIFY2(result.err.contains("--out: cannot write"), result.err.constData());
        QVERIFY2(result.err.contains(cause.toUtf8()), result.err.constData());
        QCOMPARE(server.requestLines().size(), 0);
        QVERIFY(!QFile::exists(out));
        QVERIFY(!QDir(rescueFolder).exists());
    }

    void fullDiskRescuesTheWords_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("dataFolderUsable"); // else the current folder takes them
        QTest::newRow("txt into the data folder") << "txt" << true;
        QTest::newRow("csv into the current folder") << "csv" << false;
    }

    // The output's folder takes the temporary file (so the run goes ahead)
    // but not the words: they are rescued, the old file stays, exit 1.
    void fullDiskRescuesTheWords()
    {
        QFETCH(QString, format);
        QFETCH(bool, dataFolderUsable);
        ScratchMount disk;
        if (!disk.isMounted())
            QSKIP(qPrintable(disk.why()));
        const QString out = disk.filePath(QStringLiteral("words.") + format);
        QVERIFY(writeFile(out, "previous run\n"));
        QVERIFY(disk.fillLeaving(4096));
        QByteArray seeds;
        for (int i = 0; i < 3000; ++i)
            seeds += "seed" + QByteArray::number(100000 + i) + "\n";

        QTemporaryDir current;
        QString folder = rescueFolder;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!dataFolderUsable) {
            // A data folder under a plain file cannot be made.
            const QString blocked = current.filePath(QStringLiteral("plain"));
            QVERIFY(writeFile(blocked, "x"));
            environment.insert(QStringLiteral("XDG_DATA_HOME"), blocked + QStringLiteral("/data"));
            folder = current.path();
        }
        const CliResult result = runCli({"-", "--quota", "0", "--out", out}, seeds, 60000,
                                        environment, current.path());
        QVERIFY(result.finished);
        QVERIFY2(result.exitCode == 1, result.err.constData());
        QVERIFY2(result.err.contains("No space left on device"), result.err.constData());
        QVERIFY(!result.err.contains("Unknown error"));
        QCOMPARE(readFile(out), QByteArray("previous run\n"));
        const QString rescued = rescueFileIn(folder, result.err);
        QVERIFY2(rescued.endsWith(QLatin1Char('.') + format), result.err.constData());
        const QByteArray words = readFile(rescued);
        if (format == QLatin1String("txt"))
            QCOMPARE(words, seeds);
        else
            QCOMPARE(words.count("\r\n"), 3001);
    }

    void csvCellsThatLookLikeFormulas_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("noted"); // the summary says how many were guarded
        QTest::newRow("guarded by default")
            << QStringList{"--format", "csv"}
            << QByteArray("word,layer,parent,root,sources,best_position,replies,score\r\n'-x,1,,,,,0,0.000000\r\n'=1+1,1,,,,,0,0.000000\r\n"
                          "'@SUM(A1),1,,,,,0,0.000000\r\nplain,1,,,,,0,0.000000\r\n")
            << true;
        QTest::newRow("--csv-raw")
            << QStringList{"--format", "csv", "--csv-raw"}
            << QByteArray("word,layer,parent,root,sources,best_position,replies,score\r\n-x,1,,,,,0,0.000000\r\n=1+1,1,,,,,0,0.000000\r\n"
                          "@SUM(A1),1,,,,,0,0.000000\r\nplain,1,,,,,0,0.000000\r\n")
            << false;
        QTest::newRow("JSON Lines exact")
            << QStringList{"--format", "jsonl"}
            << QByteArray("{\"word\":\"-x\",\"layer\":1,\"parent\":\"\",\"root\":\"\",\"sources\":\"\",\"best_position\":null,\"replies\":0,\"score\":0.000000}\n"
                          "{\"word\":\"=1+1\",\"layer\":1,\"parent\":\"\",\"root\":\"\",\"sources\":\"\",\"best_position\":null,\"replies\":0,\"score\":0.000000}\n"
                          "{\"word\":\"@SUM(A1)\",\"layer\":1,\"parent\":\"\",\"root\":\"\",\"sources\":\"\",\"best_position\":null,\"replies\":0,\"score\":0.000000}\n"
                          "{\"word\":\"plain\",\"layer\":1,\"parent\":\"\",\"root\":\"\",\"sources\":\"\",\"best_position\":null,\"replies\":0,\"score\":0.000000}\n")
            << false;
    }

    // A spreadsheet would run "=1+1" as a formula: by default the cell
    // gets a leading apostrophe.
    void csvCellsThatLookLikeFormulas()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, expected);
        QFETCH(bool, noted);
        const CliResult result = runCli(QStringList{"--quota", "0", "--out", "-"} + arguments,
                                        "=1+1\n@SUM(A1)\n-x\nplain\n");
        QVERIFY(result.finished);
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QCOMPARE(result.out, expected);
        QCOMPARE(result.err.contains("3 cells begin with =, +, -, @"), noted);
    }

    void badArgumentsExitTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("named"); // each must appear in the message
        const QString out = QStringLiteral("{dir}/bad.txt");
        QTest::newRow("unknown source")
            << QStringList{"{seeds}", "--sources", "百度,Nope", "--out", out}
            << QStringList{"--sources", "\"Nope\"", "百度", "必应", "Youtobe", "58同城"};
        QTest::newRow("no source") << QStringList{"{seeds}", "--sources", ",", "--out", out}
                                   << QStringList{"--sources"};
        QTest::newRow("market without a country")
            << QStringList{"{seeds}", "--market", "de", "--out", out}
            << QStringList{"--market", "\"de\""};
        QTest::newRow("depth not a number") << QStringList{"{seeds}", "--depth", "abc", "--out", out}
                                            << QStringList{"--depth", "\"abc\""};
        QTest::newRow("negative quota") << QStringList{"{seeds}", "--quota", "-1", "--out", out}
                                        << QStringList{"--quota", "\"-1\""};
        QTest::newRow("no threads") << QStringList{"{seeds}", "--threads", "0", "--out", out}
                                    << QStringList{"--threads", "\"0\""};
        QTest::newRow("threads not a number")
            << QStringList{"{seeds}", "--threads", "ten", "--out", out} << QStringList{"--threads"};
        QTest::newRow("unknown extension") << QStringList{"{seeds}", "--out", "{dir}/bad.doc"}
                                           << QStringList{"--out", "bad.doc"};
        QTest::newRow("unknown format")
            << QStringList{"{seeds}", "--out", out, "--format", "pdf"}
            << QStringList{"--format", "\"pdf\""};
        QTest::newRow("missing --out") << QStringList{"{seeds}"} << QStringList{"--out"};
        QTest::newRow("standard output without a format")
            << QStringList{"{seeds}", "--out", "-"} << QStringList{"--out -", "--format"};
        QTest::newRow("xlsx to standard output")
            << QStringList{"{seeds}", "--out", "-", "--format", "xlsx"}
            << QStringList{"--out -", "xlsx"};
        QTest::newRow("output folder missing")
            << QStringList{"{seeds}", "--out", "{dir}/nowhere/bad.txt"}
            << QStringList{"--out", "nowhere"};
        QTest::newRow("output is a folder") << QStringList{"{seeds}", "--out", "{dir}/folder.txt"}
                                            << QStringList{"--out", "is a folder"};
        QTest::newRow("missing seeds file")
            << QStringList{"--seeds", "{dir}/missing-seeds.txt", "--out", out}
            << QStringList{"missing-seeds.txt"};
        QTest::newRow("seeds file given twice")
            << QStringList{"{seeds}", "--seeds", "{seeds}", "--out", out} << QStringList{"--seeds"};
        QTest::newRow("two positional files")
            << QStringList{"{seeds}", "{seeds}", "--out", out} << QStringList{"unexpected argument"};
        QTest::newRow("only empty lines") << QStringList{"{dir}/empty-seeds.txt", "--out", out}
                                          << QStringList{"empty-seeds.txt", "no seed"};
        QTest::newRow("not UTF-8") << QStringList{"{dir}/gbk-seeds.txt", "--out", out}
                                   << QStringList{"gbk-seeds.txt", "UTF-8"};
        QTest::newRow("last character cut off")
            << QStringList{"{dir}/cut-seeds.txt", "--out", out}
            << QStringList{"cut-seeds.txt", "UTF-8"};
        QTest::newRow("--csv-raw without CSV")
            << QStringList{"{seeds}", "--out", out, "--csv-raw"}
            << QStringList{"--csv-raw", "CSV"};
        QTest::newRow("unknown option") << QStringList{"{seeds}", "--frobnicate", "--out", out}
                                        << QStringList{"frobnicate"};
        QTest::newRow("option without its value") << QStringList{"{seeds}", "--out", out, "--depth"}
                                                  << QStringList{"--depth"};
    }

    // Nothing is asked and nothing is written; the message names what is wrong.
    void badArgumentsExitTwo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, named);
        QVERIFY(writeFile(path("empty-seeds.txt"), "\n\r\n\n"));
        QVERIFY(writeFile(path("gbk-seeds.txt"), "\xD7\xD4\xD0\xD0\xB3\xB5\n")); // 自行车 in GBK
        // 自行车, then 钢管 without the last byte of 管.
        QVERIFY(writeFile(path("cut-seeds.txt"), "\xE8\x87\xAA\xE8\xA1\x8C\xE8\xBD\xA6\n"
                                                 "\xE9\x92\xA2\xE7\xAE"));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder.txt")));

        const CliResult result = runCli(expand(arguments), QByteArray(), 20000);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 2);
        const QString message = QString::fromUtf8(result.err);
        for (const QString &part : named)
            QVERIFY2(message.contains(part), qPrintable(part + QStringLiteral(" not in: ") + message));
        QVERIFY(result.out.isEmpty());
        QVERIFY(!QFile::exists(path("bad.txt")));
        QVERIFY(!QFile::exists(path("bad.doc")));
        QCOMPARE(server.requestLines().size(), 0);
    }

    void seedLimits_data()
    {
        QTest::addColumn<QByteArray>("seeds");
        QTest::addColumn<bool>("fromFile");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QByteArray most;
        for (int i = 0; i < 100000; ++i)
            most += "s" + QByteArray::number(i) + "\n";
        QTest::newRow("100000 seeds") << most << true << 0 << QString();
        QTest::newRow("100001 seeds") << (most + "one more") << true << 2 << "more than 100000 seeds";
        QTest::newRow("100001 seeds on standard input")
            << (most + "one more\n") << false << 2 << "more than 100000 seeds";
        const QByteArray tenMegabytes(10 * 1024 * 1024, 'x');
        QTest::newRow("10 MB in one seed") << tenMegabytes << true << 0 << QString();
        QTest::newRow("a byte more") << (tenMegabytes + "\n") << true << 2 << "larger than 10 MB";
        QTest::newRow("a byte more on standard input")
            << (tenMegabytes + "y") << false << 2 << "larger than 10 MB";
    }

    void seedLimits()
    {
        QFETCH(QByteArray, seeds);
        QFETCH(bool, fromFile);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const QString file = path(QStringLiteral("many-seeds.txt"));
        QVERIFY(writeFile(file, fromFile ? seeds : QByteArray()));
        const CliResult result =
            runCli({fromFile ? file : QStringLiteral("-"), "--quota", "0", "--out", "-", "--format", "txt"},
                   fromFile ? QByteArray() : seeds);
        QVERIFY(result.finished);
        QVERIFY2(result.exitCode == exitCode, result.err.constData());
        if (exitCode == 0) {
            QCOMPARE(result.out.count('\n'), seeds.count('\n') + (seeds.endsWith('\n') ? 0 : 1));
        } else {
            QVERIFY2(result.err.contains(message.toUtf8()), result.err.constData());
            QVERIFY(result.out.isEmpty());
        }
    }

    void stopSignalStillWrites_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }

    // Slow replies keep the run going; a stop ends it within moments and
    // what was collected is written. Plain progress lines come meanwhile.
    void stopSignalStillWrites()
    {
        QFETCH(int, signalNumber);
        QVERIFY(server.control(QStringLiteral("latency_ms=300")));
        const QString seeds = path(QStringLiteral("slow-seeds.txt"));
        const QStringList seedWords{"alpha", "bravo", "delta", "echo", "golf",
                                    "hotel", "india", "kilo", "lima", "mike"};
        QVERIFY(writeFile(seeds, seedWords.join('\n').toUtf8()));
        const QString out = path(QStringLiteral("stopped.csv"));

        QProcess process;
        process.start(kCli, {seeds, "--depth", "3", "--require-seed", "--out", out});
        QVERIFY(process.waitForStarted(10000));
        process.closeWriteChannel();
        QByteArray err;
        // Ten seeds of 27 requests each at 0.3 s on 10 threads: the first
        // layer alone lasts about 8 s, past the first progress line at 5 s.
        QVERIFY2(waitFor([&] {
                     err += process.readAllStandardError();
                     return kProgressLine.match(QString::fromUtf8(err)).hasMatch();
                 }, 20000),
                 err.constData());
        QVERIFY(process.state() == QProcess::Running);
        QVERIFY(!err.contains('\r'));
        QVERIFY(server.requestLines().size() > 0);

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(::kill(pid_t(process.processId()), signalNumber), 0);
        QVERIFY(process.waitForFinished(10000));
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        err += process.readAllStandardError();
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                 err.constData());
        QVERIFY2(err.contains("stopping"), err.constData());
        QVERIFY2(err.contains("stopped after"), err.constData());

        // Every seed, some found words, each one the fixture's rule can give
        // under its seed; fewer than a whole run.
        const QJsonArray records = readCsvWithPython(out);
        QVERIFY(records.size() > 1);
        QCOMPARE(records.at(0).toArray(), (QJsonArray{"word", "layer", "parent", "root", "sources",
                                                      "best_position", "replies", "score"}));
        QStringList found;
        int seedRows = 0;
        for (int i = 1; i < records.size(); ++i) {
            const QJsonArray record = records.at(i).toArray();
            QCOMPARE(record.size(), 8);
            const QString word = record.at(0).toString();
            if (record.at(1).toString() == QLatin1String("1")) {
                QVERIFY(seedWords.contains(word));
                ++seedRows;
                continue;
            }
            // Under seed s, the word s + "ab" has layer 3 and parent s + "a".
            const QString root = record.at(3).toString();
            const QString tail = word.mid(root.size());
            QVERIFY2(seedWords.contains(root) && word.startsWith(root)
                         && QRegularExpression(QStringLiteral("^[ab]{1,3}$")).match(tail).hasMatch(),
                     qPrintable(word));
            QCOMPARE(record.at(1).toString(), QString::number(tail.size() + 1));
            QCOMPARE(record.at(2).toString(), word.chopped(1));
            found.append(word);
        }
        QCOMPARE(seedRows, seedWords.size());
        QVERIFY(!found.isEmpty());
        // A whole depth-3 run holds 2 + 4 + 8 words under each seed.
        QVERIFY(found.size() < seedWords.size() * 14);
    }

    // While the output is stuck (a pipe nobody reads) a stop cannot finish;
    // the second Ctrl-C ends the program at once.
    void secondInterruptQuitsAtOnce()
    {
        const QString fifo = path(QStringLiteral("stuck.fifo"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        QByteArray seeds;
        for (int i = 0; i < 30000; ++i)
            seeds += "seed" + QByteArray::number(100000 + i) + "\n"; // far more than a pipe holds
        const QString seedsPath = path(QStringLiteral("stuck-seeds.txt"));
        QVERIFY(writeFile(seedsPath, seeds));

        QProcess process;
        process.setStandardOutputFile(fifo);
        process.start(kCli, {seedsPath, "--quota", "0", "--out", "-", "--format", "txt"});
        QVERIFY(process.waitForStarted(10000));
        pollfd waiting{reader, POLLIN, 0};
        QVERIFY(::poll(&waiting, 1, 20000) == 1);
        QTest::qWait(300);

        QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
        QTest::qWait(500);
        QVERIFY(process.state() == QProcess::Running);

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
        QVERIFY(process.waitForFinished(5000));
        QVERIFY(clock.elapsed() < 2000);
        ::close(reader);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 128 + SIGINT);
        QVERIFY(process.readAllStandardError().contains("quitting without writing"));
    }

    void everyRequestFailedExitsThree_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("every source fails") << "mode=error" << 3;
        QTest::newRow("one source fails")
            << (QStringLiteral("mode=error&fault_source=")
                + QString::fromLatin1(QString::fromUtf8("百度").toUtf8().toPercentEncoding()))
            << 0;
    }

    void everyRequestFailedExitsThree()
    {
        QFETCH(QString, control);
        QFETCH(int, exitCode);
        QVERIFY(server.control(control));
        const QString seeds = path(QStringLiteral("one-seed.txt"));
        QVERIFY(writeFile(seeds, "x\n"));
        const QString out = path(QStringLiteral("failed.txt"));
        const CliResult result = runCli({seeds, "--depth", "1", "--out", out});
        QVERIFY(result.finished);
        QVERIFY2(result.exitCode == exitCode, result.err.constData());
        QCOMPARE(server.requestLines().size(), 27);
        QCOMPARE(result.err.contains("every request failed"), exitCode == 3);
        // Written all the same.
        const QByteArray words = readFile(out);
        if (exitCode == 3)
            QCOMPARE(words, QByteArray("x\n"));
        else
            QCOMPARE(words, QByteArray("x\nxa\nxb\n外1\n"));
    }

    void linksNeitherWidgetsNorGui()
    {
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {kCli});
        QVERIFY(ldd.waitForFinished(30000));
        QCOMPARE(ldd.exitCode(), 0);
        const QByteArray libraries = ldd.readAllStandardOutput();
        QVERIFY2(libraries.contains("libQt5Core"), libraries.constData());
        QVERIFY2(!libraries.contains("libQt5Widgets"), libraries.constData());
        QVERIFY2(!libraries.contains("libQt5Gui"), libraries.constData());
    }

    // The README shows the help as it is.
    void helpMatchesTheReadme()
    {
        const CliResult help = runCli({"--help"});
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.startsWith("Usage: lexifold-cli [options] [file]\n"));
        const QString readme = QString::fromUtf8(readFile(QStringLiteral(LEXIFOLD_README)));
        const int section = readme.indexOf(QStringLiteral("\n## Command line\n"));
        QVERIFY(section >= 0);
        const QString marker = QStringLiteral("$ lexifold-cli --help\n");
        const int start = readme.indexOf(marker, section);
        QVERIFY(start >= 0);
        const int end = readme.indexOf(QStringLiteral("```"), start);
        QVERIFY(end > start);
        QCOMPARE(readme.mid(start + marker.size(), end - start - marker.size()),
                 QString::fromUtf8(help.out));

        const CliResult version = runCli({"--version"});
        QCOMPARE(version.exitCode, 0);
        QVERIFY(QRegularExpression(QStringLiteral("^lexifold-cli \\d+\\.\\d+\n$"))
                    .match(QString::fromUtf8(version.out)).hasMatch());
    }

    // On a terminal (a pseudo-terminal from script(1)) the progress line is
    // redrawn in place with carriage returns.
    void terminalProgressRedrawsOneLine()
    {
        QVERIFY(server.control(QStringLiteral("latency_ms=200")));
        const QString seeds = path(QStringLiteral("tty-seeds.txt"));
        QVERIFY(writeFile(seeds, "papa\n"));
        const QString command = QStringList{shellQuoted(kCli), shellQuoted(seeds), "--depth", "2",
                                            "--out", shellQuoted(path("tty.txt"))}
                                    .join(' ');
        QProcess script;
        script.start(QStringLiteral("script"), {"-qfec", command, "/dev/null"});
        QVERIFY(script.waitForFinished(60000));
        QCOMPARE(script.exitCode(), 0);
        const QString screen = QString::fromUtf8(script.readAllStandardOutput());
        const QRegularExpression redraw(QStringLiteral("\r") + kProgressLine.pattern());
        int redraws = 0;
        for (auto it = redraw.globalMatch(screen); it.hasNext(); it.next())
            ++redraws;
        QVERIFY2(redraws >= 2, qPrintable(screen));
        // Log lines are still whole lines, and the progress line is gone
        // before the summary.
        QVERIFY2(screen.contains(QStringLiteral("采集完毕")), qPrintable(screen));
        QVERIFY2(QRegularExpression(QStringLiteral("\r +\rdone after")).match(screen).hasMatch(),
                 qPrintable(screen));
        QVERIFY(readFile(path("tty.txt")).startsWith("papa\n"));
    }

    // Time is passed in, so pacing and rates are checked without waiting.
    void progressPacingAndRate()
    {
        ProgressPacer terminal(500, true);
        QVERIFY(terminal.due(0));
        QVERIFY(!terminal.due(499));
        QVERIFY(terminal.due(500));
        QVERIFY(!terminal.due(999));
        QVERIFY(terminal.due(1200));

        ProgressPacer plain(5000, false);
        QVERIFY(!plain.due(0));
        QVERIFY(!plain.due(4999));
        QVERIFY(plain.due(5000));
        QVERIFY(!plain.due(9999));
        QVERIFY(plain.due(10000));

        RequestRate rate(5000);
        QCOMPARE(rate.perSecond(), 0.0);
        rate.add(0, 0);
        QCOMPARE(rate.perSecond(), 0.0);
        rate.add(1000, 10);
        QCOMPARE(rate.perSecond(), 10.0);
        rate.add(2000, 40);
        QCOMPARE(rate.perSecond(), 20.0);
        // Only the last five seconds count: 0..1 s at 10/s falls out.
        rate.add(6000, 60);
        QCOMPARE(rate.perSecond(), 10.0);
        rate.add(11000, 60);
        QCOMPARE(rate.perSecond(), 0.0);

        ProgressFigures figures;
        figures.elapsedMs = 65400;
        figures.words = 1234;
        figures.layer = 2;
        figures.depth = 0;
        figures.requestsPerSecond = 18.46;
        figures.requests = 240;
        figures.failures = 3;
        figures.remainingRequests = 270;
        QCOMPARE(progressText(figures),
                 QStringLiteral("1:05  words 1234  layer 2/1  18.5 req/s  failed 3 of 240  about 0:15 left"));
        // The time left, when it can be told, and why not otherwise.
        QCOMPARE(remainingRequests(2, 10, 5, 27, 3), qint64(-1));
        QCOMPARE(remainingRequests(10, 10, 5, 27, 3), qint64(5 * 27 + 3));
        QCOMPARE(remainingRequests(1, 0, 2, 3, 0), qint64(6)); // depth 0 asks the seeds only
        figures.remainingRequests = -1;
        QVERIFY(progressText(figures).endsWith(QStringLiteral("failed 3 of 240  time left unknown before the last layer")));
        figures.remainingRequests = 5;
        figures.requestsPerSecond = 0;
        QVERIFY(progressText(figures).endsWith(QStringLiteral("  time left unknown until requests are done")));
        figures.remainingRequests = 0;
        QVERIFY(progressText(figures).endsWith(QStringLiteral("  finishing")));
        figures.remainingRequests = 4000;
        figures.requestsPerSecond = 1;
        QVERIFY(progressText(figures).endsWith(QStringLiteral("  about 1:06:40 left")));
        QCOMPARE(elapsedText(0), QStringLiteral("0:00"));
        QCOMPARE(elapsedText(3600 * 1000 + 61 * 1000), QStringLiteral("1:01:01"));
    }
    // A pattern file turns modifiers on: every selected source is asked the
    // seed and each expanded query, and what those bring is filed under the
    // seed. Blank lines are ignored and patterns trimmed.
    void modifierFileExpandsTheSeeds()
    {
        const QString seed = QStringLiteral("手机");
        const QString seeds = path(QStringLiteral("phone-seed.txt"));
        QVERIFY(writeFile(seeds, seed.toUtf8() + "\n"));
        const QString patterns = path(QStringLiteral("patterns.txt"));
        QVERIFY(writeFile(patterns, QString::fromUtf8("* a\n\n  *怎么  \r\n为什么*\n").toUtf8()));
        const QString out = path(QStringLiteral("modifiers.jsonl"));

        const CliResult result = runCli({seeds, "--sources", "百度,BiliBili", "--depth", "1",
                                         "--quota", "1000", "--modifier-file", patterns, "--out",
                                         out});
        QVERIFY(result.finished);
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QVERIFY2(result.err.contains("modifiers on (3 patterns)"), result.err.constData());

        // 百度 takes the keyword as wd=, BiliBili as term=; each query once
        // per source and nothing else.
        const QStringList queries{seed, seed + " a", seed + "怎么", "为什么" + seed};
        const QStringList lines = server.requestLines();
        QCOMPARE(lines.size(), queries.size() * 2);
        for (const QString &query : queries)
            for (const QString &param : {QStringLiteral("wd="), QStringLiteral("term=")})
                QVERIFY2(linesAsking(lines, param, query) == 1,
                         qPrintable(param + query + QLatin1Char('\n') + lines.join('\n')));

        bool ok = false;
        const QVector<QJsonObject> objects = readJsonLines(readFile(out), &ok);
        QVERIFY(ok);
        QSet<QString> expected;
        for (const QString &query : queries)
            for (const QString &word : fixtureWordsFor(query))
                expected.insert(word);
        QSet<QString> found;
        for (const QJsonObject &object : objects) {
            const QString word = object.value("word").toString();
            found.insert(word);
            if (word == seed) {
                QCOMPARE(object.value("layer").toInt(), 1);
                continue;
            }
            QVERIFY2(expected.contains(word), qPrintable(word));
            QCOMPARE(object.value("root").toString(), seed);
            QCOMPARE(object.value("parent").toString(), seed);
            QCOMPARE(object.value("layer").toInt(), 2);
        }
        expected.insert(seed);
        QCOMPARE(found, expected);
        // An expanded query is asked, never stored.
        QVERIFY(!found.contains(seed + " a"));
    }

    void modifierChoice_data()
    {
        QTest::addColumn<QVariant>("savedOn");      // invalid: not saved
        QTest::addColumn<QVariant>("savedPatterns"); // invalid: not saved
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("queries"); // asked besides the seed
        const QVariant none;
        const QVariant saved = QStringLiteral("*x\n*y");
        const QStringList fromSaved{"abx", "aby"};
        const QStringList file{"--modifier-file", "{dir}/z-pattern.txt"};
        QTest::newRow("saved on, no flags") << QVariant(true) << saved << QStringList{} << fromSaved;
        QTest::newRow("saved on, --modifiers off")
            << QVariant(true) << saved << QStringList{"--modifiers", "off"} << QStringList{};
        QTest::newRow("saved off, --modifiers on")
            << QVariant(false) << saved << QStringList{"--modifiers", "ON"} << fromSaved;
        QTest::newRow("nothing saved, no flags") << none << none << QStringList{} << QStringList{};
        QTest::newRow("nothing saved, --modifiers on: the default patterns")
            << none << none << QStringList{"--modifiers", "on"}
            << expandQueries(QStringLiteral("ab"), defaultModifierPatterns());
        QTest::newRow("a file replaces the saved patterns")
            << QVariant(true) << saved << file << QStringList{"zab"};
        QTest::newRow("a file turns modifiers on") << QVariant(false) << saved << file
                                                   << QStringList{"zab"};
        QTest::newRow("a file with --modifiers off")
            << QVariant(true) << saved << (file + QStringList{"--modifiers", "off"})
            << QStringList{};
    }

    // What the options dialog saved applies unless the command line says
    // otherwise.
    void modifierChoice()
    {
        QFETCH(QVariant, savedOn);
        QFETCH(QVariant, savedPatterns);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, queries);
        QVERIFY(saveSettings({{kModifiersOnKey, savedOn}, {kModifiersKey, savedPatterns}}));
        QVERIFY(writeFile(path(QStringLiteral("z-pattern.txt")), "z*\n"));
        const QString seeds = path(QStringLiteral("ab-seed.txt"));
        QVERIFY(writeFile(seeds, "ab\n"));

        const CliResult result =
            runCli(expand(QStringList{seeds, "--sources", "百度", "--depth", "1", "--quota",
                                      "1000", "--out", "-", "--format", "txt"}
                          + arguments));
        QVERIFY(result.finished);
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QVERIFY2(result.err.contains(queries.isEmpty() ? "modifiers off" : "modifiers on ("),
                 result.err.constData());

        const QStringList lines = server.requestLines();
        QCOMPARE(lines.size(), 1 + queries.size());
        for (const QString &query : QStringList{QStringLiteral("ab")} + queries)
            QVERIFY2(linesAsking(lines, QStringLiteral("wd="), query) == 1,
                     qPrintable(query + QLatin1Char('\n') + lines.join('\n')));

        QStringList expected{QStringLiteral("ab")};
        for (const QString &query : QStringList{QStringLiteral("ab")} + queries)
            expected += fixtureWordsFor(query);
        expected.removeDuplicates();
        expected.sort();
        QCOMPARE(sortedLines(result.out), expected);
    }

    void exclusionWords_data()
    {
        QTest::addColumn<QVariant>("saved"); // invalid: not saved
        QTest::addColumn<QByteArray>("file"); // null: no --exclude-file
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("excluded"); // -1: no exclusion line
        // Seed x, depth 2: x gives xa, xb, 外1; xa gives xaa, xab, 外2; xb
        // gives xba, xbb, 外2; 外1 gives 外1a, 外1b, 外2.
        const QStringList withoutXbAndForeign{"x", "xa", "xaa", "xab"};
        // Byte order mark, CR LF, a blank line and spaces are all allowed.
        QTest::newRow("a file replaces the saved words")
            << QVariant(QStringLiteral("xa")) << QByteArray("\xEF\xBB\xBFXB\r\n\r\n 外 \r\n")
            << withoutXbAndForeign << 2 << 3;
        QTest::newRow("the saved words by default")
            << QVariant(QStringLiteral("xa")) << QByteArray()
            << QStringList{"x", "xb", "xba", "xbb", "外1", "外1a", "外1b", "外2"} << 3 << 1;
        QTest::newRow("an empty file drops the saved words")
            << QVariant(QStringLiteral("xa")) << QByteArray("")
            << QStringList{"x", "xa", "xaa", "xab", "xb", "xba", "xbb", "外1", "外1a", "外1b", "外2"}
            << 4 << -1;
    }

    // A suggestion with an exclusion word is neither stored nor asked about,
    // so its whole branch is missing; the log says how many were dropped.
    void exclusionWords()
    {
        QFETCH(QVariant, saved);
        QFETCH(QByteArray, file);
        QFETCH(QStringList, words);
        QFETCH(int, requests);
        QFETCH(int, excluded);
        QVERIFY(saveSettings({{kExcludeKey, saved}}));
        const QString seeds = path(QStringLiteral("x-seed.txt"));
        QVERIFY(writeFile(seeds, "x\n"));
        QStringList arguments{seeds, "--sources", "百度", "--depth", "2", "--quota", "100",
                              "--out", "-", "--format", "txt"};
        if (!file.isNull()) {
            const QString words = path(QStringLiteral("exclude.txt"));
            QVERIFY(writeFile(words, file));
            arguments += QStringList{"--exclude-file", words};
        }

        const CliResult result = runCli(arguments);
        QVERIFY(result.finished);
        QVERIFY2(result.exitCode == 0, result.err.constData());
        words.sort();
        QCOMPARE(sortedLines(result.out), words);
        const QStringList lines = server.requestLines();
        QCOMPARE(lines.size(), requests);
        if (!words.contains(QStringLiteral("xb")))
            QCOMPARE(linesAsking(lines, QStringLiteral("wd="), QStringLiteral("xb")), 0);
        if (excluded >= 0) {
            QVERIFY2(result.err.contains(
                         QStringLiteral("排除词过滤掉 %1 个建议").arg(excluded).toUtf8()),
                     result.err.constData());
        } else {
            QVERIFY2(!result.err.contains("排除词过滤掉"), result.err.constData());
        }
    }

    // Exactly the size limit is still read.
    void listFileOfTheLargestSize()
    {
        QByteArray words;
        for (int i = 0; words.size() + 101 <= 1024 * 1024; ++i)
            words += "q" + QByteArray::number(100000 + i) + QByteArray(93, 'z') + "\n";
        words += QByteArray(1024 * 1024 - words.size() - 1, 'y') + "\n";
        QCOMPARE(words.size(), 1024 * 1024);
        const QString file = path(QStringLiteral("largest-exclude.txt"));
        QVERIFY(writeFile(file, words));
        const CliResult result = runCli({"-", "--sources", "百度", "--depth", "1", "--exclude-file",
                                         file, "--out", "-", "--format", "txt"},
                                        "x\n");
        QVERIFY(result.finished);
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QVERIFY2(result.err.contains(
                     QByteArray::number(words.count('\n')) + " exclusion words"),
                 result.err.constData());
        QCOMPARE(sortedLines(result.out), (QStringList{"x", "xa", "xb", "外1"}));
    }

    void marketInRequests_data()
    {
        QTest::addColumn<QString>("saved");     // options.market
        QTest::addColumn<QString>("savedBing"); // a hand-set 必应.mkt
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected"); // one piece per source, in request lines
        const QStringList builtIn = {"mkt=zh-cn&", "&hl=zh-CN&", "/gossip-us-fastbreak/",
                                     "kl=wt-wt", "&lop=zh_CN&", "hl=zh-cn&gl=jp&"};
        const QStringList german = {"mkt=de-de&", "&hl=de-DE&", "/gossip-de-fastbreak/",
                                    "kl=de-de", "&lop=de_DE&", "hl=de-de&gl=de&"};
        QTest::newRow("built-in values") << QString() << QString() << QStringList{} << builtIn;
        QTest::newRow("--market de-DE")
            << QString() << QString() << QStringList{"--market", "de-DE"} << german;
        QTest::newRow("saved en-GB")
            << "en-GB" << QString() << QStringList{}
            << QStringList{"mkt=en-gb&", "&hl=en-GB&", "/gossip-gb-fastbreak/", "kl=uk-en",
                           "&lop=en_GB&", "hl=en-gb&gl=gb&"};
        QTest::newRow("--market beats the saved one")
            << "en-GB" << QString() << QStringList{"--market", "de_de"} << german;
        QTest::newRow("a hand-set source value beats the market")
            << QString() << "fr-fr" << QStringList{"--market", "de-DE"}
            << QStringList{"mkt=fr-fr&", "&hl=de-DE&", "/gossip-de-fastbreak/", "kl=de-de",
                           "&lop=de_DE&", "hl=de-de&gl=de&"};
    }

    // What the international sources are asked for, read from the request
    // lines the fixture received.
    void marketInRequests()
    {
        QFETCH(QString, saved);
        QFETCH(QString, savedBing);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        QVariantMap settings;
        if (!saved.isEmpty())
            settings.insert(kMarketKey, saved);
        if (!savedBing.isEmpty())
            settings.insert(QStringLiteral("必应.mkt"), savedBing);
        QVERIFY(saveSettings(settings));

        const QStringList sources = {"必应", "谷歌google", "雅虎", "duckduckGo", "亚马逊",
                                     "Youtobe"};
        const CliResult result =
            runCli(QStringList{"-", "--sources", sources.join(QLatin1Char(',')), "--depth", "1",
                               "--out", "-", "--format", "txt", "--no-history"}
                       + arguments,
                   "pq\n");
        QVERIFY(result.finished);
        QVERIFY2(result.exitCode == 0, result.err.constData());
        const QStringList lines = server.requestLines();
        QCOMPARE(lines.size(), sources.size());
        for (const QString &piece : expected) {
            int carrying = 0;
            for (const QString &line : lines)
                carrying += line.contains(piece) ? 1 : 0;
            QVERIFY2(carrying == 1, qPrintable(piece + QStringLiteral(" in ")
                                               + lines.join(QLatin1Char('\n'))));
        }
    }

    void proxyFileSpreadsTheRequests_data()
    {
        QTest::addColumn<QString>("list");      // {0}, {1}: member ports
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QList<int>>("perMember"); // requests each member carried
        QTest::addColumn<QString>("named");        // in the error, when refused
        QTest::newRow("two members in turn")
            << "# two\nhttp://127.0.0.1:{0}\n\nhttp://127.0.0.1:{1}\n" << QStringList{} << 0
            << QList<int>{2, 2} << "";
        QTest::newRow("direct beside a member")
            << "direct\nhttp://127.0.0.1:{1}" << QStringList{} << 0 << QList<int>{0, 2} << "";
        QTest::newRow("a password in the file")
            << "http://u:secret@127.0.0.1:{0}" << QStringList{} << 2 << QList<int>{0, 0}
            << "credentials-env";
        QTest::newRow("an unset credentials variable")
            << "http://127.0.0.1:{0} credentials-env=LEXIFOLD_TEST_UNSET" << QStringList{} << 2
            << QList<int>{0, 0} << "LEXIFOLD_TEST_UNSET";
        QTest::newRow("both --proxy and --proxy-file")
            << "direct" << QStringList{"--proxy", "none"} << 2 << QList<int>{0, 0}
            << "--proxy-file";
    }

    // --proxy-file: the requests go through the listed members in turn.
    void proxyFileSpreadsTheRequests()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, extra);
        QFETCH(int, exitCode);
        QFETCH(QList<int>, perMember);
        QFETCH(QString, named);
        ProxyPoolServer proxies;
        QVERIFY(proxies.start(2));
        const QList<int> ports = proxies.memberPorts();
        QCOMPARE(ports.size(), 2);
        list.replace(QStringLiteral("{0}"), QString::number(ports[0]))
            .replace(QStringLiteral("{1}"), QString::number(ports[1]));
        const QString file = path(QStringLiteral("proxies.txt"));
        QVERIFY(writeFile(file, list.toUtf8()));
        const CliResult result =
            runCli(QStringList{"-", "--sources", "百度,必应", "--depth", "1", "--out", "-",
                               "--format", "txt", "--no-history", "--proxy-file", file}
                       + extra,
                   "pq\nqr\n");
        QVERIFY(result.finished);
        QVERIFY2(result.exitCode == exitCode, result.err.constData());
        for (int i = 0; i < 2; ++i)
            QCOMPARE(proxies.requestsOf(i).size(), perMember[i]);
        if (exitCode == 0)
            QCOMPARE(server.requestLines().size(), 4);
        else
            QVERIFY2(result.err.contains(named.toUtf8()), result.err.constData());
        QVERIFY(!result.err.contains("secret"));
    }

    void proxyChoice_data()
    {
        QTest::addColumn<QStringList>("arguments"); // {closed}, {proxy}: ports
        QTest::addColumn<bool>("httpProxyVariable"); // http_proxy at a closed port
        QTest::addColumn<bool>("savedClosedProxy");  // saved: a proxy at a closed port
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("tunnelled");
        QTest::newRow("--proxy none beats http_proxy")
            << QStringList{"--proxy", "none"} << true << false << 0 << false;
        QTest::newRow("the default (none) beats http_proxy")
            << QStringList{} << true << false << 0 << false;
        QTest::newRow("--proxy env reads http_proxy")
            << QStringList{"--proxy", "env"} << true << false << 3 << false;
        QTest::newRow("--proxy at a closed port")
            << QStringList{"--proxy", "http://127.0.0.1:{closed}"} << false << false << 3 << false;
        QTest::newRow("the saved proxy by default") << QStringList{} << false << true << 3 << false;
        QTest::newRow("--proxy none beats the saved proxy")
            << QStringList{"--proxy", "NONE"} << false << true << 0 << false;
        QTest::newRow("--proxy through a tunnel")
            << QStringList{"--proxy", " http://127.0.0.1:{proxy} "} << true << true << 0 << true;
    }

    // Which way the requests go: direct, as the environment says, or through
    // the proxy named, which then really carries them.
    void proxyChoice()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, httpProxyVariable);
        QFETCH(bool, savedClosedProxy);
        QFETCH(int, exitCode);
        QFETCH(bool, tunnelled);
        const int closed = closedLocalPort();
        QVERIFY(closed > 0);
        TunnelProxy proxy;
        QVERIFY(proxy.start());
        for (QString &argument : arguments)
            argument.replace(QStringLiteral("{closed}"), QString::number(closed))
                .replace(QStringLiteral("{proxy}"), QString::number(proxy.port()));
        const QString closedUrl = QStringLiteral("http://127.0.0.1:%1").arg(closed);
        if (savedClosedProxy)
            QVERIFY(saveSettings({{kProxyModeKey, int(kProxyUrl)}, {kProxyUrlKey, closedUrl}}));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            environment.remove(QString::fromLatin1(name));
        if (httpProxyVariable)
            environment.insert(QStringLiteral("http_proxy"), closedUrl);

        const CliResult result =
            runCli(QStringList{"-", "--sources", "百度,必应", "--depth", "1", "--out", "-",
                               "--format", "txt"}
                       + arguments,
                   "pq\n", 60000, environment);
        QVERIFY(result.finished);
        QVERIFY2(result.exitCode == exitCode, result.err.constData());
        if (exitCode == 0) {
            QCOMPARE(server.requestLines().size(), 2);
            QCOMPARE(sortedLines(result.out), (QStringList{"pq", "pqa", "pqb", "外2"}));
        } else {
            QCOMPARE(server.requestLines().size(), 0);
            QCOMPARE(result.out, QByteArray("pq\n"));
            QVERIFY2(result.err.contains("every request failed (2 of 2)"), result.err.constData());
        }
        if (tunnelled)
            QVERIFY2(proxy.tunnels() >= 1, result.err.constData());
        else
            QCOMPARE(proxy.tunnels(), 0);
    }

    void badHarvestOptionsExitTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("named"); // each must appear in the message
        QTest::addColumn<QString>("hidden");    // must not appear
        const QString out = QStringLiteral("{dir}/bad.txt");
        const auto row = [&out](const char *name, const QStringList &options,
                                const QStringList &named, const QString &hidden = QString()) {
            QTest::newRow(name) << (QStringList{"{seeds}", "--out", out} + options) << named
                                << hidden;
        };
        row("--modifiers neither on nor off", {"--modifiers", "maybe"},
            {"--modifiers", "on or off", "\"maybe\""});
        row("--modifiers empty", {"--modifiers", ""}, {"--modifiers", "on or off"});
        row("pattern without a star", {"--modifier-file", "{dir}/nostar.txt"},
            {"--modifier-file", "nostar.txt", "没有 *"});
        row("no pattern", {"--modifier-file", "{dir}/blank.txt"},
            {"--modifier-file", "blank.txt", "no pattern"});
        row("too many patterns", {"--modifier-file", "{dir}/201-patterns.txt"},
            {"--modifier-file", "201-patterns.txt", "200"});
        row("pattern too long", {"--modifier-file", "{dir}/long-pattern.txt"},
            {"--modifier-file", "long-pattern.txt", "50"});
        row("modifier file missing", {"--modifier-file", "{dir}/no-such-patterns.txt"},
            {"--modifier-file", "no-such-patterns.txt", "cannot open"});
        row("modifier file is a folder", {"--modifier-file", "{dir}"},
            {"--modifier-file", "is a folder"});
        row("modifier file over 1 MB", {"--modifier-file", "{dir}/big.txt"},
            {"--modifier-file", "big.txt", "larger than 1 MB"});
        row("modifier file not UTF-8", {"--modifier-file", "{dir}/gbk.txt"},
            {"--modifier-file", "gbk.txt", "UTF-8"});
        row("modifier file without a name", {"--modifier-file", ""},
            {"--modifier-file", "empty file name"});
        row("exclude file missing", {"--exclude-file", "{dir}/no-such-words.txt"},
            {"--exclude-file", "no-such-words.txt", "cannot open"});
        row("exclude file over 1 MB", {"--exclude-file", "{dir}/big.txt"},
            {"--exclude-file", "big.txt", "larger than 1 MB"});
        row("exclude file not UTF-8", {"--exclude-file", "{dir}/gbk.txt"},
            {"--exclude-file", "gbk.txt", "UTF-8"});
        row("exclude file with its last character cut off", {"--exclude-file", "{dir}/cut.txt"},
            {"--exclude-file", "cut.txt", "UTF-8"});
        row("modifier file with its last character cut off", {"--modifier-file", "{dir}/cut.txt"},
            {"--modifier-file", "cut.txt", "UTF-8"});
        row("exclusion word too long", {"--exclude-file", "{dir}/long-word.txt"},
            {"--exclude-file", "long-word.txt", "100"});
        row("too many exclusion words", {"--exclude-file", "{dir}/20001-words.txt"},
            {"--exclude-file", "20001-words.txt", "20000"});
        row("--max-length zero", {"--max-length", "0"}, {"--max-length", "1 to 200", "\"0\""});
        row("--max-length over 200", {"--max-length", "201"}, {"--max-length", "1 to 200"});
        row("--max-length not a number", {"--max-length", "25x"},
            {"--max-length", "1 to 200", "\"25x\""});
        row("--spaces neither latin nor none", {"--spaces", "on"},
            {"--spaces", "latin or none", "\"on\""});
        row("proxy of an unknown scheme", {"--proxy", "ftp://127.0.0.1:21"},
            {"--proxy", "none, env or scheme://host:port"});
        row("proxy without a port", {"--proxy", "socks5://127.0.0.1"}, {"--proxy", "端口"});
        row("proxy with a path", {"--proxy", "http://127.0.0.1:8080/p"}, {"--proxy", "路径"});
        row("proxy empty", {"--proxy", ""}, {"--proxy"});
        row("proxy not a URL", {"--proxy", "direct"}, {"--proxy", "none, env"});
        row("proxy with credentials", {"--proxy", "http://user:s3cret@127.0.0.1:8080"},
            {"--proxy", "user name or password"}, "s3cret");
        row("proxy with a user name only", {"--proxy", "socks5h://someone@127.0.0.1:1080"},
            {"--proxy", "user name or password"}, "someone");
    }

    // Nothing is asked and nothing is written; the message names the
    // argument and what is wrong with it.
    void badHarvestOptionsExitTwo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, named);
        QFETCH(QString, hidden);
        QVERIFY(writeFile(path("nostar.txt"), "* a\nplain\n"));
        QVERIFY(writeFile(path("blank.txt"), "\n  \r\n\t\n"));
        QByteArray many;
        for (int i = 0; i < 201; ++i)
            many += "* " + QByteArray::number(i) + "\n";
        QVERIFY(writeFile(path("201-patterns.txt"), many));
        QVERIFY(writeFile(path("long-pattern.txt"), "*" + QByteArray(50, 'x') + "\n"));
        QVERIFY(writeFile(path("big.txt"), QByteArray(1024 * 1024 + 1, '*')));
        QVERIFY(writeFile(path("gbk.txt"), "*\xD7\xD4\xD0\xD0\xB3\xB5\n"));
        QVERIFY(writeFile(path("cut.txt"), "* \xE4\xBB\xB7\xE6\xA0")); // 价格, 格 cut short
        QVERIFY(writeFile(path("long-word.txt"), "ok\n" + QByteArray(101, 'w') + "\n"));
        QByteArray words;
        for (int i = 0; i < 20001; ++i)
            words += "w" + QByteArray::number(i) + "\n";
        QVERIFY(writeFile(path("20001-words.txt"), words));

        const CliResult result = runCli(expand(arguments), QByteArray(), 20000);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 2);
        const QString message = QString::fromUtf8(result.err);
        for (const QString &part : named)
            QVERIFY2(message.contains(part), qPrintable(part + QStringLiteral(" not in: ") + message));
        if (!hidden.isEmpty())
            QVERIFY2(!message.contains(hidden), qPrintable(message));
        QVERIFY(result.out.isEmpty());
        QVERIFY(!QFile::exists(path("bad.txt")));
        QCOMPARE(server.requestLines().size(), 0);
    }

    void unusableSavedProxyExitsTwo_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        const QString credentials = QStringLiteral("http://user:s3cret@127.0.0.1:{proxy}");
        QTest::newRow("with credentials") << credentials << QStringList{} << 2;
        QTest::newRow("without a port") << QStringLiteral("http://127.0.0.1") << QStringList{} << 2;
        // The command line's own choice replaces the saved one.
        QTest::newRow("--proxy none instead") << credentials << QStringList{"--proxy", "none"} << 0;
    }

    // A saved proxy that cannot be used never turns into direct requests:
    // the run does not start, and the message says why without the password.
    void unusableSavedProxyExitsTwo()
    {
        QFETCH(QString, saved);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        TunnelProxy proxy;
        QVERIFY(proxy.start());
        saved.replace(QStringLiteral("{proxy}"), QString::number(proxy.port()));
        QVERIFY(saveSettings({{kProxyModeKey, int(kProxyUrl)}, {kProxyUrlKey, saved}}));
        const CliResult result =
            runCli(QStringList{"-", "--sources", "百度", "--depth", "1", "--out", "-", "--format",
                               "txt"}
                       + arguments,
                   "pq\n", 60000);
        QVERIFY(result.finished);
        QVERIFY2(result.exitCode == exitCode, result.err.constData());
        QVERIFY2(!result.err.contains("s3cret"), result.err.constData());
        QCOMPARE(proxy.tunnels(), 0);
        if (exitCode == 0) {
            QCOMPARE(server.requestLines().size(), 1);
            return;
        }
        QVERIFY2(result.err.contains("the saved proxy cannot be used"), result.err.constData());
        QCOMPARE(server.requestLines().size(), 0);
        QVERIFY(result.out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
