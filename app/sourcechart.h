#pragma once

#include "sourcebars.h"

#include <QtCharts/QChartView>

#include <array>

namespace QtCharts {
class QBarCategoryAxis;
class QBarSet;
class QHorizontalStackedBarSeries;
class QValueAxis;
} // namespace QtCharts

// Words each source contributed to the run, as horizontal bars: the new
// words it was first to bring in its status colour, the words it also
// suggested in a lighter shade of it. Statuses are those of the source
// marks, so a failing source's bar is red like its mark.
class SourceChart : public QtCharts::QChartView
{
    Q_OBJECT

public:
    explicit SourceChart(QWidget *parent = nullptr);

    // Cheap when the sources are the same as last time: only values change.
    void showBars(const QList<tSourceBar> &bars);
    const QList<tSourceBar> &bars() const { return m_bars; }

private:
    static constexpr int kStatuses = 4;
    QtCharts::QHorizontalStackedBarSeries *m_series = nullptr;
    // Per status: the brought set and the also-suggested set.
    std::array<QtCharts::QBarSet *, kStatuses> m_brought{};
    std::array<QtCharts::QBarSet *, kStatuses> m_also{};
    QtCharts::QBarCategoryAxis *m_names = nullptr;
    QtCharts::QValueAxis *m_counts = nullptr;
    QList<tSourceBar> m_bars;
};
