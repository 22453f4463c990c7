#include "platform/files/Trash.h"

#include "platform/files/NativePath.h"

#include <gio/gio.h>
#include <memory>

namespace sonivane {

namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

} // namespace

bool Trash::MoveToTrash(const QString& path, QString& reason) {
    std::unique_ptr<GFile, ObjectUnref> file(g_file_new_for_path(toNative(path).constData()));
    GError* raw = nullptr;
    const bool ok = g_file_trash(file.get(), nullptr, &raw);
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (ok)
        return true;
    reason = error ? QString::fromUtf8(error->message) : QStringLiteral("Unknown error");
    return false;
}

} // namespace sonivane
