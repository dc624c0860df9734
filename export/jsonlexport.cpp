/*
 * Turns stored words into JSON Lines, building each object by hand as bytes so that the keys keep
 * a fixed order. writeStoredWordRows walks the store and calls the encoder from jsonRowEncoder for
 * each row; the encoder passes every text field through jsonString, which reports dropped
 * characters through the shared changed flag.
 */
#include "jsonlexport.h"

#include "csvexport.h"
#include "filecommit.h"
#include "keywordstore.h"

#include <QIODevice>

using namespace exportio;

namespace {

void appendEscape(QString &out, ushort code)
{
    out += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
}

} // namespace

QByteArray jsonString(const QString &text, bool *changed)
{
    // Has to run before toUtf8, which cannot encode a lone surrogate.
    const QString kept = withoutLoneSurrogates(text, changed);
    QString escaped;
    escaped.reserve(kept.size() + 2);
    escaped += QLatin1Char('"');
    for (const QChar c : kept) {
        const ushort code = c.unicode();
        switch (code) {
        case '"': escaped += QStringLiteral("\\\""); break;
        case '\\': escaped += QStringLiteral("\\\\"); break;
        case '\b': escaped += QStringLiteral("\\b"); break;
        case '\f': escaped += QStringLiteral("\\f"); break;
        case '\n': escaped += QStringLiteral("\\n"); break;
        case '\r': escaped += QStringLiteral("\\r"); break;
        case '\t': escaped += QStringLiteral("\\t"); break;
        default:
            // The halves of a surrogate pair come through here one at a time, unescaped; toUtf8
            // joins them into one character.
            if (code < 0x20 || code == 0x2028 || code == 0x2029)
                appendEscape(escaped, code);
            else
                escaped += c;
        }
    }
    escaped += QLatin1Char('"');
    return escaped.toUtf8();
}

WordRowEncoder jsonRowEncoder(bool withNew)
{
    // The four jsonString calls share one flag and only ever set it, so a row with several altered
    // fields still reports a single change.
    return [withNew](const StoredWordRow &row, bool *changed) {
        QByteArray line = "{\"word\":";
        line += jsonString(row.word, changed);
        line += ",\"layer\":";
        line += QByteArray::number(row.layer);
        line += ",\"parent\":";
        line += jsonString(row.parent, changed);
        line += ",\"root\":";
        line += jsonString(row.root, changed);
        line += ",\"sources\":";
        line += jsonString(row.sources, changed);
        line += ",\"best_position\":";
        line += row.bestPosition > 0 ? QByteArray::number(row.bestPosition) : QByteArray("null");
        line += ",\"replies\":";
        line += QByteArray::number(row.replies);
        line += ",\"score\":";
        line += exportScoreText(row.score).toLatin1();
        // With withNew set, a row still at -1 is written as false.
        if (withNew)
            line += row.isNew == 1 ? ",\"new\":true" : ",\"new\":false";
        line += "}\n";
        return line;
    };
}

ExportResult writeJsonLines(QIODevice &out, const KeywordStore &store)
{
    return writeStoredWordRows(out, store, QByteArray(), jsonRowEncoder(false));
}

ExportResult exportJsonLinesToFile(const QString &path, const KeywordStore &store)
{
    // Binary keeps each "\n" a bare line feed on Windows too.
    return replaceFileWith(path, FileKind::Binary,
                           [&store](QIODevice &file) { return writeJsonLines(file, store); });
}
