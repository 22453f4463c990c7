#pragma once

// ctest runs the sound tests side by side, each on a sound server of its own: the rig
// starts several, and ctest hands each test one of them as a resource (see
// tests/CMakeLists.txt). This points the process at the server it was given.
namespace sonivane::test {

// Reads the resource ctest allocated (CTEST_RESOURCE_GROUP_0_<KIND> = "id:N,slots:1")
// and sets PULSE_SERVER, HOME and XDG_RUNTIME_DIR to server N under SONIVANE_RIG_BASE.
// Without an allocation (ctest run without the resource file, or the binary run by hand)
// the environment stays as it is: ctest's own points at server 0. The allocation is
// then removed from the environment, so that a child test keeps the server its parent
// gives it.
void UseAllocatedServer();

} // namespace sonivane::test
