#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <mutex>

class QWidget;
class NetworkTextBrowser;
class ScriptHost;
struct lua_State;

// The process-wide hub: the signals by which background work reaches the
// window, a few shared values, and small services that delegate to the
// libraries that implement them.
class ZKG : public QObject
{
    Q_OBJECT

public:
    static ZKG *instance();

    QWidget *mainWindow = nullptr;
    NetworkTextBrowser *noticePanel = nullptr;
    NetworkTextBrowser *adPanel = nullptr;
    QMap<QByteArray, QByteArray> texts;
    int productNumber = 1;
    lua_State *luaState = nullptr;
    int progress = 0;
    // Only ever tried, never waited for: it thins out record-pane lines.
    std::mutex jiluLock;

    static void log(const QVariant &a = QVariant(), const QVariant &b = QVariant(),
                    const QVariant &c = QVariant(), const QVariant &d = QVariant(),
                    const QVariant &e = QVariant());
    static QString formatTime(const QString &format, qint64 t = 0);
    static QByteArray encodeText(const QByteArray &input, bool compress);

    static void delay(int milliseconds);
    static QString unescapeUnicode(const QString &text);
    static QString appDir();

    bool runScript(const QString &code);
    QVariant callScriptFunction(const QString &name, const QVariantList &args);

    static void toast(const QString &text, QWidget *parent = nullptr, int duration = 4000,
                      const QString &fontSize = QStringLiteral("36px"),
                      const QString &textColor = QStringLiteral("#fff"),
                      const QString &background = QStringLiteral("#333"));

    QVariant readSetting(const QString &key) const;
    bool writeSetting(const QString &key, const QVariant &value) const;
    // Many values with one rewrite of the store.
    bool writeSettings(const QList<QPair<QString, QVariant>> &values) const;
    // Where the settings live, for messages about them.
    QString settingsPath() const;
    // Every key the settings hold, hand-typed ones as they were typed.
    QStringList storedSettingKeys() const;

    // The caption btn_go carries while a run is on.
    QString stopCaption() const;

signals:
    void s_notice(QString msg);
    void s_log(QString msg);
    void s_jilu(QString msg);
    void s_luaExecute(QString code);
    void s_css(QString code);

private:
    ZKG();
    void createInterpreter();

    ScriptHost *scriptHost = nullptr; // lives as long as the process

};
