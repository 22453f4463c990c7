#pragma once

#include <QWidget>

class QHBoxLayout;

namespace sonivane {

class FactsLine;
class OverviewView;

// The strip below the designed window: the overview of the file that plays (or was last
// opened) and, under it, the row of its facts. The row is a layout of its own
// (FactsRow(), object name "factsRow") so that a control can stand beside the facts.
class AuditionStrip : public QWidget {
public:
    explicit AuditionStrip(QWidget* parent);

    OverviewView* Overview() const { return overview_; }
    FactsLine* Facts() const { return facts_; }
    QHBoxLayout* FactsRow() const { return factsRow_; }

private:
    OverviewView* overview_ = nullptr;
    FactsLine* facts_ = nullptr;
    QHBoxLayout* factsRow_ = nullptr;
};

} // namespace sonivane
