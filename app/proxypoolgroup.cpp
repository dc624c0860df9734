/*
 * Builds a group of fields for a proxy list, its rate limit and the market, and moves their values
 * to and from tHarvestOptions. load() fills the fields and store() reads them back. showErrors()
 * validates by way of store(), so the list and rate it checks are the values the caller would
 * receive. The pool checkbox drives updateEnabled(), which greys out the fields that matter only
 * with the pool on.
 */
#include "proxypoolgroup.h"

#include "expansion.h"
#include "market.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

// A little past the accepted range, so that a value out of range is
// explained on OK instead of being clamped silently.
constexpr double kRateFieldMax = 99999;

// The label starts hidden and stays so until setError() gives it a text. The "error" property is
// something a style sheet can select on.
QLabel *errorLabel(QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setProperty("error", true);
    label->setVisible(false);
    return label;
}

void setError(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

} // namespace

ProxyPoolGroup::ProxyPoolGroup(QWidget *parent) : QGroupBox(parent)
{
    setObjectName(QStringLiteral("grp_pool"));
    setTitle(QStringLiteral("代理列表与市场"));
    auto *layout = new QGridLayout(this);
    // The last column takes the spare width, so the labels and the rate box stay narrow.
    layout->setColumnStretch(3, 1);

    m_poolOn = new QCheckBox(QStringLiteral("用代理列表轮换（代替上面的代理）"), this);
    m_poolOn->setObjectName(QStringLiteral("chk_proxyPool"));
    m_sticky = new QCheckBox(QStringLiteral("固定：来源一直用同一个代理，直到它出错"), this);
    m_sticky->setObjectName(QStringLiteral("chk_proxySticky"));
    layout->addWidget(m_poolOn, 0, 0, 1, 2);
    layout->addWidget(m_sticky, 0, 2, 1, 2);

    m_list = new QPlainTextEdit(this);
    m_list->setObjectName(QStringLiteral("mm_proxyList"));
    m_list->setPlaceholderText(QStringLiteral(
        "每行一个：direct、http://主机:端口、socks5://主机:端口 …\n"
        "要用户名和密码时：http://主机:端口 credentials-env=环境变量名"));
    m_list->setToolTip(QStringLiteral("用户名和密码不能写在地址里（设置以明文保存）；"
                                      "环境变量的值写成 用户名:密码"));
    m_list->setMaximumHeight(90);
    m_listError = errorLabel(this, QStringLiteral("err_proxyList"));
    layout->addWidget(m_list, 1, 0, 1, 4);
    layout->addWidget(m_listError, 2, 0, 1, 4);

    auto *rateLabel = new QLabel(QStringLiteral("每个代理每秒请求同一来源最多"), this);
    m_rate = new QDoubleSpinBox(this);
    m_rate->setObjectName(QStringLiteral("spn_proxyRate"));
    m_rate->setRange(-1, kRateFieldMax);
    // The box rounds to its decimals: a rate of 1.26 loaded here is stored as 1.3.
    m_rate->setDecimals(1);
    // Appears in place of the number at the box's minimum, which ends up as 0, so a rate of 0
    // reads "不限".
    m_rate->setSpecialValueText(QStringLiteral("不限"));
    m_rate->setMinimum(0);
    m_rateError = errorLabel(this, QStringLiteral("err_proxyRate"));
    layout->addWidget(rateLabel, 3, 0);
    layout->addWidget(m_rate, 3, 1);
    layout->addWidget(m_rateError, 3, 2, 1, 2);

    auto *marketLabel = new QLabel(QStringLiteral("语言和国家"), this);
    m_market = new QLineEdit(this);
    m_market->setObjectName(QStringLiteral("edt_market"));
    m_market->setPlaceholderText(QStringLiteral("例如 de-DE、en-GB；空着用各来源自带的设置"));
    m_market->setToolTip(QStringLiteral("必应、谷歌、雅虎、duckduckGo、亚马逊和 Youtobe "
                                        "按这个语言和国家回答"));
    // The limit also cuts a text set by load(), not just typing.
    m_market->setMaxLength(20);
    m_marketError = errorLabel(this, QStringLiteral("err_market"));
    layout->addWidget(marketLabel, 4, 0);
    layout->addWidget(m_market, 4, 1, 1, 3);
    layout->addWidget(m_marketError, 5, 0, 1, 4);

    connect(m_poolOn, &QCheckBox::toggled, this, &ProxyPoolGroup::updateEnabled);
}

void ProxyPoolGroup::load(const tHarvestOptions &options)
{
    m_poolOn->setChecked(options.proxyPoolOn);
    m_list->setPlainText(options.proxyList.join(QLatin1Char('\n')));
    m_sticky->setChecked(options.proxySticky);
    m_rate->setValue(options.proxyRate);
    m_market->setText(options.market);
    // toggled() is emitted only on a change. The box starts unchecked, so loading a pool that is
    // off would otherwise leave the list, sticky and rate fields enabled.
    updateEnabled();
}

// The list, sticky flag and rate are written even with the pool off, so switching it off does not
// lose them.
void ProxyPoolGroup::store(tHarvestOptions *options) const
{
    options->proxyPoolOn = m_poolOn->isChecked();
    options->proxyList = splitNonBlankLines(m_list->toPlainText());
    options->proxySticky = m_sticky->isChecked();
    options->proxyRate = m_rate->value();
    tMarket market;
    // A market that reads is kept in its usual spelling; one that does not
    // is kept as typed, for showErrors to refuse.
    options->market = parseMarket(m_market->text(), &market).isEmpty()
                          ? market.text()
                          : m_market->text().trimmed();
}

QWidget *ProxyPoolGroup::showErrors()
{
    QWidget *first = nullptr;
    // Each field is reported, which clears messages that no longer apply, while the first one at
    // fault is kept for the focus.
    auto report = [&first](QLabel *label, const QString &text, QWidget *field) {
        setError(label, text);
        if (!text.isEmpty() && !first)
            first = field;
    };
    tHarvestOptions edited;
    store(&edited);
    // A list that is not in use may be wrong without blocking OK; the empty text clears its label.
    report(m_listError, edited.proxyPoolOn ? validateProxyList(edited.proxyList) : QString(),
           m_list);
    report(m_rateError, validateProxyRate(edited.proxyRate), m_rate);
    tMarket market;
    // The typed text is parsed again because just the message is needed here; the parsed market is
    // thrown away.
    report(m_marketError, parseMarket(m_market->text(), &market), m_market);
    return first;
}

// The market field is left out on purpose of the switch: it stays editable whether the pool is on
// or off.
void ProxyPoolGroup::updateEnabled()
{
    const bool on = m_poolOn->isChecked();
    m_list->setEnabled(on);
    m_sticky->setEnabled(on);
    m_rate->setEnabled(on);
    // With the pool off the list is not checked, so an old error about it must go.
    if (!on)
        setError(m_listError, QString());
}
