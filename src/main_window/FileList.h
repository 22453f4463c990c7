#pragma once

#include "main_window/FileListModel.h"
#include "main_window/FilePattern.h"

#include <QListView>
#include <vector>

namespace sonivane {

// The file list: the sound files of one folder with extended multi-selection. A click,
// a key that moves the selection, and every change that the program makes to
// Selected(i) or ListIndex raise Click.
class FileList : public QListView {
    Q_OBJECT

public:
    explicit FileList(QWidget* parent);

    QString Path() const { return path_; }
    // Shows the files of a folder; fails, changing nothing, when it cannot be read.
    bool setPath(const QString& folder);
    // The pattern as set (see FilePatternSuffixes for what it accepts); the default
    // until one is set. An empty one sets the default back.
    QString Pattern() const { return pattern_; }
    bool PatternSet() const { return patternSet_; }
    void setPattern(const QString& pattern);
    // Re-reads the folder; afterwards nothing is selected and no item is current.
    void Refresh();
    // Reads the folder again after a change on disk. When its files differ, shows them
    // keeping, by name, the selected files, the current one and the one at the top of the
    // view; raises no Click. False when nothing changed.
    bool Reread();

    int ListCount() const { return int(model_.names().size()); }
    QString List(int i) const;
    bool Selected(int i) const;
    void setSelected(int i, bool selected);
    // Counted from the selection's ranges, not item by item: a click in a folder of
    // 100,000 files must not walk them all before the sound starts.
    int SelectedCount() const;
    // The smallest selected index above base, or -1.
    int NextSelected(int base) const;
    // Makes `current` the current item and exactly `rows` (ascending) the selection, each
    // in one step, and raises Click once: 10,000 files named at start or dropped must not
    // run the click handling once per file over a growing selection.
    void SelectRows(const std::vector<int>& rows, int current);
    int ListIndex() const;
    void setListIndex(int i);
    QString FileName() const;

Q_SIGNALS:
    void Click();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    bool read(const QString& folder);
    void select(const std::vector<int>& rows, int current);

    FileListModel model_;
    QString path_;
    QString pattern_ = QString::fromLatin1(kDefaultFilePattern);
    bool patternSet_ = false;
    bool selectionDirty_ = false;
};

} // namespace sonivane
