#pragma once

#include <QString>

namespace sonivane {

// The freedesktop.org Trash through GIO: a file on the home volume goes to the home
// trash ($XDG_DATA_HOME/Trash), a file elsewhere to that volume's own .Trash-UID.
class Trash {
public:
    // Moves the file (a link itself, not its target) to the trash. On failure returns
    // false with GIO's reason, which names the cause (no trash on this volume,
    // permission denied, ...); the file is then where it was.
    bool MoveToTrash(const QString& path, QString& reason);
};

} // namespace sonivane
