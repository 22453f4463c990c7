#pragma once

#include "DialogsStandIn.h"
#include "main_window/frmMain.h"

#include <QString>
#include <QStringList>
#include <map>
#include <memory>

namespace sonivane::bench {

// The real window with the real media channel, mixer, volumes and input state; only the
// modal dialogs are a stand-in. Its settings file lives in appFolder.
struct BenchWindow {
    DialogsStandIn* dialogs = nullptr;
    std::unique_ptr<frmMain> window;
};

// Writes appFolder/Sonivane.ini with the shown folder and the target slots.
bool WriteSettings(const QString& appFolder, const QString& path,
                   const std::map<int, QString>& slots);
BenchWindow MakeWindow(const QString& appFolder);
// Shows the window, activates it and waits until it is exposed and active.
bool ShowAndActivate(frmMain& w);
// Presses the mouse on item i of the file list (the window plays at the press), then
// releases it.
void PressFile(frmMain& w, int i);
int IndexOf(frmMain& w, const QString& name);
// A key pressed and released at once, sent to the focused widget.
void TypeKey(Qt::Key key);

// Resident memory of this process now and at its peak, in kB (-1 when unknown).
long ResidentKb();
long PeakResidentKb();
// User plus system CPU time of this process in seconds.
double CpuSeconds();

// Runs a program to its end; true when it exited with 0.
bool Run(const QString& program, const QStringList& args);

} // namespace sonivane::bench
