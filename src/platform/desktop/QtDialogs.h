#pragma once

#include "platform/Dialogs.h"

#include <QPointer>
#include <QWidget>

namespace sonivane {

// The real dialogs: Qt's modal message box, input box, folder picker and progress
// dialog, placed over the main window.
class QtDialogs : public Dialogs {
public:
    void setMainWindow(QWidget* window) { window_ = window; }

    void Warning(const QString& text) override;
    QString InputBox(const QString& prompt, const QString& title, const QString& defaultText,
                     QPoint topLeft) override;
    QString BrowseForFolder(const QString& title, const QString& startFolder) override;
    bool Confirm(const QString& title, const QString& text) override;
    OverwriteAnswer AskOverwrite(const QString& targetPath) override;
    std::unique_ptr<Progress> StartProgress(const QString& title) override;

private:
    QPointer<QWidget> window_;
};

} // namespace sonivane
