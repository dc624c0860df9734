/*
 * Drives OptionsDialog the way a user does: each case builds it from a tHarvestOptions, finds its
 * widgets by object name, edits and clicks, then compares options() and the dialog result with
 * what is expected. The helpers in the unnamed namespace do the lookup, the filling of fields and
 * the listing of visible error labels. Cases that look at visibility, focus or layout show the
 * dialog and wait until it is exposed first, while the others read the fields of a dialog that was
 * never shown. No state is shared between cases, since every one makes its own dialog.
 */
#include "optionsdialog.h"

#include "exclusion.h"
#include "expansion.h"

#include <QtTest>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

namespace {

// visibleErrors looks at these names only, so an error label missing from this list would go
// unnoticed by the checks that expect one error or none. A name with no matching QLabel ends the
// program through child().
const QStringList kErrorLabels = {"err_modifiers", "err_exclude",  "err_maxLength",
                                  "err_replySize", "err_connect",  "err_stall",
                                  "err_transfer",  "err_proxy",   "err_proxyList",
                                  "err_proxyRate", "err_market"};

// The set has to be valid as a whole, because showsGivenOptions expects OK to accept it: the
// connect time-out of 7, for example, stays within the transfer time-out of 45.
tHarvestOptions editedOptions()
{
    tHarvestOptions options;
    options.modifiersOn = true;
    options.modifierPatterns = QStringList{"* 价格", "最好的*"};
    options.excludedWords = QStringList{"二手", "Cheap"};
    options.net.timeoutSeconds = 45;
    options.net.connectTimeoutSeconds = 7;
    options.net.stallTimeoutSeconds = 0;
    options.net.maxReplyBytes = 3 * 1024 * 1024 + 17; // not a whole KiB
    options.net.replyBudgetBytes = 96 * 1024 * 1024; // no field: kept as given
    options.reuseConnections = false;
    options.proxyMode = kProxyUrl;
    options.proxyUrl = "socks5h://127.0.0.1:1080";
    options.keepLatinSpaces = false;
    options.maxSuggestionLength = 40;
    return options;
}

// Never returns null: a missing name or a widget of another type ends the whole test program with
// qFatal, so callers use the result unchecked. The search covers nested children too.
template <typename T>
T *child(QWidget &dialog, const QString &name)
{
    T *found = dialog.findChild<T *>(name);
    if (!found)
        qFatal("no child %s", qPrintable(name));
    return found;
}

QPushButton *okButton(QWidget &dialog)
{
    return child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok);
}

// Sets a field the way its type takes text.
void setField(QWidget &dialog, const QString &name, const QString &value)
{
    QWidget *field = child<QWidget>(dialog, name);
    if (auto *text = qobject_cast<QPlainTextEdit *>(field)) {
        text->setPlainText(value);
    } else if (auto *line = qobject_cast<QLineEdit *>(field)) {
        // setText works on a disabled line edit as well, unlike typing into it.
        line->setText(value);
    } else if (auto *spin = qobject_cast<QSpinBox *>(field)) {
        // QSpinBox clamps to its range, so the rows that enter 0, 601 or 1048577 work only if the
        // dialog's spin boxes reach past the valid limits. A narrower range would turn the value
        // into a valid one and no error would appear.
        spin->setValue(value.toInt());
    } else {
        // QDoubleSpinBox is not among the handled types, so spn_proxyRate has to be set directly.
        qFatal("cannot set %s", qPrintable(name));
    }
}

// isVisible is true only when the parents are visible as well, so the dialog must be open; on a
// hidden or closed one the list is empty whatever the labels hold.
QStringList visibleErrors(QWidget &dialog)
{
    QStringList shown;
    for (const QString &name : kErrorLabels) {
        if (child<QLabel>(dialog, name)->isVisible())
            shown << name;
    }
    return shown;
}

} // namespace

