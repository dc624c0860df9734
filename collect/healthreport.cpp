#include "healthreport.h"

QString backoffEventLine(const BackoffEvent &event, const QString &sourceName)
{
    switch (event.kind) {
    case BackoffEvent::Paused:
        // The reason already names the length of the pause.
        return QStringLiteral("%1 暂停：%2").arg(sourceName, event.reason);
    case BackoffEvent::Resumed:
        return QStringLiteral("%1 %2，共暂停 %3 秒")
            .arg(sourceName, event.reason, secondsRoundedUp(event.durationMs));
    case BackoffEvent::Probe:
        break;
    }
    return QString();
}

QStringList runHealthLines(const SourceHealth &health, const QStringList &sourceNames,
                           const QSet<int> &pausedThisRun, const QVector<int> &notAsked)
{
    QStringList lines;
    for (int i = 0; i < sourceNames.size(); ++i) {
        SourceFigures figures = health.snapshot(i).run;
        // Replies without items are only news when a source gave nothing
        // but those: then its patterns no longer fit.
        if (figures.withSuggestions > 0)
            figures.byOutcome[size_t(FetchOutcome::NoMatch)] = 0;
        const QString failures = failureSummaryText(figures);
        const bool paused = pausedThisRun.contains(i);
        const int skipped = notAsked.value(i, 0);
        if (failures.isEmpty() && !paused && skipped <= 0)
            continue;
        QString line = sourceNames.at(i) + QStringLiteral("：");
        line += failures.isEmpty() ? QStringLiteral("无失败") : failures;
        if (paused)
            line += QStringLiteral("，本次采集中曾暂停");
        // What a later run would still have to ask this source.
        if (skipped > 0)
            line += QStringLiteral("，%1 个词没有问它").arg(skipped);
        lines.append(line);
    }
    return lines;
}

QString tooLongLine(int count, int maxLength)
{
    if (count <= 0)
        return QString();
    return QStringLiteral("%1 个建议超过 %2 个字，未收录").arg(count).arg(maxLength);
}
