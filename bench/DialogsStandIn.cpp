/*
 * Answers every dialog without waiting for anyone. Warnings are kept in the warnings list and
 * echoed to stderr, text and folder prompts return an empty string, confirmations answer no,
 * overwrite questions skip, and progress objects report true on each update.
 */
#include "DialogsStandIn.h"

#include <cstdio>

namespace sonivane::bench {

namespace {

class ProgressStandIn : public Dialogs::Progress {
public:
    bool Update(qint64, qint64, const QString&) override { return true; }
};

} // namespace

void DialogsStandIn::Warning(const QString& text) {
    warnings.append(text);
    // The local-encoding bytes are a temporary that lives to the end of this statement, so
    // constData stays valid while fprintf reads it.
    std::fprintf(stderr, "warning: %s\n", text.toLocal8Bit().constData());
}

QString DialogsStandIn::InputBox(const QString&, const QString&, const QString&, QPoint) {
    return {};
}

QString DialogsStandIn::BrowseForFolder(const QString&, const QString&) {
    return {};
}

bool DialogsStandIn::Confirm(const QString&, const QString&) {
    return false;
}

Dialogs::OverwriteAnswer DialogsStandIn::AskOverwrite(const QString&) {
    return OverwriteAnswer::Skip;
}

std::unique_ptr<Dialogs::Progress> DialogsStandIn::StartProgress(const QString&) {
    return std::make_unique<ProgressStandIn>();
}

} // namespace sonivane::bench
