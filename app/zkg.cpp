/*
 * Creates the hub on first use, together with its Lua interpreter, and passes its small services
 * on to the modules that implement them. The constructor fills in the run caption, connects the
 * script and style signals to their handlers and then runs the built-in script, whose functions
 * the exports call by name. Settings calls pass the current productNumber, so a change to it
 * applies from the next call.
 */
#include "zkg.h"

#include "scripthost.h"
#include "settingsstore.h"
#include "textutil.h"
#include "toast.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

extern "C" {
#include <lua.h>
}

#include <zlib.h>

namespace {

// The run caption is kept out of the plain strings of the binary.
QByteArray unscramble(const unsigned char *bytes, int size)
{
    QByteArray out;
    out.reserve(size);
    for (int i = 0; i < size; ++i)
        out.append(char(bytes[i] ^ 0x5A ^ ((i * 7) & 0xff)));
    return out;
}

const unsigned char kStopCaption[] = {0xbf, 0xdc, 0xc8, 0xa9, 0xeb, 0xdb};

const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

QByteArray zlibCompress(const QByteArray &input)
{
    // Goes in as the worst-case room and comes back from compress() as the length written, to
    // which the array is then cut.
    uLongf size = compressBound(uLong(input.size()));
    QByteArray out(int(size), Qt::Uninitialized);
    if (compress(reinterpret_cast<Bytef *>(out.data()), &size,
                 reinterpret_cast<const Bytef *>(input.constData()), uLong(input.size())) != Z_OK)
        return QByteArray();
    out.resize(int(size));
    return out;
}

int cppAlert(lua_State *state)
{
    // The top of the stack is the last argument; a value that is neither string nor number gives
    // null and shows as empty text.
    const char *text = lua_tolstring(state, -1, nullptr);
    ZKG::toast(QString::fromUtf8(text ? text : ""));
    return 0;
}

int cppClose(lua_State *)
{
    if (QWidget *window = ZKG::instance()->mainWindow)
        window->close();
    return 0;
}

// Every module reaches the hub while statics are set up, so it and its
// interpreter exist before main() runs.
ZKG *const earlyHub = ZKG::instance();

} // namespace

ZKG *ZKG::instance()
{
    // Set only once the constructor has returned: anything the constructor runs must not call
    // instance(), or a second hub would be built.
    static ZKG *hub = nullptr;
    if (!hub)
        hub = new ZKG;
    return hub;
}

ZKG::ZKG()
    : QObject(nullptr)
{
    texts.insert("tz", unscramble(kStopCaption, int(sizeof kStopCaption)));
    connect(this, &ZKG::s_luaExecute, this, &ZKG::runScript);
    connect(this, &ZKG::s_css, this, [this](QString code) {
        if (mainWindow)
            mainWindow->setStyleSheet(mainWindow->styleSheet() + code);
    });
    createInterpreter();
}

void ZKG::createInterpreter()
{
    // One attempt per process, even a failed one; luaState then stays null and script calls return
    // false or an empty QVariant.
    static bool attempted = false;
    if (attempted)
        return;
    attempted = true;
    scriptHost = new ScriptHost;
    luaState = scriptHost->state();
    if (!luaState)
        return;
    scriptHost->registerFunction("cppAlert", cppAlert);
    scriptHost->registerFunction("cppClose", cppClose);
    // The exports need a path builder and a line separator even when no
    // outside script has been loaded.
    scriptHost->runScript(ScriptHost::builtinScript());
}

void ZKG::log(const QVariant &a, const QVariant &b, const QVariant &c, const QVariant &d,
              const QVariant &e)
{
    // An omitted argument is an invalid QVariant, whose text is empty.
    emit instance()->s_log(a.toString() + b.toString() + c.toString() + d.toString()
                           + e.toString());
}

// Zero or less means now. Values up to 10,000,000,000 are read as seconds and larger ones as
// milliseconds, so 1700000000 and 1700000000000 give the same moment.
QString ZKG::formatTime(const QString &format, qint64 t)
{
    QDateTime when;
    if (t <= 0)
        when = QDateTime::currentDateTime();
    else if (t <= 10000000000LL)
        when = QDateTime::fromSecsSinceEpoch(t);
    else
        when = QDateTime::fromMSecsSinceEpoch(t);
    return when.toString(format);
}

QByteArray ZKG::encodeText(const QByteArray &input, bool compress)
{
    const QByteArray hex = (compress ? zlibCompress(input) : input).toHex();
    QByteArray result;
    // Ten hex digits are five input bytes. The last piece may be shorter and gives fewer
    // characters: the single byte 0x41 is 65, or 1 * 62 + 3, and becomes "13".
    for (int start = 0; start < hex.size(); start += 10) {
        QByteArray piece = hex.mid(start, 10);
        // A leading zero would be lost in the number; the marker keeps every
        // full piece at exactly seven characters.
        if (piece.startsWith('0'))
            piece.prepend('1');
        quint64 n = piece.toULongLong(nullptr, 16);
        QByteArray digits;
        // n starts above 0, because a piece of zeros has received the marker; byte 0x05 becomes
        // hex 105, which is 261, and gives "4d".
        while (n > 0) {
            digits.prepend(kAlphabet[n % 62]);
            n /= 62;
        }
        result += digits;
    }
    return result;
}

void ZKG::delay(int milliseconds)
{
    // Timers and queued calls go on meanwhile; clicks and keys wait, so that
    // no handler of the window runs inside whoever is waiting here.
    QEventLoop loop;
    // A negative wait counts as 0. The timer can fire only once the loop runs, so its quit() is
    // not lost.
    QTimer::singleShot(qMax(0, milliseconds), &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

QString ZKG::unescapeUnicode(const QString &text)
{
    // The leading :: picks the free function; without it this member would call itself for ever.
    // The settings methods below need it for the same reason.
    return ::unescapeUnicode(text);
}

QString ZKG::appDir()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/');
}

bool ZKG::runScript(const QString &code)
{
    // Both are tested, as scriptHost stays set even when it gave no interpreter state.
    return scriptHost && luaState ? scriptHost->runScript(code) : false;
}

QVariant ZKG::callScriptFunction(const QString &name, const QVariantList &args)
{
    return scriptHost && luaState ? scriptHost->callScriptFunction(name, args) : QVariant();
}

void ZKG::toast(const QString &text, QWidget *parent, int duration, const QString &fontSize,
                const QString &textColor, const QString &background)
{
    showToast(text, parent, duration, fontSize, textColor, background);
}

QVariant ZKG::readSetting(const QString &key) const
{
    return ::readSetting(productNumber, key);
}

bool ZKG::writeSetting(const QString &key, const QVariant &value) const
{
    return ::writeSetting(productNumber, key, value);
}

bool ZKG::writeSettings(const QList<QPair<QString, QVariant>> &values) const
{
    return ::writeSettings(productNumber, values);
}

QString ZKG::settingsPath() const
{
    return settingsFilePath(productNumber);
}

QStringList ZKG::storedSettingKeys() const
{
    return ::storedSettingKeys(productNumber);
}

QString ZKG::stopCaption() const
{
    // The window compares its start button's text with this caption to tell whether a run is on,
    // so the entry must not change during a run.
    const QByteArray raw = texts.value("tz");
    const int nul = raw.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? raw : raw.left(nul));
}