class TestOptionsDialog : public QObject
{
    Q_OBJECT

private slots:
    void showsGivenOptions();
    void defaultsComeBackUnchanged();
    void proxyModeSelectsRadio_data();
    void proxyModeSelectsRadio();
    void editedValuesComeBack();
    void restoreDefaultPatterns();
    void invalidValuesAreRefused_data();
    void invalidValuesAreRefused();
    void proxyErrorClearedWhenProxyNotUsed();
    void exclusionFieldSaysWordsAreCleaned();
    void cancelRejects();
};

void TestOptionsDialog::showsGivenOptions()
{
    const tHarvestOptions given = editedOptions();
    OptionsDialog dialog(given);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QCOMPARE(dialog.windowTitle(), QStringLiteral("采集选项"));
    QVERIFY(child<QCheckBox>(dialog, "chk_modifiers")->isChecked());
    QCOMPARE(child<QPlainTextEdit>(dialog, "mm_modifiers")->toPlainText(),
             QStringLiteral("* 价格\n最好的*"));
    QCOMPARE(child<QPlainTextEdit>(dialog, "mm_exclude")->toPlainText(),
             QStringLiteral("二手\nCheap"));
    // The field counts in KiB. 3145745 bytes are 17 more than 3072 KiB, so it shows 3073; turning
    // that back into bytes would give 3146752, not the given number.
    QCOMPARE(child<QSpinBox>(dialog, "spn_replySize")->value(), 3 * 1024 + 1); // rounded up
    QCOMPARE(child<QSpinBox>(dialog, "spn_connect")->value(), 7);
    QCOMPARE(child<QSpinBox>(dialog, "spn_stall")->value(), 0);
    // Zero switches the stall check off, and the field shows words in place of the number.
    QCOMPARE(child<QSpinBox>(dialog, "spn_stall")->text(), QStringLiteral("不检查"));
    QCOMPARE(child<QSpinBox>(dialog, "spn_transfer")->value(), 45);
    QVERIFY(!child<QCheckBox>(dialog, "chk_reuse")->isChecked());
    QVERIFY(child<QRadioButton>(dialog, "rb_proxyUrl")->isChecked());
    QCOMPARE(child<QLineEdit>(dialog, "edt_proxyUrl")->text(), given.proxyUrl);
    QVERIFY(child<QLineEdit>(dialog, "edt_proxyUrl")->isEnabled());
    QVERIFY(!child<QCheckBox>(dialog, "chk_latinSpaces")->isChecked());
    QCOMPARE(child<QSpinBox>(dialog, "spn_maxLength")->value(), 40);
    QCOMPARE(visibleErrors(dialog), QStringList());

    // Untouched, the reply cap keeps its exact byte count.
    QVERIFY(dialog.options() == given);
    QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
}

// The default values must survive the trip through the widgets, so that opening the dialog and
// changing nothing leaves the options equal. The reply cap of 1024 KiB is 1 MiB.
void TestOptionsDialog::defaultsComeBackUnchanged()
{
    // The braces matter: with round brackets this line would declare a function taking a function,
    // not a dialog.
    OptionsDialog dialog{tHarvestOptions()};
    QVERIFY(!child<QCheckBox>(dialog, "chk_modifiers")->isChecked());
    QCOMPARE(child<QPlainTextEdit>(dialog, "mm_modifiers")->toPlainText(),
             defaultModifierPatterns().join('\n'));
    QCOMPARE(child<QSpinBox>(dialog, "spn_replySize")->value(), 1024);
    QVERIFY(child<QCheckBox>(dialog, "chk_reuse")->isChecked());
    QVERIFY(child<QRadioButton>(dialog, "rb_proxyNone")->isChecked());
    QVERIFY(!child<QLineEdit>(dialog, "edt_proxyUrl")->isEnabled());
    QVERIFY(child<QCheckBox>(dialog, "chk_latinSpaces")->isChecked());
    QCOMPARE(child<QSpinBox>(dialog, "spn_maxLength")->value(), 25);
    QVERIFY(dialog.options() == tHarvestOptions());
}

