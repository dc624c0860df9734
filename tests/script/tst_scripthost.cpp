/*
 * Runs Lua chunks and calls through a ScriptHost and checks two things after them: the value or
 * success flag that comes back, and the height and base of the Lua stack. Most tests define a
 * global function with runScript, then call it by name with callScriptFunction, so values cross
 * from Qt to Lua as arguments and back as a QVariant. Failures are provoked at load time, at run
 * time and during a call, and the same interpreter is then used again to show that it survived.
 * The end covers C functions registered by the program and the script that ships with the host.
 */
#include "scripthost.h"

#include <QtTest>

// Every test keeps a sentinel below whatever the host pushes, so that a host
// which pops too much or leaves values behind is caught after every call.
class Host
{
public:
    Host()
    {
        // The sentinel has to be pushed before base is read, so that base is both its absolute
        // index and the expected stack height.
        lua_pushliteral(host.state(), "sentinel");
        base = lua_gettop(host.state());
    }

    bool stackUnchanged() const
    {
        lua_State *L = host.state();
        // Height alone would miss a call that pops one value too many and pushes another in its
        // place, hence the look at the content. The type is tested before lua_tostring, which
        // turns a number into a string in place and would alter the stack being checked.
        return lua_gettop(L) == base && lua_type(L, base) == LUA_TSTRING
               && QByteArray(lua_tostring(L, base)) == "sentinel";
    }

    ScriptHost host;
    int base = 0;
};

// Qt Test pairs a slot with the _data slot of the same name and runs it once per row. Each run
// builds its own Host, so Lua globals never carry over from one row or test to the next.
class TestScriptHost : public QObject
{
    Q_OBJECT

private slots:
    void resultConversion_data();
    void resultConversion();
    void argumentConversion_data();
    void argumentConversion();
    void manyArguments();
    void syntaxErrorLeavesInterpreterUsable();
    void runtimeErrorKeepsEarlierGlobals();
    void chunkResultsAreDropped();
    void lastDefinitionWins();
    void failingCalls_data();
    void failingCalls();
    void standardLibraries_data();
    void standardLibraries();
    void registeredFunction();
    void builtinScript();
};

void TestScriptHost::resultConversion_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("integer") << "return 42" << QVariant(42.0);
    QTest::newRow("float") << "return 2.5" << QVariant(2.5);
    QTest::newRow("negative") << "return -7" << QVariant(-7.0);
    // Text that reads as a number comes back as a double, so '007' loses its zeros and arrives as
    // 7.0. A script can't return such digits as text.
    QTest::newRow("numeric string") << "return '2024'" << QVariant(2024.0);
    QTest::newRow("leading zeros") << "return '007'" << QVariant(7.0);
    QTest::newRow("text") << "return 'abc'" << QVariant(QStringLiteral("abc"));
    QTest::newRow("utf-8 text") << "return '采集关键词'" << QVariant(QStringLiteral("采集关键词"));
    // The doubled backslashes leave the escapes for Lua to interpret, here and in the nul row
    // below.
    QTest::newRow("crlf") << "return '\\r\\n'" << QVariant(QStringLiteral("\r\n"));
    QTest::newRow("empty text") << "return ''" << QVariant(QString(""));
    // The length is given because fromUtf8 would otherwise stop at the nul; all three characters
    // must survive the way back from Lua.
    QTest::newRow("embedded nul") << "return 'a\\0b'" << QVariant(QString::fromUtf8("a\0b", 3));
    QTest::newRow("two results") << "return 'first', 'second'" << QVariant(QStringLiteral("first"));
    QTest::newRow("number then text") << "return 1, 'x'" << QVariant(1.0);
    QTest::newRow("nil") << "return nil" << QVariant();
    QTest::newRow("no result") << "" << QVariant();
    // Booleans, tables and functions give the same invalid QVariant as nil, no result or a failed
    // call, so a caller can't tell these apart.
    QTest::newRow("true") << "return true" << QVariant();
    QTest::newRow("false") << "return false" << QVariant();
    QTest::newRow("table") << "return {1, 2}" << QVariant();
    QTest::newRow("function") << "return print" << QVariant();
}

void TestScriptHost::resultConversion()
{
    QFETCH(QString, body);
    QFETCH(QVariant, expected);

    Host h;
    // An empty body still makes a valid function, one that returns nothing.
    QVERIFY(h.host.runScript("function f() " + body + " end"));
    QVERIFY(h.stackUnchanged());

    const QVariant result = h.host.callScriptFunction("f", {});
    QVERIFY(h.stackUnchanged());
    QCOMPARE(result.isValid(), expected.isValid());
    // Types are compared separately because QVariant's own comparison may convert, and could then
    // accept the text "42" for the number 42.
    QCOMPARE(result.type(), expected.type());
    QCOMPARE(result, expected);
}

