#pragma once

#include "harvestoptions.h"

#include <QGroupBox>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

// The options dialog's group for the proxy list and the sources' market:
// built in code so that the dialog's form stays as it is.
class ProxyPoolGroup : public QGroupBox
{
    Q_OBJECT

public:
    explicit ProxyPoolGroup(QWidget *parent = nullptr);

    void load(const tHarvestOptions &options);
    // Writes this group's fields into *options.
    void store(tHarvestOptions *options) const;
    // Shows each field's error; returns the first field at fault, or null.
    QWidget *showErrors();

private:
    void updateEnabled();

    QCheckBox *m_poolOn = nullptr;
    QPlainTextEdit *m_list = nullptr;
    QLabel *m_listError = nullptr;
    QCheckBox *m_sticky = nullptr;
    QDoubleSpinBox *m_rate = nullptr;
    QLabel *m_rateError = nullptr;
    QLineEdit *m_market = nullptr;
    QLabel *m_marketError = nullptr;
};
