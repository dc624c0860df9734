/*
 * Reads and writes settings while reconciling two spellings of a non-ASCII key. handTypedForm()
 * gives the spelling that reads and writes look for beside the plain key, and asTyped() turns it
 * back when keys are listed. The functions share no state: the store is opened anew for each
 * operation.
 */
#include "settingsstore.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QSet>
#include <QSettings>
#include <QTextCodec>

namespace {

QString applicationName(int productNumber)
{
    return QStringLiteral("S") + QString::number(productNumber);
}

// The key as Qt's INI reader sees it when the user typed it in UTF-8: every
// byte one Latin-1 letter. Empty for a pure ASCII key, which has one form.
QString handTypedForm(const QString &key)
{
    for (const QChar c : key) {
        // One such letter is enough to convert the whole key: "é" becomes the bytes C3 A9 and so
        // the two letters "Ã©".
        if (c.unicode() > 0x7f)
            return QString::fromLatin1(key.toUtf8());
    }
    return QString();
}

// The reverse of handTypedForm: the key as typed when it is one, else as is.
QString asTyped(const QString &key)
{
    bool high = false;
    for (const QChar c : key) {
        // A letter above 0xff cannot stand for a single byte, so this key is already in its proper
        // form.
        if (c.unicode() > 0xff)
            return key;
        high = high || c.unicode() > 0x7f;
    }
    if (!high)
        return key;
    // The state counts malformed and cut-off sequences, which tells real UTF-8 from ordinary
    // Latin-1. "Ã©" decodes to "é", while a lone "é" is the byte E9, an unfinished sequence, and
    // comes back unchanged.
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    const QByteArray bytes = key.toLatin1();
    const QString decoded =
        QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0 ? decoded : key;
}

} // namespace

QVariant readSetting(int productNumber, const QString &key)
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                    QStringLiteral("Vellmark"), applicationName(productNumber));
    const QString typed = handTypedForm(key);
    if (!typed.isEmpty() && store.contains(typed))
        return store.value(typed);
    return store.value(key);
}

bool writeSetting(int productNumber, const QString &key, const QVariant &value)
{
    return writeSettings(productNumber, {{key, value}});
}

bool writeSettings(int productNumber, const QList<QPair<QString, QVariant>> &values)
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                    QStringLiteral("Vellmark"), applicationName(productNumber));
    for (const auto &entry : values) {
        const QString typed = handTypedForm(entry.first);
        // For an ASCII key the typed form is empty and there is no second entry to drop.
        if (!typed.isEmpty())
            store.remove(typed);
        const QVariant &value = entry.second;
        // The test goes by the value's type. The number 5 is stored as the text "5"; a map
        // converts to neither text nor bytes and ends up as JSON.
        if (value.canConvert<QString>())
            store.setValue(entry.first, value.toString());
        else if (value.canConvert<QByteArray>())
            store.setValue(entry.first, value.toByteArray());
        else
            store.setValue(entry.first,
                           QJsonDocument::fromVariant(value).toJson(QJsonDocument::Indented));
    }
    // setValue() may only hold the change in memory; sync() writes it out now, so that the status
    // below covers the write.
    store.sync();
    return store.status() == QSettings::NoError;
}

QStringList storedSettingKeys(int productNumber)
{
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                          QStringLiteral("Vellmark"), applicationName(productNumber));
    QStringList keys;
    QSet<QString> seen;
    for (const QString &key : store.allKeys()) {
        // A key present in both spellings gives the same text twice here; the set keeps the first
        // and its place in the list.
        const QString typed = asTyped(key);
        if (!seen.contains(typed)) {
            seen.insert(typed);
            keys.append(typed);
        }
    }
    return keys;
}

QString settingsFilePath(int productNumber)
{
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                          QStringLiteral("Vellmark"), applicationName(productNumber));
    return store.fileName();
}