void TestScriptHost::argumentConversion_data()
{
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("seen");

    QTest::newRow("none") << QVariantList() << ";";
    QTest::newRow("int arrives as float") << QVariantList{3} << "float:3.0;";
    // Numbers reach Lua as floats but without their fraction: 2.5 becomes 3.0 and 2.4 becomes 2.0.
    QTest::newRow("double rounded") << QVariantList{2.5} << "float:3.0;";
    QTest::newRow("double rounded down") << QVariantList{2.4} << "float:2.0;";
    QTest::newRow("string") << QVariantList{QStringLiteral("abc")} << "string:abc;";
    QTest::newRow("utf-8 string") << QVariantList{QStringLiteral("关键词")} << "string:关键词;";
    QTest::newRow("numeric string stays string") << QVariantList{QStringLiteral("12")}
                                                 << "string:12;";
    QTest::newRow("byte array") << QVariantList{QByteArray("xyz")} << "string:xyz;";
    // Arguments are cut at the first nul, whereas results keep it.
    QTest::newRow("text ends at nul") << QVariantList{QString::fromUtf8("ab\0cd", 5)}
                                      << "string:ab;";
    // A bool or a list is passed as nil instead of being skipped, so "x" is still the fourth
    // argument.
    QTest::newRow("other types keep their place")
        << QVariantList{1, true, QVariantList{1}, QStringLiteral("x")}
        << "float:1.0,nil:nil,nil:nil,string:x;";
    QTest::newRow("order kept") << QVariantList{QStringLiteral("a"), 2, QStringLiteral("c")}
                                << "string:a,float:2.0,string:c;";
}

// describe() reports the Lua type and text of every argument it receives.
static const char describeScript[] =
    "function describe(...)\n"
    "  local parts = {}\n"
    "  for i = 1, select('#', ...) do\n"
    "    local v = select(i, ...)\n"
    "    parts[#parts + 1] = (math.type(v) or type(v)) .. ':' .. tostring(v)\n"
    "  end\n"
    "  return table.concat(parts, ',') .. ';'\n"
    "end\n";

void TestScriptHost::argumentConversion()
{
    QFETCH(QVariantList, args);
    QFETCH(QString, seen);

    Host h;
    QVERIFY(h.host.runScript(describeScript));
    const QVariant result = h.host.callScriptFunction("describe", args);
    QVERIFY(h.stackUnchanged());
    QCOMPARE(result.type(), QVariant::String);
    QCOMPARE(result.toString(), seen);
}

void TestScriptHost::manyArguments()
{
    // More arguments than Lua guarantees stack slots for without asking.
    Host h;
    QVERIFY(h.host.runScript("function count(...) return select('#', ...) end"));
    QVariantList args;
    QStringList expected;
    for (int i = 0; i < 300; ++i)
        args << i;
    // The count alone shows that no argument was lost; describe below also checks the value and
    // order of all 300, from float:0.0 to float:299.0.
    QCOMPARE(h.host.callScriptFunction("count", args), QVariant(300.0));
    QVERIFY(h.stackUnchanged());

    QVERIFY(h.host.runScript(describeScript));
    for (int i = 0; i < 300; ++i)
        expected << QStringLiteral("float:%1.0").arg(i);
    QCOMPARE(h.host.callScriptFunction("describe", args).toString(), expected.join(',') + ';');
    QVERIFY(h.stackUnchanged());
}

void TestScriptHost::syntaxErrorLeavesInterpreterUsable()
{
    Host h;
    QVERIFY(!h.host.runScript("function broken( return end"));
    QVERIFY(h.stackUnchanged());
    QVERIFY(!h.host.runScript("x = = 1"));
    QVERIFY(h.stackUnchanged());

    QVERIFY(h.host.runScript("function ok() return 'fine' end"));
    QVERIFY(h.stackUnchanged());
    QCOMPARE(h.host.callScriptFunction("ok", {}), QVariant(QStringLiteral("fine")));
    QVERIFY(h.stackUnchanged());
}

void TestScriptHost::runtimeErrorKeepsEarlierGlobals()
{
    Host h;
    // The whole chunk compiles, then runs statement by statement with no rollback. What was
    // assigned before error() stays, while the statement defining after is never reached.
    QVERIFY(!h.host.runScript("early = 'kept'\n"
                              "function before() return early end\n"
                              "error('boom')\n"
                              "function after() return 'never' end\n"));
    QVERIFY(h.stackUnchanged());
    QCOMPARE(h.host.callScriptFunction("before", {}), QVariant(QStringLiteral("kept")));
    QVERIFY(!h.host.callScriptFunction("after", {}).isValid());
    QVERIFY(h.stackUnchanged());

    // An error raised with a non-string value is dropped the same way.
    QVERIFY(!h.host.runScript("error({})"));
    QVERIFY(h.stackUnchanged());
    QVERIFY(h.host.runScript("later = 1"));
    QVERIFY(h.stackUnchanged());
}

void TestScriptHost::chunkResultsAreDropped()
{
    Host h;
    // All five results, the nil in the middle included, must be gone from the stack afterwards.
    QVERIFY(h.host.runScript("return 1, 'two', {}, nil, 5"));
    QVERIFY(h.stackUnchanged());
    QVERIFY(h.host.runScript("return"));
    QVERIFY(h.stackUnchanged());
    QVERIFY(h.host.runScript(""));
    QVERIFY(h.stackUnchanged());
}

