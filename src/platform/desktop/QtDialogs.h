#pragma once

#include "platform/Dialogs.h"

#include <QPointer>
#include <QWidget>
#include <vector>

namespace sonivane {

class QtProgress;

// The real dialogs: Qt's modal message box, input box, folder picker and progress
// dialog, placed over the main window. While a question or warning is open, no progress
// window shows and its clock stands still. Window's thread only.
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
    friend class QtProgress;
    class QuestionScope;

    QPointer<QWidget> window_;
    std::vector<QtProgress*> progresses_; // the running ones, each removing itself
    int questionsOpen_ = 0;
};

} // namespace sonivane
