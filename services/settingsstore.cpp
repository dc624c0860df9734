#include "settingsstore.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QSettings>

namespace {

QString applicationName(int productNumber)
{
    return QStringLiteral("S") + QString::number(productNumber);
}

} // namespace

QVariant readSetting(int productNumber, const QString &key)
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                    QStringLiteral("Vellmark"), applicationName(productNumber));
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
        const QVariant &value = entry.second;
        if (value.canConvert<QString>())
            store.setValue(entry.first, value.toString());
        else if (value.canConvert<QByteArray>())
            store.setValue(entry.first, value.toByteArray());
        else
            store.setValue(entry.first,
                           QJsonDocument::fromVariant(value).toJson(QJsonDocument::Indented));
    }
    store.sync();
    return store.status() == QSettings::NoError;
}

QString settingsFilePath(int productNumber)
{
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                          QStringLiteral("Vellmark"), applicationName(productNumber));
    return store.fileName();
}
