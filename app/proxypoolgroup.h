#pragma once

#include "harvestoptions.h"

#include <QGroupBox>

class QLabel;
class QLineEdit;

// The options dialog's group for the sources' market (and the proxy list):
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
    QLineEdit *m_market = nullptr;
    QLabel *m_marketError = nullptr;
};
