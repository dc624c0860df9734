#pragma once

#include "exportresult.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <vector>

class KeywordStore;

// The formats a results view exports to.
enum class ViewFormat { Text, Csv, JsonLines, Workbook };

// The format a path asks for by its extension, in any case: .csv, .jsonl
// (or .json), .xlsx; text for anything else.
ViewFormat viewFormatOf(const QString &path);

// What a results view shows: words by their numbers in the store, in the
// view's order, all of the run runId. With isNew set the exports carry the
// new-word column as the view does.
struct ViewRows
{
    std::vector<std::uint32_t> ids;
    std::uint64_t runId = 0;
    std::function<bool(QStringView word)> isNew;
};

// The workbook's header, in its order.
QStringList viewWorkbookHeader(bool withNew);

// Writes the rows to `path`, in their order:
// - text: each word and a line feed;
// - CSV and JSON Lines: the rows of the store's exports (word, layer,
//   parent, root, sources, best_position, replies, score), plus "new"
//   with isNew;
// - workbook: one word per row under a frozen header with filters:
//   关键词, 原词, 上级, 层, 来源数, 最高排名, 得分, [新词,] 来源, 回复数.
// The store is read a slice at a time under its lock, so a run keeps
// going. Not ok, and the old file kept, when the store has started another
// run meanwhile (the numbers then name other words).
ExportResult exportView(const QString &path, ViewFormat format, const KeywordStore &store,
                        const ViewRows &rows);
