#include "sourcepanel.h"

#include <QCheckBox>
#include <QDebug>
#include <QGridLayout>
#include <QWidget>

bool storedChoice(const QVariant &stored, bool fallback)
{
    const QString text = stored.toString();
    if (text.isEmpty())
        return fallback;
    return text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0
           && text != QLatin1String("0");
}

void buildSourcePanel(QList<tEngine> &engines, QWidget *panel,
                      const std::function<QByteArray(const QByteArray &)> &encodeName,
                      const std::function<QVariant(const QString &)> &readSetting)
{
    // The form gives the panel its grid; a bare panel still gets one so
    // that the boxes are laid out rather than stacked at the origin.
    QLayout *layout = panel->layout();
    if (!layout)
        layout = new QGridLayout(panel);

    for (tEngine &engine : engines) {
        auto *box = new QCheckBox(engine.name);
        const QString objectName = QString::fromUtf8(encodeName(engine.name.toUtf8()));
        qDebug() << engine.name << "setObjectName" << objectName;
        box->setObjectName(objectName);
        box->setParent(panel);
        layout->addWidget(box);
        box->setChecked(true);
        if (readSetting)
            box->setChecked(storedChoice(readSetting(objectName), true));
        engine.checkBox = box;
    }
}
