#pragma once

#include "harvestoptions.h"

#include <QDialog>

#include <memory>

class ProxyPoolGroup;
class QLabel;
class QWidget;
namespace Ui { class OptionsDialog; }

// Edits the harvest options. OK checks every field first: a field that is
// not acceptable gets its reason in red beside it and the dialog stays open.
class OptionsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit OptionsDialog(const tHarvestOptions &current, QWidget *parent = nullptr);
    ~OptionsDialog() override;

    // The options as edited; valid once the dialog has been accepted.
    tHarvestOptions options() const;
    // 只要新词: a setting of the window's own, beside the harvest options.
    void setOnlyNewWords(bool on);
    bool onlyNewWords() const;

public slots:
    void accept() override;

private:
    void restoreDefaultPatterns();
    void updateProxyField();
    // Shows each field's error; returns the first field at fault, or null.
    QWidget *showErrors();
    static void setError(QLabel *label, const QString &text);

    std::unique_ptr<Ui::OptionsDialog> ui;
    // The reply cap is edited in KiB; an untouched field keeps the exact bytes.
    qint64 m_initialReplyBytes = 0;
    int m_initialReplyKiB = 0;
    qint64 m_replyBudgetBytes = 0; // no field of its own; kept as it came
    ProxyPoolGroup *m_pool = nullptr; // the proxy list and the market
};
