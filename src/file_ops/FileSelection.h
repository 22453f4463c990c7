#pragma once

#include <QString>

namespace sonivane {

// The file list as the file operations see it: the shown folder's files, which of them
// are selected, and a fresh read after files have gone or come.
class FileSelection {
public:
    virtual ~FileSelection() = default;

    virtual QString Folder() const = 0; // the folder the list shows
    virtual int Count() const = 0;
    virtual QString Name(int i) const = 0;
    virtual QString FullName(int i) const = 0;                 // the path of item i
    virtual QString FullNameOf(const QString& name) const = 0; // a name in the shown folder
    virtual bool IsSelected(int i) const = 0;
    virtual int SelectedCount() const = 0;
    virtual int FirstSelected() const = 0; // -1 when none
    // Reads the list again; the selection is lost.
    virtual void Reread() = 0;
    // Makes item i the current one and selects it, which plays it.
    virtual void Select(int i) = 0;
    // Reads the panes again and selects again the files that were selected.
    virtual void RereadKeepingSelection() = 0;
};

} // namespace sonivane
