#pragma once

#include "main_window/frmMain.h"
#include "support/WindowHarness.h"

#include <QString>
#include <map>
#include <memory>

namespace sonivane::bench {

// Prints the warnings the window gave (its dialogs are scripted, nobody sees them) while
// the window is still there, then deletes the harness.
struct WarningsToStderr {
    void operator()(test::WindowHarness* h) const;
};

// The tests' harness: the real window with the real media channel, scripted dialogs, and
// here the live drive list and input state, as the program has them.
using BenchWindow = std::unique_ptr<test::WindowHarness, WarningsToStderr>;

// Writes appFolder/Sonivane.ini with the shown folder and the target slots.
bool WriteSettings(const QString& appFolder, const QString& path,
                   const std::map<int, QString>& slots);
// The window with its settings file in appFolder; not shown yet.
BenchWindow MakeWindow(const QString& appFolder);
// Shows the window, activates it and waits until it is exposed and active.
bool ShowAndActivate(frmMain& w);
int IndexOf(frmMain& w, const QString& name);
// A key pressed and released at once, sent to the focused widget.
void TypeKey(Qt::Key key);

// Resident memory of this process now and at its peak, in kB (-1 when unknown).
long ResidentKb();
long PeakResidentKb();
// User plus system CPU time of this process in seconds.
double CpuSeconds();

} // namespace sonivane::bench
