/*
 * Shows a folder as rows: its ancestors from the root down, then its subfolders, indented by
 * level. A row maps to a list index by subtracting depth()+1, so the current folder's row,
 * depth(), is index -1. show() reads the folder first and rebuilds path_, ancestors_, subfolders_
 * and the rows only when that read succeeds; setPath adds path cleaning and the Change signal.
 * Icons are loaded once, on the first event-loop turn after the first show.
 */
#include "main_window/FolderList.h"

#include "platform/files/DirectoryReader.h"
#include "platform/files/Paths.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QStyle>
#include <QTimer>

namespace sonivane {

FolderList::FolderList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // Double-clicking the current folder (index -1) does nothing; any ancestor or subfolder is
        // opened.
        const int i = row(item) - depth() - 1;
        if (i != -1)
            setPath(List(i));
    });
}

QString FolderList::List(int i) const {
    if (i >= 0)
        return i < subfolders_.size() ? JoinPath(path_, subfolders_[i]) : QString();
    // With three ancestors depth() is 2, so index -2 gives row 1, the parent, and -4 gives row -1,
    // an empty string.
    const int row = depth() + 1 + i;
    return row >= 0 && row < ancestors_.size() ? ancestors_[row] : QString();
}

int FolderList::ListIndex() const {
    const int row = currentRow();
    return row < 0 ? -1 : row - depth() - 1;
}

bool FolderList::setListIndex(int i) {
    const int row = i + depth() + 1;
    if (row < 0 || row >= count())
        return false;
    setCurrentRow(row);
    return true;
}

bool FolderList::setPath(const QString& path) {
    // Relative paths are refused; cleaning comes before the comparison, so "/a/" and "/a" count as
    // one folder and raise no Change.
    if (!path.startsWith(u'/'))
        return false;
    const QString folder = QDir::cleanPath(path);
    // Taken before show(), which overwrites path_.
    const bool changed = folder != path_;
    if (!show(folder))
        return false;
    if (changed)
        Q_EMIT Change();
    return true;
}

bool FolderList::Refresh() {
    return show(path_);
}

bool FolderList::show(const QString& folder) {
    QStringList subfolders;
    // Both reads happen before any member changes, so a failure leaves the list as it was.
    if (!IsFolder(folder) || !ReadSubfolders(folder, subfolders))
        return false;
    path_ = folder;
    subfolders_ = subfolders;
    ancestors_.clear();
    for (QString p = folder; !p.isEmpty(); p = ParentFolder(p))
        ancestors_.prepend(p);

    clear();
    const QString indentUnit = QStringLiteral("  ");
    for (int level = 0; level < ancestors_.size(); ++level) {
        const QString& a = ancestors_[level];
        addItem(indentUnit.repeated(level) + (level == 0 ? a : BaseName(a)));
    }
    const QString childIndent = indentUnit.repeated(int(ancestors_.size()));
    for (const QString& s : subfolders_)
        addItem(childIndent + s);
    // Once icons are loaded, every rebuild sets them at once; before that, only one load is queued
    // however often show runs.
    if (iconsLoaded_) {
        SetIcons();
    } else if (!iconsQueued_) {
        iconsQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            openIcon_ = style()->standardIcon(QStyle::SP_DirOpenIcon);
            closedIcon_ = style()->standardIcon(QStyle::SP_DirClosedIcon);
            iconsLoaded_ = true;
            SetIcons();
        });
    }
    // Highlights the current folder's row.
    setCurrentRow(depth());
    return true;
}

void FolderList::SetIcons() {
    for (int row = 0; row < count(); ++row)
        item(row)->setIcon(row <= depth() ? openIcon_ : closedIcon_);
}

void FolderList::keyPressEvent(QKeyEvent* e) {
    if (onKeyDown) {
        int key = e->key();
        onKeyDown(key, e->modifiers());
        // The handler may rewrite the key code; 0 means it was handled, and it never reaches
        // QListWidget.
        if (key == 0) {
            e->accept();
            return;
        }
    }
    QListWidget::keyPressEvent(e);
}

} // namespace sonivane