void TestOptionsDialog::proxyModeSelectsRadio_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("radio");
    // The modes are cast to int because Qt Test requires the type of a value to match that of its
    // column.
    QTest::newRow("none") << int(kProxyNone) << "rb_proxyNone";
    QTest::newRow("environment") << int(kProxyEnvironment) << "rb_proxyEnv";
    QTest::newRow("url") << int(kProxyUrl) << "rb_proxyUrl";
}

// The address field is enabled for kProxyUrl alone, yet the address itself comes back in every
// mode, so switching the proxy off does not lose it.
void TestOptionsDialog::proxyModeSelectsRadio()
{
    QFETCH(int, mode);
    QFETCH(QString, radio);
    tHarvestOptions given;
    given.proxyMode = mode;
    given.proxyUrl = "http://h:8080";
    OptionsDialog dialog(given);
    QVERIFY(child<QRadioButton>(dialog, radio)->isChecked());
    QCOMPARE(child<QLineEdit>(dialog, "edt_proxyUrl")->isEnabled(), mode == kProxyUrl);
    QCOMPARE(dialog.options().proxyMode, mode);
    QCOMPARE(dialog.options().proxyUrl, given.proxyUrl);
}

void TestOptionsDialog::editedValuesComeBack()
{
    OptionsDialog dialog{tHarvestOptions()};
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    child<QCheckBox>(dialog, "chk_modifiers")->click();
    // Lines are trimmed and blank ones dropped, so these five lines yield two patterns, in the
    // order entered. The exclusion words and the proxy list are handled the same way.
    setField(dialog, "mm_modifiers", "\n  *推荐  \n\n怎么*\n");
    setField(dialog, "mm_exclude", " 二手 \n\nCheap\n");
    setField(dialog, "spn_replySize", "2048");
    setField(dialog, "spn_connect", "5");
    setField(dialog, "spn_stall", "20");
    setField(dialog, "spn_transfer", "120");
    setField(dialog, "spn_maxLength", "60");
    child<QCheckBox>(dialog, "chk_latinSpaces")->click();
    child<QCheckBox>(dialog, "chk_reuse")->click();
    // Choosing this mode enables the address field, which must happen before the typing below
    // because a disabled widget takes no key input.
    child<QRadioButton>(dialog, "rb_proxyUrl")->click();
    QLineEdit *url = child<QLineEdit>(dialog, "edt_proxyUrl");
    QVERIFY(url->isEnabled());
    url->setFocus();
    QTest::keyClicks(url, " http://127.0.0.1:3128 ");
    // Expected back as "pt-BR": trimmed, with a hyphen for the underscore and the country in
    // capitals.
    setField(dialog, "edt_market", " pt_br ");
    child<QCheckBox>(dialog, "chk_proxyPool")->click();
    child<QCheckBox>(dialog, "chk_proxySticky")->click();
    setField(dialog, "mm_proxyList", "direct\n\n http://127.0.0.1:3129 \n");
    child<QDoubleSpinBox>(dialog, "spn_proxyRate")->setValue(0.5);

    QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());

    // Accepting only hides the dialog; the object and its fields live until the end of the slot,
    // so options() can still be read.
    const tHarvestOptions options = dialog.options();
    QVERIFY(options.modifiersOn);
    QCOMPARE(options.modifierPatterns, QStringList({"*推荐", "怎么*"}));
    QCOMPARE(options.excludedWords, QStringList({"二手", "Cheap"}));
    QCOMPARE(options.net.maxReplyBytes, qint64(2048) * 1024);
    QCOMPARE(options.net.connectTimeoutSeconds, 5);
    QCOMPARE(options.net.stallTimeoutSeconds, 20);
    QCOMPARE(options.net.timeoutSeconds, 120);
    QCOMPARE(options.maxSuggestionLength, 60);
    QVERIFY(!options.keepLatinSpaces);
    QVERIFY(!options.reuseConnections);
    QCOMPARE(options.proxyMode, int(kProxyUrl));
    QCOMPARE(options.proxyUrl, QStringLiteral("http://127.0.0.1:3128"));
    // One choice for every international source, in its usual spelling.
    QCOMPARE(options.market, QStringLiteral("pt-BR"));
    QVERIFY(options.proxyPoolOn);
    QVERIFY(options.proxySticky);
    QCOMPARE(options.proxyList, QStringList({"direct", "http://127.0.0.1:3129"}));
    QCOMPARE(options.proxyRate, 0.5);
}

