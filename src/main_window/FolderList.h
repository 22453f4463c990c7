#pragma once

#include <QIcon>
#include <QListWidget>
#include <QStringList>
#include <functional>

namespace sonivane {

// The folder list: the current folder with its ancestors above it and its subfolders
// below. Entries are addressed by index: -1 the current folder, -2, -3 ... its parent,
// grandparent and further up, 0 ... ListCount()-1 its subfolders.
class FolderList : public QListWidget {
    Q_OBJECT

public:
    explicit FolderList(QWidget* parent);

    QString Path() const { return path_; }
    // Shows a folder. Fails, and changes nothing, when the folder cannot be read.
    // Raises Change when it shows another folder.
    bool setPath(const QString& folder);
    bool Refresh();

    int ListCount() const { return int(subfolders_.size()); }
    QString List(int i) const;
    int ListIndex() const;
    bool setListIndex(int i);

    // Sees every key first; setting the key code to 0 swallows it.
    std::function<void(int& keyCode, Qt::KeyboardModifiers)> onKeyDown;

Q_SIGNALS:
    void Change();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    bool show(const QString& folder);
    int depth() const { return int(ancestors_.size()) - 1; }
    // Gives every entry its icon: open folders for the current folder and its ancestors,
    // closed ones for the subfolders.
    void SetIcons();

    // The desktop's folder icons. Looking them up first reads the icon theme, which takes
    // milliseconds the window's start need not wait for: they are taken once the event
    // loop runs, and the entries shown before then get theirs at that moment.
    QIcon openIcon_, closedIcon_;
    bool iconsLoaded_ = false;
    bool iconsQueued_ = false;

    QString path_;
    QStringList ancestors_; // root first, current folder last
    QStringList subfolders_;
};

} // namespace sonivane
