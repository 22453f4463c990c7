#pragma once

#include <QPoint>
#include <QString>
#include <memory>

namespace sonivane {

// What the program asks of a person. The real implementation shows Qt's modal dialogs
// over the main window; tests answer through a scripted stand-in.
class Dialogs {
public:
    enum class OverwriteAnswer { Replace, ReplaceAll, Skip, Cancel };

    // A running progress display for a long operation.
    class Progress {
    public:
        virtual ~Progress() = default;
        // Reports how far the operation has come (bytes or files); returns false once
        // the user has asked to cancel.
        virtual bool Update(qint64 done, qint64 total, const QString& currentName) = 0;
    };

    virtual ~Dialogs() = default;

    // Warning message box titled "Sonivane" with one OK button; the text is plain text.
    virtual void Warning(const QString& text) = 0;
    // Modal text prompt with its top-left corner at topLeft (screen pixels); returns the
    // answer, or an empty text when the user cancels.
    virtual QString InputBox(const QString& prompt, const QString& title,
                             const QString& defaultText, QPoint topLeft) = 0;
    // Modal folder picker started at startFolder (may be empty), centred over the main
    // window; returns the chosen folder, or an empty text on cancel.
    virtual QString BrowseForFolder(const QString& title, const QString& startFolder) = 0;
    // Yes/No question whose affirmative answer is the default button (Return confirms,
    // Escape declines).
    virtual bool Confirm(const QString& title, const QString& text) = 0;
    // A file of that name exists in the target.
    virtual OverwriteAnswer AskOverwrite(const QString& targetPath) = 0;
    // Starts a progress display that appears only when the operation takes longer than
    // about half a second, not counting the time a question of the operation is open;
    // it never covers such a question. Once shown it takes the keys; Escape cancels.
    virtual std::unique_ptr<Progress> StartProgress(const QString& title) = 0;
};

} // namespace sonivane