// The button brings back defaultModifierPatterns(), not the "x*" the dialog was opened with, and
// it removes the error message straight away, without another click on OK.
void TestOptionsDialog::restoreDefaultPatterns()
{
    tHarvestOptions given;
    given.modifierPatterns = QStringList{"x*"};
    OptionsDialog dialog(given);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    setField(dialog, "mm_modifiers", "no star here");
    QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    QVERIFY(child<QLabel>(dialog, "err_modifiers")->isVisible());

    QTest::mouseClick(child<QPushButton>(dialog, "btn_defaults"), Qt::LeftButton);
    QVERIFY(dialog.isVisible()); // not an OK button
    QCOMPARE(dialog.options().modifierPatterns, defaultModifierPatterns());
    QVERIFY(!child<QLabel>(dialog, "err_modifiers")->isVisible());
}

// Each row gives a bad value, the one label that must appear, and a corrected value that OK must
// then accept. Many corrected values sit exactly on a limit, such as 200 or 600, so the rows pin
// both sides of it.
void TestOptionsDialog::invalidValuesAreRefused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("otherField"); // set first; may be empty
    QTest::addColumn<QString>("otherValue");
    QTest::addColumn<QString>("errorLabel");
    QTest::addColumn<QString>("fixedValue");

    QStringList tooMany;
    // The <= makes one pattern more than the limit. Every line has its star, so the count alone is
    // wrong.
    for (int i = 0; i <= kMaxModifierPatterns; ++i)
        tooMany << QStringLiteral("* %1").arg(i);

    QTest::newRow("proxy with credentials")
        << "edt_proxyUrl" << "http://user:pw@h:8080" << "" << "" << "err_proxy" << "http://h:8080";
    QTest::newRow("proxy without port")
        << "edt_proxyUrl" << "socks5://h" << "" << "" << "err_proxy" << "socks5://h:1080";
    QTest::newRow("proxy empty") << "edt_proxyUrl" << "" << "" << "" << "err_proxy"
                                 << "https://h:443";
    QTest::newRow("pattern without star")
        << "mm_modifiers" << "* a\n推荐" << "" << "" << "err_modifiers" << "* a\n推荐*";
    QTest::newRow("too many patterns")
        << "mm_modifiers" << tooMany.join('\n') << "" << "" << "err_modifiers" << "* a";
    QTest::newRow("over-long exclusion word")
        << "mm_exclude" << QString(kMaxExcludedWordLength + 1, 'x') << "" << ""
        << "err_exclude" << "x";
    QTest::newRow("suggestion length zero")
        << "spn_maxLength" << "0" << "" << "" << "err_maxLength" << "1";
    QTest::newRow("suggestion length over 200")
        << "spn_maxLength" << "201" << "" << "" << "err_maxLength" << "200";
    // The corrected value has to be at least the default connect time-out, since connecting may
    // not take longer than the whole transfer.
    QTest::newRow("transfer time-out zero")
        << "spn_transfer" << "0" << "" << "" << "err_transfer" << "10";
    QTest::newRow("transfer time-out too long")
        << "spn_transfer" << "601" << "" << "" << "err_transfer" << "600";
    // The transfer time-out is raised to its maximum of 600 so that the corrected connect time-out
    // of 600 is not refused for exceeding it.
    QTest::newRow("connect time-out too long")
        << "spn_connect" << "601" << "spn_transfer" << "600" << "err_connect" << "600";
    // 40 is within the connect limit of 600 and fails only against the transfer time-out of 30;
    // the corrected 30 shows that equal values are allowed.
    QTest::newRow("connect longer than the whole transfer")
        << "spn_connect" << "40" << "spn_transfer" << "30" << "err_connect" << "30";
    QTest::newRow("stall time-out too long")
        << "spn_stall" << "601" << "" << "" << "err_stall" << "600";
    QTest::newRow("reply cap zero") << "spn_replySize" << "0" << "" << "" << "err_replySize"
                                    << "1";
    // 1048576 KiB is exactly 1 GiB and still accepted; one KiB more is refused.
    QTest::newRow("reply cap over 1 GiB")
        << "spn_replySize" << "1048577" << "" << "" << "err_replySize" << "1048576";
    // One bad line is enough to refuse the list, even after a good one. The corrected entry has no
    // user or password in its address and carries a credentials-env setting instead.
    QTest::newRow("proxy list with a password")
        << "mm_proxyList" << "direct\nhttp://u:pw@h:8080" << "" << "" << "err_proxyList"
        << "direct\nhttp://h:8080 credentials-env=PROXY_B";
    // A line starting with # does not count as an entry, so this text amounts to an empty list.
    QTest::newRow("proxy list empty") << "mm_proxyList" << "\n# none\n" << "" << ""
                                      << "err_proxyList" << "socks5h://h:1080";
    // A language alone is not enough. The corrected "en_gb" in the last row shows that an
    // underscore and small letters are accepted on input.
    QTest::newRow("market without a country")
        << "edt_market" << "de" << "" << "" << "err_market" << "de-DE";
    QTest::newRow("market with a query")
        << "edt_market" << "de-DE&kl=x" << "" << "" << "err_market" << "en_gb";
}

