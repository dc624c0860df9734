/*
 * Words the resume question from a run's summary, giving its start in local time to the minute.
 */
#include "resumeprompt.h"

#include <QDateTime>

QString resumeQuestion(const HistoryRunSummary &run)
{
    const QString started = QDateTime::fromMSecsSinceEpoch(run.startedMs)
                                .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return QStringLiteral("上次采集（%1，%2 个关键词）没有正常结束。继续采集？")
        .arg(started)
        .arg(run.words);
}
