#include "proxypoolgroup.h"

#include "market.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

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

    auto *marketLabel = new QLabel(QStringLiteral("语言和国家"), this);
    m_market = new QLineEdit(this);
    m_market->setObjectName(QStringLiteral("edt_market"));
    m_market->setPlaceholderText(QStringLiteral("例如 de-DE、en-GB；空着用各来源自带的设置"));
    m_market->setToolTip(QStringLiteral("必应、谷歌、雅虎、duckduckGo、亚马逊和 Youtobe "
                                        "按这个语言和国家回答"));
    m_market->setMaxLength(20);
    m_marketError = errorLabel(this, QStringLiteral("err_market"));
    layout->addWidget(marketLabel, 0, 0);
    layout->addWidget(m_market, 0, 1);
    layout->addWidget(m_marketError, 1, 0, 1, 2);
}

void ProxyPoolGroup::load(const tHarvestOptions &options)
{
    m_market->setText(options.market);
}

void ProxyPoolGroup::store(tHarvestOptions *options) const
{
    tMarket market;
    // A market that reads is kept in its usual spelling; one that does not
    // is kept as typed, for showErrors to refuse.
    options->market = parseMarket(m_market->text(), &market).isEmpty()
                          ? market.text()
                          : m_market->text().trimmed();
}

QWidget *ProxyPoolGroup::showErrors()
{
    tMarket market;
    const QString marketError = parseMarket(m_market->text(), &market);
    setError(m_marketError, marketError);
    return marketError.isEmpty() ? nullptr : m_market;
}
