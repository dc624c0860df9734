#pragma once

#include "historyrun.h"

#include <QString>

// The start-up question about a run whose program died:
// "上次采集（{开始时间}，{N} 个关键词）没有正常结束。继续采集？"
QString resumeQuestion(const HistoryRunSummary &run);
