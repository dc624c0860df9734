/*
 * Joins three labels and their numbers into one rich-text string; the closing tag is built once
 * and shared by later calls.
 */
#include "statusline.h"

QString statusText(int active, int wordCount, int layer)
{
    static const QString close = QStringLiteral("</font>");
    return QStringLiteral("  运行线程：<font color='#F00'>") + QString::number(active) + close
           + QStringLiteral("  关键词数：<font color='#F00'>") + QString::number(wordCount) + close
           + QStringLiteral("  采集深度：<font color='#F00'>") + QString::number(layer) + close;
}
