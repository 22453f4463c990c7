#pragma once

#include "platform/Dialogs.h"

#include <QStringList>

namespace sonivane::bench {

// Stand-in for the modal dialogs, which would wait for a person: warnings are logged,
// questions get the answer that changes nothing, progress never cancels.
class DialogsStandIn : public Dialogs {
public:
    void Warning(const QString& text) override;
    QString InputBox(const QString& prompt, const QString& title, const QString& defaultText,
                     QPoint topLeft) override;
    QString BrowseForFolder(const QString& title, const QString& startFolder) override;
    bool Confirm(const QString& title, const QString& text) override;
    OverwriteAnswer AskOverwrite(const QString& targetPath) override;
    std::unique_ptr<Progress> StartProgress(const QString& title) override;

    QStringList warnings;
};

} // namespace sonivane::bench
