/*
 * Shows the harvest options in a form and reads them back. The constructor fills the fields from
 * the current options; options() builds a new set from the fields, and the proxy pool group loads
 * and stores its own share in both directions. On OK, accept() has showErrors() validate what
 * options() returns, and the dialog closes only if no field is at fault.
 */
#include "optionsdialog.h"

#include "ui_optionsdialog.h"

#include "exclusion.h"
#include "expansion.h"
#include "proxypoolgroup.h"

#include <QPushButton>

namespace {

// Spin boxes reach a little past the accepted ranges so that a value out of
// range is explained on OK instead of being clamped silently.
constexpr int kSecondsFieldMax = 99999;
constexpr int kKiBFieldMax = 99999999;
constexpr int kLengthFieldMax = 9999;

// Rounded up so that a cap just above a KiB boundary never shows as a smaller one.
int bytesToKiB(qint64 bytes) { return int(qBound<qint64>(0, (bytes + 1023) / 1024, kKiBFieldMax)); }

} // namespace

OptionsDialog::OptionsDialog(const tHarvestOptions &current, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::OptionsDialog>())
{
    ui->setupUi(this);
    // Plain text buttons like the main window's, whatever the platform style adds.
    QPushButton *ok = ui->buttonBox->button(QDialogButtonBox::Ok);
    QPushButton *cancel = ui->buttonBox->button(QDialogButtonBox::Cancel);
    ok->setText(QStringLiteral("确定"));
    cancel->setText(QStringLiteral("取消"));
    ok->setIcon(QIcon());
    cancel->setIcon(QIcon());

    // Ranges are set before the values below, because a spin box clamps setValue() to the range it
    // has at that moment.
    for (QSpinBox *spin : {ui->spn_connect, ui->spn_stall, ui->spn_transfer})
        spin->setRange(0, kSecondsFieldMax);
    ui->spn_replySize->setRange(0, kKiBFieldMax);
    // The special text replaces the number at the minimum, so a stall time of 0 reads "不检查".
    ui->spn_stall->setSpecialValueText(QStringLiteral("不检查"));
    ui->spn_maxLength->setRange(0, kLengthFieldMax);

    ui->chk_modifiers->setChecked(current.modifiersOn);
    ui->mm_modifiers->setPlainText(current.modifierPatterns.join(QLatin1Char('\n')));
    ui->mm_exclude->setPlainText(current.excludedWords.join(QLatin1Char('\n')));
    ui->chk_latinSpaces->setChecked(current.keepLatinSpaces);
    ui->spn_maxLength->setValue(current.maxSuggestionLength);

    // Both the exact bytes and the rounded KiB are remembered, so that options() can tell whether
    // the field was changed.
    m_initialReplyBytes = current.net.maxReplyBytes;
    m_initialReplyKiB = bytesToKiB(current.net.maxReplyBytes);
    m_replyBudgetBytes = current.net.replyBudgetBytes;
    ui->spn_replySize->setValue(m_initialReplyKiB);
    ui->spn_connect->setValue(current.net.connectTimeoutSeconds);
    ui->spn_stall->setValue(current.net.stallTimeoutSeconds);
    ui->spn_transfer->setValue(current.net.timeoutSeconds);
    ui->chk_reuse->setChecked(current.reuseConnections);

    ui->edt_proxyUrl->setText(current.proxyUrl);
    switch (current.proxyMode) {
    case kProxyEnvironment:
        ui->rb_proxyEnv->setChecked(true);
        break;
    case kProxyUrl:
        ui->rb_proxyUrl->setChecked(true);
        break;
    // An unknown mode is shown as no proxy, so one button of the three is checked in each case.
    default:
        ui->rb_proxyNone->setChecked(true);
        break;
    }
    // The radio button's signal is not connected yet, so the address field's state is set by hand.
    updateProxyField();

    // Above the buttons, below the single proxy.
    m_pool = new ProxyPoolGroup(this);
    // Inserting at the button box's index pushes the box down and puts the group just before it.
    ui->lay_main->insertWidget(ui->lay_main->indexOf(ui->buttonBox), m_pool);
    m_pool->load(current);
    // The form's height was made for the fields above; the group adds its own.
    resize(width(), height() + m_pool->sizeHint().height() + ui->lay_main->spacing());

    connect(ui->btn_defaults, &QPushButton::clicked, this, &OptionsDialog::restoreDefaultPatterns);
    connect(ui->rb_proxyUrl, &QRadioButton::toggled, this, &OptionsDialog::updateProxyField);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &OptionsDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &OptionsDialog::reject);
}

// Defined here, where Ui::OptionsDialog is a complete type, as the unique_ptr needs for deleting
// it.
OptionsDialog::~OptionsDialog() = default;

