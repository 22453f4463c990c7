/*
 * Implements Dialogs with Qt's modal boxes over the main window, and a progress window that
 * appears only once the work has run long enough. Each question method holds a QuestionScope while
 * its box is open. The first scope to open tells every running QtProgress to bank its worked time
 * and hide, and the last scope to close restarts their clocks. A QtProgress adds itself to the
 * owner's progresses_ list when it is made and removes itself when it is destroyed. The operation
 * polls Update, which shows the window, fills in its label and value, pumps events and reports
 * whether the person cancelled.
 */
#include "platform/desktop/QtDialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <algorithm>
#include <memory>
#include <vector>

namespace sonivane {

namespace {

const QString kTitle = QStringLiteral("Sonivane");

// Without a window the dialog keeps Qt's own placement. adjustSize runs first so that width and
// height are final: a 400x300 dialog over a window centred at (800,500) gets its top-left corner
// at (600,350).
void centreOver(QWidget* dialog, QWidget* window) {
    if (!window)
        return;
    dialog->adjustSize();
    const QRect main = window->frameGeometry();
    dialog->move(main.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}

// A progress window that shows when told, never by a timer of its own.
class ProgressWindow : public QProgressDialog {
public:
    using QProgressDialog::QProgressDialog;
    // Marks the window as shown once, which keeps Qt from showing it again on a timer.
    void showNow() { forceShow(); }
};

// Work time after which the progress window shows.
constexpr qint64 kShowAfterMs = 500;

} // namespace

// The progress window is made only when it is to be seen: a dialog made at the start
// starts its own timer, which would show it over a question that the operation asks.
class QtProgress : public Dialogs::Progress {
public:
    // Registers first, so that a question opened during the operation pauses this progress too.
    // The clock starts only when no question is open; otherwise QuestionClosed starts it.
    QtProgress(QtDialogs& owner, const QString& title) : owner_(owner), title_(title) {
        owner_.progresses_.push_back(this);
        if (owner_.questionsOpen_ == 0)
            clock_.start();
    }
    // Removes itself so that a scope never reaches a destroyed progress; the owner must outlive
    // every progress it starts.
    ~QtProgress() override { std::erase(owner_.progresses_, this); }
    QtProgress(const QtProgress&) = delete;
    QtProgress& operator=(const QtProgress&) = delete;

    bool Update(qint64 done, qint64 total, const QString& currentName) override {
        // The value is in thousandths and capped at 999, so the bar does not read full before the
        // work returns; 3 of 4 gives 750. A total of zero or less shows 0.
        const int value = total > 0 ? int(std::min<qint64>(done * 1000 / total, 999)) : 0;
        // Shows only while no question is open and once the worked time reaches kShowAfterMs; show
        // does nothing further when the window is already visible.
        if (owner_.questionsOpen_ == 0 && worked() >= kShowAfterMs)
            show();
        if (window_) {
            window_->setLabelText(currentName);
            window_->setValue(value);
        }
        // The work runs on the window's thread, so without this the window would neither paint nor
        // see a click on Cancel.
        QApplication::processEvents();
        // True means go on; false comes only after the person has cancelled a window that exists.
        return !(window_ && window_->wasCanceled());
    }

    // A question opened: its time is the person's, not the work's.
    void QuestionOpened() {
        // An invalid clock is already stopped, so a second call adds no time twice.
        if (clock_.isValid())
            workedMs_ += clock_.elapsed();
        clock_.invalidate();
        if (window_)
            window_->hide();
    }
    void QuestionClosed() { clock_.start(); }

private:
    // Banked time plus the running stretch: 300 ms before a question and 250 ms after it give 550,
    // which is past kShowAfterMs.
    qint64 worked() const { return workedMs_ + (clock_.isValid() ? clock_.elapsed() : 0); }

