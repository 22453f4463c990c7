/*
 * Lays out the strip as one column: the overview on top, given all the spare height, and below it
 * a row that holds the facts line.
 */
#include "audition/AuditionStrip.h"

#include "audition/FactsLine.h"
#include "audition/OverviewView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace sonivane {

AuditionStrip::AuditionStrip(QWidget* parent) : QWidget(parent) {
    overview_ = new OverviewView(this);
    overview_->setObjectName(QStringLiteral("overview"));
    facts_ = new FactsLine(this);
    facts_->setObjectName(QStringLiteral("facts"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 2, 4, 3);
    column->setSpacing(2);
    column->addWidget(overview_, 1);
    // A row of its own, with an object name, lets another control stand beside the facts, which
    // take the row's spare width.
    factsRow_ = new QHBoxLayout;
    factsRow_->setObjectName(QStringLiteral("factsRow"));
    factsRow_->setContentsMargins(0, 0, 0, 0);
    factsRow_->setSpacing(6);
    factsRow_->addWidget(facts_, 1);
    column->addLayout(factsRow_);
}

} // namespace sonivane