// This flag is not part of options(), so the caller sets it and reads it back separately.
void OptionsDialog::setOnlyNewWords(bool on)
{
    ui->chk_onlyNew->setChecked(on);
}

bool OptionsDialog::onlyNewWords() const
{
    return ui->chk_onlyNew->isChecked();
}

// Also called by showErrors() on fields not yet checked, so the result may hold bad values. It
// starts from a new tHarvestOptions: an option that is neither read from a field nor carried over,
// as the reply budget is, would come back at its default.
tHarvestOptions OptionsDialog::options() const
{
    tHarvestOptions options;
    options.modifiersOn = ui->chk_modifiers->isChecked();
    options.modifierPatterns = splitNonBlankLines(ui->mm_modifiers->toPlainText());
    options.excludedWords = splitNonBlankLines(ui->mm_exclude->toPlainText());
    options.keepLatinSpaces = ui->chk_latinSpaces->isChecked();
    options.maxSuggestionLength = ui->spn_maxLength->value();

    const int replyKiB = ui->spn_replySize->value();
    // A cap of 1500 bytes shows as 2 KiB. Left at 2 it returns as 1500, not 2048; changed to 3 it
    // becomes 3072.
    options.net.maxReplyBytes =
        replyKiB == m_initialReplyKiB ? m_initialReplyBytes : qint64(replyKiB) * 1024;
    options.net.replyBudgetBytes = m_replyBudgetBytes;
    options.net.connectTimeoutSeconds = ui->spn_connect->value();
    options.net.stallTimeoutSeconds = ui->spn_stall->value();
    options.net.timeoutSeconds = ui->spn_transfer->value();
    options.reuseConnections = ui->chk_reuse->isChecked();

    options.proxyMode = ui->rb_proxyUrl->isChecked()   ? kProxyUrl
                        : ui->rb_proxyEnv->isChecked() ? kProxyEnvironment
                                                       : kProxyNone;
    options.proxyUrl = ui->edt_proxyUrl->text().trimmed();
    m_pool->store(&options);
    return options;
}

void OptionsDialog::accept()
{
    // The base accept() is what closes the dialog, so returning early keeps it open with the first
    // wrong field focused.
    if (QWidget *wrong = showErrors()) {
        wrong->setFocus(Qt::OtherFocusReason);
        return;
    }
    QDialog::accept();
}

void OptionsDialog::restoreDefaultPatterns()
{
    ui->mm_modifiers->setPlainText(defaultModifierPatterns().join(QLatin1Char('\n')));
    // An error shown here was about the text just replaced.
    setError(ui->err_modifiers, QString());
}

void OptionsDialog::updateProxyField()
{
    ui->edt_proxyUrl->setEnabled(ui->rb_proxyUrl->isChecked());
    // The address is not used in the other modes, so its error would have no meaning there.
    if (!ui->rb_proxyUrl->isChecked())
        setError(ui->err_proxy, QString());
}

QWidget *OptionsDialog::showErrors()
{
    const tHarvestOptions edited = options();
    QWidget *first = nullptr;
    // Runs for each field even after an error, so that a corrected field gets its old message
    // cleared. Only the first faulty field is kept, which makes the order of the calls below the
    // focus order.
    auto report = [&first](QLabel *label, const QString &text, QWidget *field) {
        setError(label, text);
        if (!text.isEmpty() && !first)
            first = field;
    };

    report(ui->err_modifiers, validateModifierPatterns(edited.modifierPatterns),
           ui->mm_modifiers);
    report(ui->err_exclude, validateExcludedWords(edited.excludedWords), ui->mm_exclude);
    report(ui->err_maxLength, validateMaxSuggestionLength(edited.maxSuggestionLength),
           ui->spn_maxLength);

    const tNetOptionErrors net = validateNetOptions(edited.net);
    report(ui->err_replySize, net.maxReplyBytes, ui->spn_replySize);
    report(ui->err_connect, net.connectTimeout, ui->spn_connect);
    report(ui->err_stall, net.stallTimeout, ui->spn_stall);
    report(ui->err_transfer, net.timeout, ui->spn_transfer);

    // A bad address blocks OK only in the mode that uses it; otherwise it is stored unchecked.
    report(ui->err_proxy,
           edited.proxyMode == kProxyUrl ? validateProxyUrl(edited.proxyUrl) : QString(),
           ui->edt_proxyUrl);
    // Called even when a field above is wrong, so that the group's messages are brought up to date
    // as well.
    QWidget *poolField = m_pool->showErrors();
    if (!first)
        first = poolField;
    return first;
}

void OptionsDialog::setError(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}
