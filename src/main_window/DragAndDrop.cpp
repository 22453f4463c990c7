// Folders and sound files dropped on the window from a file manager or another program.
// Dragging files out of the file list is the list's own (FileList, FileListModel).
#include "main_window/FileList.h"
#include "main_window/FilePattern.h"
#include "main_window/frmMain.h"
#include "platform/files/FileUris.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <sys/stat.h>

namespace sonivane {

namespace {

const QString kUriListType = QStringLiteral("text/uri-list");

bool Stat(const QString& path, struct stat& st) {
    return ::stat(toNative(path).constData(), &st) == 0;
}

bool HasSuffix(const QString& name, const QStringList& suffixes) {
    for (const QString& suffix : suffixes)
        if (name.endsWith(suffix, Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace

frmMain::DroppedPaths frmMain::ResolveDrop(const QStringList& paths) const {
    // As on the command line: the first item decides. A folder opens by itself; a sound
    // file opens its folder, together with the other dropped sound files of that folder.
    // Folders are resolved, a file keeps its own name (a link keeps its name in the list).
    const QStringList suffixes = FilePatternSuffixes(File1->Pattern());
    DroppedPaths drop;
    // Thousands of files of one folder name it the same way: resolved once.
    QString lastParent, lastCanonical;
    for (const QString& path : paths) {
        struct stat st {};
        if (!Stat(path, st))
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (drop.folder.isEmpty()) {
                drop.folder = getCanonicalPath(path);
                return drop;
            }
            continue;
        }
        if (!S_ISREG(st.st_mode) || !HasSuffix(BaseName(path), suffixes))
            continue;
        const QString named = ParentFolder(path);
        if (named != lastParent) {
            lastParent = named;
            lastCanonical = getCanonicalPath(named);
        }
        const QString& parent = lastCanonical;
        if (parent.isEmpty())
            continue;
        if (drop.folder.isEmpty())
            drop.folder = parent;
        else if (parent != drop.folder && !SameDirectory(parent, drop.folder))
            continue;
        drop.files.append(BaseName(path));
    }
    return drop;
}

// A drop is taken only while no file operation runs (it would change the panes under
// the operation), and never from this window itself: a selection dragged a little and
// let go over the window must not read the folder again and restart its sound.
frmMain::DroppedPaths frmMain::DropOf(const QDropEvent* event) const {
    if (OperationRunning() || !event->mimeData()->hasFormat(kUriListType))
        return {};
    if (const auto* source = qobject_cast<const QWidget*>(event->source());
        source && source->window() == this)
        return {};
    return ResolveDrop(LocalPathsOfUriList(event->mimeData()->data(kUriListType)));
}

void frmMain::dragEnterEvent(QDragEnterEvent* event) {
    if (DropOf(event).folder.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void frmMain::dragMoveEvent(QDragMoveEvent* event) {
    // What it carries was checked as it entered; an operation may have started since.
    if (OperationRunning()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void frmMain::dropEvent(QDropEvent* event) {
    const DroppedPaths drop = DropOf(event);
    if (drop.folder.isEmpty()) {
        event->ignore();
        return;
    }
    // Nothing is taken from the source: the program only opens what it was given.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    OpenFolderWithFiles(drop.folder, drop.files);
}

} // namespace sonivane
