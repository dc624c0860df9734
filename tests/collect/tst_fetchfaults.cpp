// A fetch against broken replies and what its diagnostic lines show: a
// compressed body that is cut or damaged, or a body shorter than its
// Content-Length, is a failed request that adds no word; text copied from
// a reply reaches standard error with its control characters escaped,
// under a category that can be switched off.

#include "fetchtask.h"
#include "httpfixture.h"

#include <QLoggingCategory>
#include <QtTest>

namespace {

// Every message written while it lives, with its category.
class MessageLog
{
public:
    MessageLog()
    {
        // The pointer is set before the handler is installed, so handle() can't run while
        // s_current is still null; the destructor undoes the two steps in reverse order for the
        // same reason.
        s_current = this;
        m_previous = qInstallMessageHandler(&MessageLog::handle);
    }
    ~MessageLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    // A copy would put the old handler back a second time and clear s_current while the other
    // object is still logging.
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;

    // The two lists grow together in handle(), so lines[i] was logged under categories[i].
    QStringList lines;
    QStringList categories;

private:
    // Qt takes a plain function pointer here, so the live object is reached through s_current.
    // That allows one MessageLog at a time. Messages are collected and not passed on to
    // m_previous.
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        s_current->lines.append(message);
        s_current->categories.append(QString::fromLatin1(context.category));
    }

    static MessageLog *s_current;
    QtMessageHandler m_previous = nullptr;
};

MessageLog *MessageLog::s_current = nullptr;

// A control character a terminal would act on.
bool hasRawControl(const QString &text)
{
    // Covers C0 (below 0x20, line breaks included), DEL and C1 (0x80 to 0x9F). 0xA0 is the first
    // code above them that passes.
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            return true;
    }
    return false;
}

QByteArray suggestionReply()
{
    return R"({"code":0,"data":["ab1","ab2","ab3","ab4","ab5","ab6","ab7","ab8"]})";
}

// Reads the run id at the moment of the call, so the tests reset the store first and build the
// context afterwards.
FetchContext plainContext(const KeywordStore &store)
{
    FetchContext ctx;
    ctx.runId = store.runId();
    ctx.requireRoot = [] { return false; };
    ctx.net.timeoutSeconds = 10;
    return ctx;
}

} // namespace

class TestFetchFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void brokenBodyAddsNothing_data();
    void brokenBodyAddsNothing();
    void escapeControlCharacters_data();
    void escapeControlCharacters();
    void cutDiagnosticTextIsEscaped();
    void diagnosticLinesEscapeReplyText();
    void diagnosticLinesCanBeSwitchedOff();

private:
    tEngine engineAt(const QString &url) const;

    QScopedPointer<HttpFixture> m_server;
};

void TestFetchFaults::initTestCase()
{
    m_server.reset(new HttpFixture);
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
}

void TestFetchFaults::cleanup()
{
    // Runs after every test function and data row, also after a failed check, so the filter rule
    // from diagnosticLinesCanBeSwitchedOff() can't silence the category for a later test.
    QLoggingCategory::setFilterRules(QString());
}

// A source whose pattern picks up any quoted text, as a loose real one would:
// a cut reply would give "code" and "data" as words.
tEngine TestFetchFaults::engineAt(const QString &url) const
{
    tEngine engine;
    engine.name = QStringLiteral("测试源");
    engine.url = url;
    // Non-greedy, so each quoted string is an item of its own; a greedy match would run from the
    // first quote to the last one and give a single item.
    engine.itemPattern = QStringLiteral("\"(.+?)\"");
    return engine;
}

void TestFetchFaults::brokenBodyAddsNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("answer");

    const QByteArray body = suggestionReply();
    QTest::newRow("whole gzip body") << cutPath(body, "gzip", 0) << true;
    QTest::newRow("whole deflate body, chunked") << cutPath(body, "deflate", 0, "chunked") << true;
    // A gzip trailer is eight bytes, the CRC-32 and then the length. Without them the compressed
    // data is still complete, so the missing end has to be noticed by itself.
    QTest::newRow("gzip without its trailer") << cutPath(body, "gzip", 8) << false;
    QTest::newRow("gzip cut mid-data") << cutPath(body, "gzip", 20) << false;
    QTest::newRow("gzip cut, chunked") << cutPath(body, "gzip", 20, "chunked") << false;
    QTest::newRow("gzip cut, ended by the connection")
        << cutPath(body, "gzip", 20, "close") << false;
    QTest::newRow("deflate cut") << cutPath(body, "deflate", 10) << false;
    // Counted from the end, the CRC-32 takes bytes -8 to -5, so -6 falls inside it while nothing
    // is cut off.
    QTest::newRow("gzip checksum wrong") << cutPath(body, "gzip", 0, "length", -6) << false;
    QTest::newRow("body shorter than its Content-Length") << shortPath(body, "", 5000) << false;
}

void TestFetchFaults::brokenBodyAddsNothing()
{
    QFETCH(QString, path);
    QFETCH(bool, answer);

    KeywordStore store;
    // The seed is the store's one word, which is why a size of 1 below means that nothing was
    // added.
    store.reset({"ab"});
    const FetchResult result =
        fetchSuggestions(engineAt(m_server->url(path)), "ab", store, plainContext(store));
    if (answer) {
        QCOMPARE(result.failure, QString());
        QCOMPARE(outcomeOf(result), FetchOutcome::Ok);
        // "ab8" is the last item of the reply, so finding it shows that the body was decoded to
        // its end.
        QVERIFY(store.words.contains("ab8"));
        return;
    }
    QVERIFY(!result.failure.isEmpty());
    QCOMPARE(outcomeOf(result), FetchOutcome::NetworkOther);
    QVERIFY(isServerFailure(outcomeOf(result)));
    // The loose pattern would match quoted text in a partly received body, so 0 shows that no
    // items were taken from it at all.
    QCOMPARE(result.itemCount, 0);
    QCOMPARE(result.added, 0);
    QCOMPARE(store.size(), 1);
}

