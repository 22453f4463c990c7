/*
 * Checks a name given for a file against the plain-name rule and words the refusal for the user.
 * The sentence names the empty, dot and slash cases but not NUL, which IsPlainFileName also
 * refuses.
 */
#include "platform/files/FileName.h"

#include "platform/files/NativePath.h"

namespace sonivane {

bool IsPlainFileName(const QString& name) {
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
           !name.contains(QChar(u'\0'));
}

QString NotPlainFileNameText(const QString& name) {
    return QStringLiteral("%1 is not a valid file name: a name must not be empty, \".\" or "
                          "\"..\", and must not contain \"/\".")
        .arg(quotedName(name));
}

} // namespace sonivane
