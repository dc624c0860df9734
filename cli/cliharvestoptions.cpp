/*
 * Works out the harvest options of one command-line run and describes them in a line of text.
 * harvestOptionsFor() starts from the saved options and lets each given argument replace its own
 * part, so what is not named keeps its saved value. List files are read whole through
 * readListFile() and validated before their lines are taken over. The first problem ends the work
 * with a message that names the argument and the file.
 */
#include "cliharvestoptions.h"

#include "boundedtext.h"
#include "exclusion.h"
#include "expansion.h"
#include "proxylist.h"

#include <QFile>
#include <QFileInfo>

namespace {

ListFile listError(const QString &error)
{
    ListFile result;
    result.error = error;
    return result;
}


// `argument: "path": reason`
QString fileError(const QString &argument, const QString &path, const QString &reason)
{
    return QStringLiteral("%1: \"%2\": %3").arg(argument, path, reason);
}

} // namespace

ListFile readListFile(const QString &path, qint64 maxBytes)
{
    // Asked first, so that a folder gets a message of its own instead of the system's error for
    // opening it.
    if (QFileInfo(path).isDir())
        return listError(QStringLiteral("is a folder"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return listError(QStringLiteral("cannot open: %1").arg(file.errorString()));
    QByteArray text;
    QString error;
    // The size limit applies before decoding, so an oversized file is refused without being turned
    // into text.
    if (!readAtMost(file, maxBytes, &text, &error))
        return listError(error);
    QString decoded;
    if (!decodeUtf8Text(text, &decoded))
        return listError(QStringLiteral("not UTF-8 text"));

    ListFile result;
    // A file of blank lines is a success with no lines; whether that is acceptable is for the
    // caller to decide.
    result.ok = true;
    result.lines = splitNonBlankLines(decoded);
    return result;
}

HarvestOptionsChoice harvestOptionsFor(const CliOptions &cli, const tHarvestOptions &saved)
{
    HarvestOptionsChoice choice;
    tHarvestOptions &options = choice.options;
    // A reference into `choice`, so the changes below end up in the result. After a failure the
    // options may be partly replaced, so a caller has to look at `ok` before using them.
    options = saved;
    const auto fail = [&choice](const QString &error) {
        choice.ok = false;
        choice.error = error;
        return choice;
    };

    // Naming a pattern file also turns the modifiers on, even if they were saved as off.
    if (!cli.modifierFile.isEmpty()) {
        const QString argument = QStringLiteral("--modifier-file");
        const ListFile file = readListFile(cli.modifierFile);
        if (!file.ok)
            return fail(fileError(argument, cli.modifierFile, file.error));
        // An empty pattern list asks nothing extra: surely a wrong file.
        if (file.lines.isEmpty())
            return fail(fileError(argument, cli.modifierFile,
                                  QStringLiteral("no pattern (blank lines are ignored)")));
        const QString invalid = validateModifierPatterns(file.lines);
        if (!invalid.isEmpty())
            return fail(fileError(argument, cli.modifierFile, invalid));
        options.modifierPatterns = file.lines;
        options.modifiersOn = true;
    }
    // Comes after the file, so an explicit switch wins: a pattern file together with Off loads the
    // patterns but leaves them unused.
    if (cli.modifiers != CliOptions::Switch::Saved)
        options.modifiersOn = cli.modifiers == CliOptions::Switch::On;

    if (!cli.excludeFile.isEmpty()) {
        const QString argument = QStringLiteral("--exclude-file");
        const ListFile file = readListFile(cli.excludeFile);
        if (!file.ok)
            return fail(fileError(argument, cli.excludeFile, file.error));
        const QString invalid = validateExcludedWords(file.lines);
        if (!invalid.isEmpty())
            return fail(fileError(argument, cli.excludeFile, invalid));
        // Empty is allowed: it drops the saved words for this run.
        options.excludedWords = file.lines;
    }

    // A negative length means that none was given; 0 is passed on like any other value.
    if (cli.maxLength >= 0)
        options.maxSuggestionLength = cli.maxLength;
    if (cli.latinSpaces != CliOptions::Switch::Saved)
        options.keepLatinSpaces = cli.latinSpaces == CliOptions::Switch::On;

    // A proxy file replaces the saved list and turns the pool on, but not before its lines have
    // passed validation.
    if (!cli.proxyFile.isEmpty()) {
        const QString argument = QStringLiteral("--proxy-file");
        const ListFile file = readListFile(cli.proxyFile);
        if (!file.ok)
            return fail(fileError(argument, cli.proxyFile, file.error));
        const QString invalid = validateProxyList(file.lines);
        if (!invalid.isEmpty())
            return fail(fileError(argument, cli.proxyFile, invalid));
        options.proxyPoolOn = true;
        options.proxyList = file.lines;
    }
    // Comes after the proxy file, so if both are set the single proxy wins and the pool is off. A
    // negative mode means that none was chosen.
    if (cli.proxyMode >= 0) {
        // A single proxy named for this run replaces a saved list.
        options.proxyPoolOn = false;
        options.proxyMode = cli.proxyMode;
        // In the other modes the saved URL is left in the options as it was.
        if (cli.proxyMode == kProxyUrl)
            options.proxyUrl = cli.proxyUrl;
    }
    if (!cli.market.isEmpty())
        options.market = cli.market;
    // Checked at the very end, on the options this run would really use: a proxy chosen on the
    // command line has by then taken the place of the saved choice.
    const QString proxyProblem = proxyRefusal(options);
    if (!proxyProblem.isEmpty())
        return fail(QStringLiteral("the saved proxy cannot be used (%1); no request was made. "
                                   "Correct it in the window's options, or choose --proxy for "
                                   "this run")
                        .arg(proxyProblem));
    choice.ok = true;
    return choice;
}

QString harvestOptionsSummary(const tHarvestOptions &options)
{
    // The number of patterns is given only when they are on, so saved but unused patterns do not
    // look active.
    const QString modifiers =
        options.modifiersOn
            ? QStringLiteral("modifiers on (%1 patterns)").arg(options.modifierPatterns.size())
            : QStringLiteral("modifiers off");
    const QString excluded = options.excludedWords.isEmpty()
                                 ? QStringLiteral("no exclusion words")
                                 : QStringLiteral("%1 exclusion words")
                                       .arg(options.excludedWords.size());
    QString proxy = QStringLiteral("proxy none");
    // The pool is looked at before the single proxy, because a saved mode can still be set beside
    // it. The count is of parsed members, not of lines in the list, and a rate of 0 or below reads
    // as unlimited. Five sticky proxies at rate 2 give "5 proxies in turn (sticky), at most 2
    // requests a second to a source through each".
    if (options.proxyPoolOn)
        proxy = QStringLiteral("%1 proxies in turn%2, at most %3 requests a second to a source "
                               "through each")
                    .arg(parseProxyList(options.proxyList).members.size())
                    .arg(options.proxySticky ? QStringLiteral(" (sticky)") : QString())
                    .arg(options.proxyRate > 0 ? QString::number(options.proxyRate)
                                               : QStringLiteral("unlimited"));
    else if (options.proxyMode == kProxyEnvironment)
        proxy = QStringLiteral("proxy from the environment");
    else if (options.proxyMode == kProxyUrl)
        proxy = QStringLiteral("proxy ") + options.proxyUrl.trimmed();
    const QString text = QStringLiteral("words up to %1 characters, Latin spaces %2")
                             .arg(options.maxSuggestionLength)
                             .arg(options.keepLatinSpaces ? QStringLiteral("kept")
                                                          : QStringLiteral("removed"));
    // Carries its own leading comma, so that without a market the line ends after the proxy.
    const QString market = options.market.isEmpty()
                               ? QString()
                               : QStringLiteral(", market ") + options.market;
    return modifiers + QStringLiteral(", ") + excluded + QStringLiteral(", ") + text
           + QStringLiteral(", ") + proxy + market;
}