void TestFetchFaults::escapeControlCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << QStringLiteral("手机壳 a") << QStringLiteral("手机壳 a");
    QTest::newRow("escape sequence")
        << QStringLiteral("a\x1b[31mred") << QStringLiteral("a\\x1b[31mred");
    // The length 9 is passed because the text contains a NUL; without it the conversion would stop
    // after "a".
    QTest::newRow("NUL, tab, line breaks")
        << QString::fromUtf8("a\0b\tc\nd\re", 9) << QStringLiteral("a\\x00b\\x09c\\x0ad\\x0de");
    QTest::newRow("DEL") << QStringLiteral("a\x7f") << QStringLiteral("a\\x7f");
    // 0x9B is the one-character form of ESC [ and 0x85 is a line break, so both matter although
    // they lie above ASCII.
    QTest::newRow("C1 CSI and NEL") << QString(QChar(0x9b)) + QChar(0x85)
                                    << QStringLiteral("\\x9b\\x85");
    // 0xA0 comes right after the C1 range and checks its upper bound.
    QTest::newRow("no-break space kept") << QString(QChar(0xa0)) << QString(QChar(0xa0));
    QTest::newRow("empty") << QString() << QString();
}

void TestFetchFaults::escapeControlCharacters()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // The :: selects the free function; inside the class the test slot of the same name would hide
    // it.
    QCOMPARE(::escapeControlCharacters(text), shown);
}

void TestFetchFaults::cutDiagnosticTextIsEscaped()
{
    const QString text(3000, QChar(0x1b));
    const QString shown = diagnosticText(text);
    QVERIFY(!hasRawControl(shown));
    QVERIFY(shown.startsWith(QStringLiteral("\\x1b\\x1b")));
    // The count is that of the original text: 3000 characters, not the 12000 that four-character
    // escapes would make of them.
    QVERIFY2(shown.endsWith(QStringLiteral("（共 3000 字符）")), qPrintable(shown.right(20)));
}

void TestFetchFaults::diagnosticLinesEscapeReplyText()
{
    // Holds a window title sequence, a screen clear and a C1 CSI, written in UTF-8 as C2 9B. The
    // literal is split before "31m" because a hex escape would otherwise swallow the digits.
    const QByteArray hostile = "[\"ab\x1b]0;owned\x07\",\"ab\x1b[2J\",\"ab\xc2\x9b" "31m\"]";
    KeywordStore store;
    // Split for the same reason: "\x1bb" would be read as one hex number. Here the control
    // character is in the keyword itself, not in the reply.
    store.reset({"ab", "a\x1b" "b"});
    MessageLog log;
    const QString utf8 = QStringLiteral("Content-Type: text/plain; charset=utf-8");
    fetchSuggestions(engineAt(m_server->replyUrl({utf8}, hostile)), "ab", store,
                     plainContext(store));
    fetchSuggestions(engineAt(m_server->replyUrl({}, "", 500)), "a\x1b" "b", store,
                     plainContext(store));

    // One line per fetch, in call order. The check returns on failure, so the indexing below stays
    // in range.
    QCOMPARE(log.lines.size(), 2);
    QCOMPARE(log.categories, QStringList({"lexifold.fetch", "lexifold.fetch"}));
    for (const QString &line : qAsConst(log.lines))
        QVERIFY2(!hasRawControl(line), qPrintable(line));
    QVERIFY2(log.lines[0].startsWith(QStringLiteral("ab 测试源 获取到 ")), qPrintable(log.lines[0]));
    QVERIFY2(log.lines[0].contains(QStringLiteral("\\x1b]0;owned\\x07")), qPrintable(log.lines[0]));
    QVERIFY2(log.lines[0].contains(QStringLiteral("\\x9b31m")), qPrintable(log.lines[0]));
    QCOMPARE(log.lines[1], QStringLiteral("a\\x1bb 测试源 失败 HTTP 500"));
}

void TestFetchFaults::diagnosticLinesCanBeSwitchedOff()
{
    const tEngine engine = engineAt(m_server->replyUrl({}, suggestionReply()));
    KeywordStore store;
    store.reset({"ab"});
    {
        // The inner block ends this log before the next one is made, since both would use
        // s_current.
        MessageLog log;
        fetchSuggestions(engine, "ab", store, plainContext(store));
        QCOMPARE(log.lines.size(), 1); // on by default
    }
    QLoggingCategory::setFilterRules(QStringLiteral("lexifold.fetch.debug=false"));
    // Starts the second fetch from the same single seed as the first.
    store.reset({"ab"});
    MessageLog log;
    const FetchResult result = fetchSuggestions(engine, "ab", store, plainContext(store));
    // Shows that the fetch did its work, so the empty log comes from the filter rule and not from
    // a request that failed early.
    QCOMPARE(result.itemCount, 10); // "code", "data" and the eight words
    QCOMPARE(log.lines, QStringList());
}

QTEST_GUILESS_MAIN(TestFetchFaults)
#include "tst_fetchfaults.moc"
