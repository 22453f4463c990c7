/*
 * A list view of the file names of one folder that match a pattern, with multiple selection and
 * drag-out. read fills the model and takes the folder only when reading succeeds. Reread refreshes
 * in place, keeping the selection, current row and top row by name. Every user change of the
 * selection raises Click once: on the press, on the key, or on the release when Qt settled the
 * selection late. selectionDirty_ is the flag the selection model sets and the mouse and key
 * handlers clear.
 */
#include "main_window/FileList.h"

#include "platform/files/DirectoryReader.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSet>
#include <algorithm>
#include <vector>

namespace sonivane {

FileList::FileList(QWidget* parent) : QListView(parent) {
    setModel(&model_);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Batched layout with uniform item sizes keeps folders of many thousands of names quick to
    // show.
    setLayoutMode(QListView::Batched);
    setBatchSize(2000);
    // The selected files can be dragged out as a copy; drops go to the window.
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    // Any change of selection or current row marks the selection dirty; the handlers below turn
    // that into at most one Click.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionDirty_ = true; });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { selectionDirty_ = true; });
}

bool FileList::read(const QString& folder) {
    QStringList names;
    if (!ReadMatchingFiles(folder, FilePatternSuffixes(pattern_), names))
        return false;
    // path_ changes only on success, so a failed read leaves the previous folder.
    path_ = folder;
    model_.setNames(folder, std::move(names));
    return true;
}

bool FileList::setPath(const QString& folder) {
    return read(folder);
}

void FileList::setPattern(const QString& pattern) {
    // An empty pattern falls back to the default; the folder is read again only once one has been
    // set.
    patternSet_ = !pattern.isEmpty();
    pattern_ = patternSet_ ? pattern : QString::fromLatin1(kDefaultFilePattern);
    if (!path_.isEmpty())
        read(path_);
}

void FileList::Refresh() {
    // A folder that can no longer be read shows empty but stays the path, so a later Reread can
    // find it again.
    if (!read(path_))
        model_.setNames(path_, {});
}

bool FileList::Reread() {
    QStringList names;
    if (!ReadMatchingFiles(path_, FilePatternSuffixes(pattern_), names))
        names.clear(); // the folder went: it shows nothing, as after Refresh
    // Unchanged names leave the view and its selection alone and return false.
    if (names == model_.names())
        return false;
    QSet<QString> selected;
    for (const QItemSelectionRange& r : selectionModel()->selection())
        for (int row = r.top(); r.isValid() && row <= r.bottom(); ++row)
            selected.insert(List(row));
    const int currentRow = ListIndex();
    const QString current = FileName();
    // The row at the top-left corner, so the same name can be scrolled back to the top afterwards.
    const QString top = List(indexAt(QPoint(1, 1)).row());
    model_.setNames(path_, std::move(names));
    std::vector<int> rows;
    int newCurrent = -1, newTop = -1;
    for (int i = 0; i < ListCount(); ++i) {
        const QString& name = model_.names().at(i);
        if (selected.contains(name))
            rows.push_back(i);
        if (name == current)
            newCurrent = i;
        if (name == top)
            newTop = i;
    }
    // A current file that went leaves its place current.
    if (newCurrent < 0 && currentRow >= 0)
        newCurrent = std::min(currentRow, ListCount() - 1);
    select(rows, newCurrent);
    if (newTop >= 0)
        scrollTo(model_.index(newTop), QAbstractItemView::PositionAtTop);
    return true;
}

QString FileList::List(int i) const {
    return i >= 0 && i < ListCount() ? model_.names().at(i) : QString();
}

bool FileList::Selected(int i) const {
    return i >= 0 && i < ListCount() && selectionModel()->isSelected(model_.index(i));
}

void FileList::setSelected(int i, bool selected) {
    if (i < 0 || i >= ListCount())
        return;
    selectionModel()->select(model_.index(i), selected ? QItemSelectionModel::Select
                                                       : QItemSelectionModel::Deselect);
    Q_EMIT Click();
}

namespace {

// The selected rows as sorted, disjoint [first, last] intervals.
std::vector<std::pair<int, int>> selectedIntervals(const QItemSelection& selection) {
    // Qt ranges can overlap or touch: [3,5], [6,8] and [4,4] merge into [3,8].
    std::vector<std::pair<int, int>> rows;
    for (const QItemSelectionRange& r : selection)
        if (r.isValid())
            rows.emplace_back(r.top(), r.bottom());
    std::sort(rows.begin(), rows.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto& r : rows) {
        if (!merged.empty() && r.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    return merged;
}

} // namespace

// Counts the merged intervals so rows in overlapping ranges are counted once.
int FileList::SelectedCount() const {
    int n = 0;
    for (const auto& [first, last] : selectedIntervals(selectionModel()->selection()))
        n += last - first + 1;
    return n;
}

// With [2,4] and [7,9] selected, base 3 gives 4, base 4 gives 7, and base 9 gives -1; base -1
// gives the first selected row.
int FileList::NextSelected(int base) const {
    for (const auto& [first, last] : selectedIntervals(selectionModel()->selection()))
        if (last > base)
            return std::max(first, base + 1);
    return -1;
}

void FileList::SelectRows(const std::vector<int>& rows, int current) {
    select(rows, current);
    Q_EMIT Click();
}

void FileList::select(const std::vector<int>& rows, int current) {
    QItemSelection selection;
    // Groups ascending rows into runs of consecutive rows (a repeat stays in the run), one range
    // each; a run reaching outside the list is skipped whole.
    for (size_t i = 0; i < rows.size();) {
        size_t last = i;
        while (last + 1 < rows.size() && rows[last + 1] <= rows[last] + 1)
            ++last;
        if (rows[i] >= 0 && rows[last] < ListCount())
            selection.append(QItemSelectionRange(model_.index(rows[i]), model_.index(rows[last])));
        i = last + 1;
    }
    // Cleared first: Qt compares an old selection with the new one range by range.
    selectionModel()->clearSelection();
    // NoUpdate moves the current row without touching the selection just cleared.
    if (current >= 0 && current < ListCount())
        selectionModel()->setCurrentIndex(model_.index(current), QItemSelectionModel::NoUpdate);
    selectionModel()->select(selection, QItemSelectionModel::Select);
}

int FileList::ListIndex() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void FileList::setListIndex(int i) {
    // -1 clears the current row; an unchanged index does nothing, so no Click is raised.
    if (i < -1 || i >= ListCount() || i == ListIndex())
        return;
    selectionModel()->setCurrentIndex(i < 0 ? QModelIndex() : model_.index(i),
                                      QItemSelectionModel::NoUpdate);
    Q_EMIT Click();
}

QString FileList::FileName() const {
    return List(ListIndex());
}

// A press on an item is a click at once, so that sound starts without waiting for the
// release; a selection that Qt settles only at the release (a press on an item of a
// larger selection, a drag) raises Click again then.
void FileList::mousePressEvent(QMouseEvent* e) {
    QListView::mousePressEvent(e);
    // Cleared after Qt's own handling, so a selection made by this press raises only the Click
    // below and not a second one on release.
    selectionDirty_ = false;
    if (e->button() == Qt::LeftButton && indexAt(e->position().toPoint()).isValid())
        Q_EMIT Click();
}

void FileList::mouseMoveEvent(QMouseEvent* e) {
    QListView::mouseMoveEvent(e);
}

void FileList::mouseReleaseEvent(QMouseEvent* e) {
    QListView::mouseReleaseEvent(e);
    if (selectionDirty_) {
        selectionDirty_ = false;
        Q_EMIT Click();
    }
}

void FileList::mouseDoubleClickEvent(QMouseEvent* e) {
    // A double click acts as another press, so it raises Click again.
    mousePressEvent(e);
}

void FileList::keyPressEvent(QKeyEvent* e) {
    // Cleared before, so only a change made by this key raises Click.
    selectionDirty_ = false;
    QListView::keyPressEvent(e);
    if (selectionDirty_) {
        selectionDirty_ = false;
        Q_EMIT Click();
    }
}

} // namespace sonivane
