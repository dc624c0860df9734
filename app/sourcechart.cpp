#include "sourcechart.h"

#include "sourcemarks.h"

#include <QFont>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QHorizontalStackedBarSeries>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QValueAxis>

using namespace QtCharts;

namespace {
// Pixels per source row that keep an 11-pixel name whole, and for the
// title, the count axis and the legend around the rows.
constexpr int kRowHeight = 26;
constexpr int kChartFrameHeight = 110;
} // namespace

// Built with its chart: a view made without one makes a default chart
// that setChart() would then leave behind.
SourceChart::SourceChart(QWidget *parent)
    : QChartView(new QChart, parent)
{
    QChart *chart = this->chart();
    chart->setTitle(QStringLiteral("各来源带来的词"));
    chart->setAnimationOptions(QChart::NoAnimation); // it changes every second
    chart->setMargins(QMargins(4, 4, 4, 4));
    m_series = new QHorizontalStackedBarSeries(chart);
    const SourceStatus statuses[kStatuses] = {SourceStatus::Healthy, SourceStatus::Degraded,
                                              SourceStatus::Failing, SourceStatus::Paused};
    for (int i = 0; i < kStatuses; ++i) {
        const QColor colour = sourceMarkColour(statuses[i]);
        m_brought[std::size_t(i)] = new QBarSet(QStringLiteral("首先带来（%1）").arg(statusLabel(statuses[i])));
        m_brought[std::size_t(i)]->setColor(colour);
        m_brought[std::size_t(i)]->setBorderColor(colour);
        m_also[std::size_t(i)] = new QBarSet(QStringLiteral("也建议（%1）").arg(statusLabel(statuses[i])));
        QColor light = colour.lighter(170);
        m_also[std::size_t(i)]->setColor(light);
        m_also[std::size_t(i)]->setBorderColor(light);
    }
    // Brought first, so each bar starts with what its source found itself.
    for (QBarSet *set : m_brought)
        m_series->append(set);
    for (QBarSet *set : m_also)
        m_series->append(set);
    m_series->setBarWidth(0.7);
    chart->addSeries(m_series);

    m_names = new QBarCategoryAxis(chart);
    // Names of up to 27 sources in a narrow pane: a smaller font keeps
    // them whole instead of cut to "...".
    QFont names = m_names->labelsFont();
    names.setPixelSize(11);
    m_names->setLabelsFont(names);
    m_counts = new QValueAxis(chart);
    m_counts->setLabelFormat(QStringLiteral("%d"));
    m_counts->setLabelsFont(names);
    chart->addAxis(m_names, Qt::AlignLeft);
    chart->addAxis(m_counts, Qt::AlignBottom);
    m_series->attachAxis(m_names);
    m_series->attachAxis(m_counts);

    // Two legend entries say what the shades mean; the status colours are
    // those of the marks beside the sources' check boxes.
    chart->legend()->setAlignment(Qt::AlignBottom);
    const QList<QLegendMarker *> markers = chart->legend()->markers(m_series);
    for (int i = 0; i < markers.size(); ++i)
        markers.at(i)->setVisible(i == 0 || i == kStatuses);
    if (markers.size() > kStatuses) {
        markers.at(0)->setLabel(QStringLiteral("首先带来的新词"));
        markers.at(kStatuses)->setLabel(QStringLiteral("也建议的词"));
    }
    setRenderHint(QPainter::Antialiasing);
    setMinimumWidth(260);
}

void SourceChart::showBars(const QList<tSourceBar> &bars)
{
    QStringList names;
    int largest = 0;
    for (const tSourceBar &bar : bars) {
        names << bar.name;
        largest = qMax(largest, bar.brought + bar.alsoSuggested);
    }
    // Categories run bottom to top: the first source goes on top.
    std::reverse(names.begin(), names.end());
    if (names != m_names->categories()) {
        m_names->clear();
        m_names->append(names);
        // A name shows only when its row is taller than its text with the
        // axis's padding; shorter rows cut every name to "...". The pane
        // scrolls instead (see the results window).
        setMinimumHeight(kChartFrameHeight + kRowHeight * int(names.size()));
    }
    // A set takes its values in one go: each value replaced on its own
    // would lay the chart out again.
    const int count = bars.size();
    for (int s = 0; s < kStatuses; ++s) {
        QList<qreal> brought;
        QList<qreal> also;
        for (int i = count - 1; i >= 0; --i) {
            const bool mine = int(bars.at(i).status) == s;
            brought << (mine ? bars.at(i).brought : 0);
            also << (mine ? bars.at(i).alsoSuggested : 0);
        }
        for (const auto &update : {qMakePair(m_brought[std::size_t(s)], brought), qMakePair(m_also[std::size_t(s)], also)}) {
            QBarSet *set = update.first;
            QList<qreal> shown;
            for (int i = 0; i < set->count(); ++i)
                shown << set->at(i);
            if (shown == update.second)
                continue;
            set->remove(0, set->count());
            set->append(update.second);
        }
    }
    const int top = qMax(10, int(largest * 1.1) + 1);
    // The axis moves in steps, not at every new word.
    if (top > m_counts->max() || top * 2 < m_counts->max()) {
        m_counts->setRange(0, top + top / 4);
        m_counts->applyNiceNumbers();
    }
    m_bars = bars;
}
