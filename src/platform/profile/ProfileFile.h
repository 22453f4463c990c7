#pragma once

#include "common/Result.h"

#include <QString>
#include <QStringList>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace sonivane {

// Why a profile file was not read, a value not taken or the file not written. The message
// begins with the file's path and names the cause, e.g.
// "/home/u/.config/sonivane/Sonivane.ini: cannot create a temporary file: Read-only file system".
enum class ProfileError {
    Unreadable,       // the file exists but cannot be read; it is then never written over
    Unstorable,       // a value, section or key that the file cannot hold
    WouldNotReadBack, // the edited text would not read back as the values set: not written
    WriteFailed,      // the new file could not be written; the old one stays whole
    ReadOnly,         // the file is read-only, or this user may not write it: kept as it is
};

// A profile file of sections and key=value lines. Keys and sections are found without
// regard to letter case. A save changes only the values of the keys set (and adds the
// missing ones), so a hand-edited file keeps every other byte: comments, lines the reader
// skips, duplicate keys, blanks, the byte order mark and its line ends. Values are the
// file's bytes, converted with toNative()/fromNative(), so a path in any encoding comes
// back as it went in.
class ProfileFile {
public:
    // Who the file on disk is: a hand edit changes its inode (an editor that saves by rename),
    // its size, its modification time or, whatever a tool sets back, its change time.
    struct Identity {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Identity& o) const;
        // The file that `path` names now, links followed; exists is false when there is
        // none or it cannot be looked at.
        static Identity Of(const QString& path);
    };

    explicit ProfileFile(QString path);
    ~ProfileFile();
    ProfileFile(const ProfileFile&) = delete;
    ProfileFile& operator=(const ProfileFile&) = delete;

    // Reads the file. A missing file reads as empty and is fine; Unreadable when the file
    // exists but cannot be read (it is then never written over, see Save).
    Result<ProfileError> Load();

    // The value of a key, whole; empty when the section or the key is missing.
    QString Value(const QString& section, const QString& key) const;
    // The same; none when the section or the key is missing.
    std::optional<QString> Find(const QString& section, const QString& key) const;
    // The keys of a section, the file's and those set, each once.
    QStringList Keys(const QString& section) const;

    // True when a value reads back exactly as written: no line break or NUL, and not
    // wrapped in double quotes (which the reader would strip).
    static bool CanStore(const QString& value);

    // Sets a key, creating the section when needed; Unstorable (nothing changed) for a
    // value that CanStore refuses, or a section or key name that a line cannot hold.
    Result<ProfileError> SetValue(const QString& section, const QString& key, const QString& value);

    // Writes the file's text with the values set (see SetProfileValues) through a temporary
    // file in the same folder that is flushed to disk and then renamed over it, so the old
    // file stays whole when anything fails. A symbolic link is followed: the file it points
    // to is replaced (temporary file beside it) and the link stays. The new file keeps the
    // owner, group and mode of the old one (see KeepOwnerAndMode); a first one gets the owner
    // of its folder when that is another user's, and mode 0644. Nothing
    // is written when the text would not read back as the values held here, or when it is
    // unchanged. A file without any write permission bit, or one this user may not write
    // (its permissions, not the folder's, decide), is never replaced: ReadOnly. Unreadable
    // after a Load that failed on an existing file, WouldNotReadBack, or WriteFailed with
    // the failing step and its cause.
    Result<ProfileError> Save();

    // The file as the last Load read it or the last Save wrote it.
    const Identity& LastIdentity() const { return identity_; }

private:
    struct Store;
    // An Error whose message is the path, then `cause`.
    Error<ProfileError> Fail(ProfileError kind, const QString& cause) const;
    // The file's text with the values set.
    std::string EditedText() const;
    // Writes `data` as the file `target` through a temporary file beside it.
    Result<ProfileError> Replace(const QByteArray& target, const std::string& data);

    QString path_;
    std::optional<Error<ProfileError>> loadError_; // the last Load's, kept for Save
    std::unique_ptr<Store> store_;
    Identity identity_;
};

} // namespace sonivane
