#pragma once

#include "platform/Dialogs.h"
#include "support/QtPrinters.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <optional>

namespace sonivane::test {

// Stand-in for the modal dialogs, which wait for a person: answers come from queues
// filled by the test, and every question is logged. An empty queue gives the answer
// that changes nothing (cancel, no, empty text).
class ScriptedDialogs : public Dialogs {
public:
    void Warning(const QString& text) override;
    QString InputBox(const QString& prompt, const QString& title, const QString& defaultText,
                     QPoint topLeft) override;
    QString BrowseForFolder(const QString& title, const QString& startFolder) override;
    bool Confirm(const QString& title, const QString& text) override;
    OverwriteAnswer AskOverwrite(const QString& targetPath) override;
    std::unique_ptr<Progress> StartProgress(const QString& title) override;

    std::deque<QString> inputAnswers;
    std::deque<QString> folderAnswers;
    std::deque<bool> confirmAnswers;
    std::deque<OverwriteAnswer> overwriteAnswers;
    // Cancel a progress display once this many updates have been made (-1: never).
    int cancelProgressAfter = -1;

    QStringList warnings;
    QStringList confirmations; // "title|text"
    QStringList overwriteQuestions;
    struct InputCall {
        QString prompt, title, defaultText;
        QPoint topLeft;
    };
    std::vector<InputCall> inputCalls;
    struct BrowseCall {
        QString title, startFolder;
    };
    std::vector<BrowseCall> browseCalls;
    int progressUpdates = 0;
};

} // namespace sonivane::test