void TestScriptHost::lastDefinitionWins()
{
    Host h;
    QVERIFY(h.host.runScript("function hhf() return 'old' end"));
    QVERIFY(h.host.runScript("function hhf() return '\\r\\n' end"));
    QCOMPARE(h.host.callScriptFunction("hhf", {}), QVariant(QStringLiteral("\r\n")));
    QVERIFY(h.stackUnchanged());
}

void TestScriptHost::failingCalls_data()
{
    QTest::addColumn<QString>("setup");

    QTest::newRow("missing") << "";
    QTest::newRow("number") << "f = 5";
    QTest::newRow("table") << "f = {}";
    QTest::newRow("raises") << "function f() error('boom') end";
    QTest::newRow("raises table") << "function f() error({}) end";
    // Here the mere lookup of the absent f raises an error, before any call is made. The lookup
    // therefore has to run protected too, since an unprotected Lua error ends the process.
    QTest::newRow("strict globals")
        << "setmetatable(_G, {__index = function(_, k) error('undeclared ' .. k, 2) end})";
}

void TestScriptHost::failingCalls()
{
    QFETCH(QString, setup);

    Host h;
    QVERIFY(h.host.runScript(setup));
    // The two arguments must not stay on the stack when the call fails.
    QVERIFY(!h.host.callScriptFunction("f", {QStringLiteral("a"), 1}).isValid());
    QVERIFY(h.stackUnchanged());

    // Still usable afterwards.
    QVERIFY(h.host.runScript("function g() return 'alive' end"));
    QCOMPARE(h.host.callScriptFunction("g", {}), QVariant(QStringLiteral("alive")));
    QVERIFY(h.stackUnchanged());
}

void TestScriptHost::standardLibraries_data()
{
    QTest::addColumn<QString>("library");
    for (const char *name : {"_G", "package", "coroutine", "table", "io", "os", "string",
                             "math", "utf8", "debug"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestScriptHost::standardLibraries()
{
    QFETCH(QString, library);

    Host h;
    QVERIFY(h.host.runScript("function kind() return type(" + library + ") end"));
    QCOMPARE(h.host.callScriptFunction("kind", {}), QVariant(QStringLiteral("table")));
    // Opened under their names, as require knows them.
    QVERIFY(h.host.runScript("function loaded() return package.loaded['" + library + "'] == "
                             + library + " and 'yes' or 'no' end"));
    // The script answers with text because a boolean result would come back invalid.
    QCOMPARE(h.host.callScriptFunction("loaded", {}), QVariant(QStringLiteral("yes")));
    QVERIFY(h.stackUnchanged());
}

// A Lua C function is a plain function pointer without room for a capture, so note() leaves its
// value in a static. It outlives a Host and is cleared before use.
static QString lastNote;

// Like the program's cppAlert: takes the value on top of the stack.
static int note(lua_State *L)
{
    lastNote = QString::fromUtf8(lua_tostring(L, -1));
    return 0;
}

static int twice(lua_State *L)
{
    // luaL_checknumber doesn't return when the argument is no number; it raises a Lua error, so
    // this function may only run inside a protected call.
    lua_pushnumber(L, 2 * luaL_checknumber(L, 1));
    return 1;
}

void TestScriptHost::registeredFunction()
{
    Host h;
    h.host.registerFunction("note", note);
    h.host.registerFunction("twice", twice);
    QVERIFY(h.stackUnchanged());

    lastNote.clear();
    QVERIFY(h.host.runScript("note('a', 'b')"));
    // The last argument is on top of the stack, so note('a', 'b') records "b".
    QCOMPARE(lastNote, QStringLiteral("b"));
    QVERIFY(h.host.runScript("function useTwice(x) return twice(x) end"));
    QCOMPARE(h.host.callScriptFunction("useTwice", {21}), QVariant(42.0));
    // A host function raising a Lua error is caught like a script error.
    QVERIFY(!h.host.runScript("twice('not a number')"));
    QVERIFY(h.stackUnchanged());
}

void TestScriptHost::builtinScript()
{
    Host h;
    // A fresh host doesn't know pinjie; it exists only once the built-in script has been run.
    QVERIFY(!h.host.callScriptFunction("pinjie", {"a", "b"}).isValid());
    QVERIFY(h.host.runScript(ScriptHost::builtinScript()));
    QVERIFY(h.stackUnchanged());

    const QVariant path = h.host.callScriptFunction(
        "pinjie", {QStringLiteral("/home/user/lexifold/"), QStringLiteral("导出.txt")});
    QCOMPARE(path, QVariant(QStringLiteral("/home/user/lexifold/导出.txt")));
    const QVariant separator = h.host.callScriptFunction("hhf", {});
    QCOMPARE(separator.toByteArray(), QByteArray("\n"));
    QVERIFY(h.stackUnchanged());
}

QTEST_GUILESS_MAIN(TestScriptHost)
#include "tst_scripthost.moc"
