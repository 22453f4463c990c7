#pragma once

#include <QString>

namespace sonivane {

// A name that stays in its folder: not empty, "." or "..", no "/" (which would move the
// file elsewhere) and no NUL (which no file name can hold).
bool IsPlainFileName(const QString& name);

// Why `name` is not a plain file name, as a sentence for the user.
QString NotPlainFileNameText(const QString& name);

} // namespace sonivane