    void show() {
        // The window is made on its first show. Its range of 0 to 1000 fits Update's thousandths,
        // and with auto close and auto reset off, reaching a value neither hides nor clears it.
        if (!window_) {
            window_ = std::make_unique<ProgressWindow>(title_, QStringLiteral("Cancel"), 0, 1000,
                                                       owner_.window_);
            window_->setWindowTitle(kTitle);
            window_->setWindowModality(Qt::WindowModal);
            window_->setAutoClose(false);
            window_->setAutoReset(false);
            window_->showNow();
        } else if (!window_->isVisible()) {
            window_->show();
        } else {
            return;
        }
        // It takes the keys, so that Escape cancels.
        window_->raise();
        window_->activateWindow();
    }

    QtDialogs& owner_;
    QString title_;
    QElapsedTimer clock_; // runs while no question is open
    qint64 workedMs_ = 0;
    std::unique_ptr<ProgressWindow> window_;
};

// Held while a question or warning waits for a person.
class QtDialogs::QuestionScope {
public:
    explicit QuestionScope(QtDialogs& owner) : owner_(owner) {
        // Only the first of nested questions pauses the progresses; the counter keeps later ones
        // from pausing them again.
        if (owner_.questionsOpen_++ == 0)
            for (QtProgress* p : owner_.progresses_)
                p->QuestionOpened();
    }
    ~QuestionScope() {
        // Only the close of the last open question resumes them.
        if (--owner_.questionsOpen_ == 0)
            for (QtProgress* p : owner_.progresses_)
                p->QuestionClosed();
    }
    QuestionScope(const QuestionScope&) = delete;
    QuestionScope& operator=(const QuestionScope&) = delete;

private:
    QtDialogs& owner_;
};

void QtDialogs::Warning(const QString& text) {
    const QuestionScope asking(*this);
    QMessageBox box(QMessageBox::Warning, kTitle, text, QMessageBox::Ok, window_);
    // Plain text, so that a file name containing markup-like characters shows as written.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString QtDialogs::InputBox(const QString& prompt, const QString& title, const QString& defaultText,
                            QPoint topLeft) {
    const QuestionScope asking(*this);
    QInputDialog dialog(window_);
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setTextValue(defaultText);
    dialog.setInputMode(QInputDialog::TextInput);
    // The caller chooses where the input box goes, whereas the folder picker is centred over the
    // window.
    dialog.move(topLeft);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.textValue();
}

QString QtDialogs::BrowseForFolder(const QString& title, const QString& startFolder) {
    const QuestionScope asking(*this);
    QFileDialog dialog(window_, title, startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    centreOver(&dialog, window_);
    // A cancelled dialog, or one accepted with nothing selected, gives an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

bool QtDialogs::Confirm(const QString& title, const QString& text) {
    const QuestionScope asking(*this);
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                    window_);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    // Enter answers Yes and Escape answers No.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

Dialogs::OverwriteAnswer QtDialogs::AskOverwrite(const QString& targetPath) {
    const QuestionScope asking(*this);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm File Replace"),
                    QStringLiteral("This folder already contains a file named\n%1\n\nReplace it?")
                        .arg(targetPath),
                    QMessageBox::NoButton, window_);
    box.setTextFormat(Qt::PlainText);
    QPushButton* replace = box.addButton(QStringLiteral("Replace"), QMessageBox::YesRole);
    QPushButton* replaceAll = box.addButton(QStringLiteral("Replace all"), QMessageBox::YesRole);
    QPushButton* skip = box.addButton(QStringLiteral("Skip"), QMessageBox::NoRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(replace);
    box.setEscapeButton(cancel);
    // Escape presses Cancel, and any close that matches none of the first three buttons falls
    // through to Cancel as well.
    box.exec();
    if (box.clickedButton() == replace)
        return OverwriteAnswer::Replace;
    if (box.clickedButton() == replaceAll)
        return OverwriteAnswer::ReplaceAll;
    if (box.clickedButton() == skip)
        return OverwriteAnswer::Skip;
    return OverwriteAnswer::Cancel;
}

// The returned progress registers itself with this object and must be destroyed before it.
std::unique_ptr<Dialogs::Progress> QtDialogs::StartProgress(const QString& title) {
    return std::make_unique<QtProgress>(*this, title);
}

} // namespace sonivane
