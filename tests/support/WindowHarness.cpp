#include "support/WindowHarness.h"

#include "main_window/FileList.h"
#include "main_window/FolderList.h"

#include <QTest>
#include <gtest/gtest.h>

namespace sonivane::test {

WindowHarness::WindowHarness(const QString& folder, bool show, const QString& settingsFolder,
                             DialogKind dialogKind,
                             const std::function<void(frmMainServices&)>& prepare) {
    frmMainServices s;
    s.media = std::make_unique<MediaChannel>();
    auto v = std::make_unique<ScriptedVolumes>();
    auto in = std::make_unique<ScriptedInput>();
    auto l = std::make_unique<RecordingLinkOpener>();
    if (dialogKind == DialogKind::Real) {
        auto d = std::make_unique<QtDialogs>();
        qtDialogs = d.get();
        s.dialogs = std::move(d);
    } else {
        auto d = std::make_unique<ScriptedDialogs>();
        dialogs = d.get();
        s.dialogs = std::move(d);
    }
    // The raw pointers are taken here, before the moves below leave the unique_ptrs empty.
    volumes = v.get();
    input = in.get();
    links = l.get();
    s.volumes = std::move(v);
    s.input = std::move(in);
    s.links = std::move(l);
    s.appFolder = settingsFolder.isEmpty() ? appFolder.path() : settingsFolder;
    // The analyses and heard marks beside the settings, so that a restart finds them.
    s.cacheFolder = s.appFolder + QStringLiteral("/cache");
    // prepare runs last, so it can replace any service or folder set above.
    if (prepare)
        prepare(s);
    window = std::make_unique<frmMain>(std::move(s));
    // Qt's dialogs need the window as their parent, so this can only happen once it exists.
    if (qtDialogs)
        qtDialogs->setMainWindow(window.get());
    if (!folder.isEmpty())
        window->Dir1->setPath(folder);
    if (show) {
        window->show();
        window->activateWindow();
        // An EXPECT, so a window that never becomes active fails the test but construction still
        // finishes.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
}

WindowHarness::~WindowHarness() {
    if (window)
        window->close();
}

void WindowHarness::clickFile(int i, Qt::KeyboardModifiers modifiers) {
    FileList* list = window->File1;
    const QModelIndex index = list->model()->index(i, 0);
    // Scrolling first puts the row inside the viewport, so its centre is a point the click can
    // reach.
    list->scrollTo(index);
    const QPoint centre = list->visualRect(index).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, centre);
}

long WindowHarness::status(const char* item) {
    std::string answer;
    // Any nonzero result from Mci gives -1; std::stol throws on an answer that does not start with
    // a number.
    if (window->Mci(std::string("status voice1 ") + item, &answer, 100) != 0)
        return -1;
    return std::stol(answer);
}

QStringList Names(const FileList& list) {
    QStringList names;
    for (int i = 0; i < list.ListCount(); ++i)
        names.append(list.List(i));
    return names;
}

QList<int> SelectedRows(const FileList& list) {
    QList<int> rows;
    for (int i = 0; i < list.ListCount(); ++i)
        if (list.Selected(i))
            rows.append(i);
    return rows;
}

} // namespace sonivane::test