// Runs one row in two rounds. The first click on OK must leave the dialog open with a single
// message next to the field and the focus in it; after the correction the second click must close
// it.
void TestOptionsDialog::invalidValuesAreRefused()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, otherField);
    QFETCH(QString, otherValue);
    QFETCH(QString, errorLabel);
    QFETCH(QString, fixedValue);

    OptionsDialog dialog{tHarvestOptions()};
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The address is checked only while this mode is chosen, so without the click OK would accept
    // the bad value.
    if (field == "edt_proxyUrl")
        child<QRadioButton>(dialog, "rb_proxyUrl")->click();
    if (field == "mm_proxyList")
        child<QCheckBox>(dialog, "chk_proxyPool")->click();
    if (!otherField.isEmpty())
        setField(dialog, otherField, otherValue);
    setField(dialog, field, value);

    QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    // Rejected is also the result a QDialog starts with, so it is the visibility check above that
    // shows the dialog was not closed.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // The comparison is with the whole list, so a second message caused by the same value fails
    // the row too.
    QCOMPARE(visibleErrors(dialog), QStringList{errorLabel});
    QLabel *label = child<QLabel>(dialog, errorLabel);
    QVERIFY(!label->text().isEmpty());
    QWidget *edited = child<QWidget>(dialog, field);
    // The focus may sit in an inner child of the field, which isAncestorOf allows for.
    // focusWidget() of the dialog also works when its window is not the active one.
    QCOMPARE(dialog.focusWidget() == edited || edited->isAncestorOf(dialog.focusWidget()), true);

    // Beside its field: in the same box, and for number fields on the same row.
    QCOMPARE(label->parentWidget(), edited->parentWidget());
    if (auto *grid = qobject_cast<QGridLayout *>(edited->parentWidget()->layout())) {
        // getItemPosition leaves its arguments alone when the widget is not in the grid. The
        // differing start values -1 and -2 make both comparisons below fail if neither is found.
        // column and span are not used afterwards.
        int fieldRow = -1, labelRow = -2, column = 0, span = 0;
        grid->getItemPosition(grid->indexOf(edited), &fieldRow, &column, &span, &span);
        grid->getItemPosition(grid->indexOf(label), &labelRow, &column, &span, &span);
        if (qobject_cast<QSpinBox *>(edited))
            QCOMPARE(labelRow, fieldRow);
        else
            QCOMPARE(labelRow, fieldRow + 1);
    }
    // Both rectangles are mapped to the dialog's coordinates, because geometry() is relative to
    // the parent and could not be tested against dialog.rect().
    const QRect fieldRect(edited->mapTo(&dialog, QPoint(0, 0)), edited->size());
    const QRect labelRect(label->mapTo(&dialog, QPoint(0, 0)), label->size());
    QVERIFY2(!fieldRect.intersects(labelRect), "the message covers the field");
    QVERIFY(dialog.rect().contains(labelRect));

    // Once corrected, OK closes the dialog with the corrected value.
    setField(dialog, field, fixedValue);
    QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
    // An empty string means the options are valid, so the dialog must not let through anything
    // this function refuses.
    QCOMPARE(validateHarvestOptions(dialog.options()), QString());
}

