#include "platform/desktop/QtDialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

namespace sonivane {

namespace {

const QString kTitle = QStringLiteral("Sonivane");

void centreOver(QWidget* dialog, QWidget* window) {
    if (!window)
        return;
    dialog->adjustSize();
    const QRect main = window->frameGeometry();
    dialog->move(main.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}

class QtProgress : public Dialogs::Progress {
public:
    QtProgress(QWidget* parent, const QString& title)
        : dialog_(title, QStringLiteral("Cancel"), 0, 1000, parent) {
        dialog_.setWindowTitle(kTitle);
        dialog_.setWindowModality(Qt::WindowModal);
        dialog_.setMinimumDuration(500);
        dialog_.setAutoClose(false);
        dialog_.setAutoReset(false);
        dialog_.setValue(0);
    }
    bool Update(qint64 done, qint64 total, const QString& currentName) override {
        const int value = total > 0 ? int(done * 1000 / total) : 0;
        dialog_.setLabelText(currentName);
        dialog_.setValue(std::min(value, 999));
        QApplication::processEvents();
        return !dialog_.wasCanceled();
    }

private:
    QProgressDialog dialog_;
};

} // namespace

void QtDialogs::Warning(const QString& text) {
    QMessageBox box(QMessageBox::Warning, kTitle, text, QMessageBox::Ok, window_);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString QtDialogs::InputBox(const QString& prompt, const QString& title, const QString& defaultText,
                            QPoint topLeft) {
    QInputDialog dialog(window_);
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setTextValue(defaultText);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.move(topLeft);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.textValue();
}

QString QtDialogs::BrowseForFolder(const QString& title, const QString& startFolder) {
    QFileDialog dialog(window_, title, startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    centreOver(&dialog, window_);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

bool QtDialogs::Confirm(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                    window_);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

Dialogs::OverwriteAnswer QtDialogs::AskOverwrite(const QString& targetPath) {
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
    box.exec();
    if (box.clickedButton() == replace)
        return OverwriteAnswer::Replace;
    if (box.clickedButton() == replaceAll)
        return OverwriteAnswer::ReplaceAll;
    if (box.clickedButton() == skip)
        return OverwriteAnswer::Skip;
    return OverwriteAnswer::Cancel;
}

std::unique_ptr<Dialogs::Progress> QtDialogs::StartProgress(const QString& title) {
    return std::make_unique<QtProgress>(window_, title);
}

} // namespace sonivane