// The dialog opens with a bad address while the default mode uses no proxy. The address starts to
// matter once the URL mode is chosen and stops mattering when it is left.
void TestOptionsDialog::proxyErrorClearedWhenProxyNotUsed()
{
    tHarvestOptions given;
    given.proxyUrl = "not a proxy";
    OptionsDialog dialog(given);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // A bad address is harmless while no proxy is chosen.
    child<QRadioButton>(dialog, "rb_proxyUrl")->click();
    QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QVERIFY(child<QLabel>(dialog, "err_proxy")->isVisible());

    // Changing the mode must hide the message at once, before OK is clicked again. The bad address
    // is not erased: it comes back from options() as entered.
    child<QRadioButton>(dialog, "rb_proxyEnv")->click();
    QVERIFY(!child<QLabel>(dialog, "err_proxy")->isVisible());
    QVERIFY(!child<QLineEdit>(dialog, "edt_proxyUrl")->isEnabled());
    QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.options().proxyMode, int(kProxyEnvironment));
    QCOMPARE(dialog.options().proxyUrl, QStringLiteral("not a proxy"));
}

// The exclusion words are cleaned like suggestions before they are
// compared; the box says so, above the field, where it is read first.
void TestOptionsDialog::exclusionFieldSaysWordsAreCleaned()
{
    OptionsDialog dialog{tHarvestOptions()};
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QPlainTextEdit *field = child<QPlainTextEdit>(dialog, "mm_exclude");
    QLabel *note = child<QLabel>(dialog, "lbl_excludeCleaned");
    QVERIFY(note->isVisible());
    QCOMPARE(note->parentWidget(), field->parentWidget());
    // Only key fragments are looked for, so the rest of the sentence can be reworded freely.
    QVERIFY(note->text().contains(QStringLiteral("整理")));
    QVERIFY(note->text().contains(QStringLiteral("/")));
    QVERIFY(note->text().contains(QStringLiteral("空格")));
    const QRect fieldRect(field->mapTo(&dialog, QPoint(0, 0)), field->size());
    const QRect noteRect(note->mapTo(&dialog, QPoint(0, 0)), note->size());
    QVERIFY(!fieldRect.intersects(noteRect));
    QVERIFY(dialog.rect().contains(noteRect));
    // Wrapped to the box, not widening the dialog.
    QVERIFY(note->wordWrap());
}

// The transfer time-out of 0 would make OK refuse, so this also shows that Cancel closes the
// dialog without checking the fields.
void TestOptionsDialog::cancelRejects()
{
    OptionsDialog dialog{tHarvestOptions()};
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    setField(dialog, "spn_transfer", "0");
    QPushButton *cancel =
        child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Cancel);
    // The captions are compared in Chinese, so they must not depend on the language Qt picks for
    // its standard buttons.
    QCOMPARE(cancel->text(), QStringLiteral("取消"));
    QCOMPARE(okButton(dialog)->text(), QStringLiteral("确定"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
}

// Supplies main with an application object. The .moc include has to stay in this source because
// the Q_OBJECT class is declared here and not in a header.
QTEST_MAIN(TestOptionsDialog)
#include "tst_optionsdialog.moc"
