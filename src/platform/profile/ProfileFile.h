#pragma once

#include <QString>
#include <memory>

namespace sonivane {

// A profile file of sections and key=value lines. Keys and sections are found without
// regard to letter case; sections, keys and comments the program does not know are kept
// when the file is written back. Values are the file's bytes, converted with
// toNative()/fromNative(), so a path in any encoding comes back as it went in.
class ProfileFile {
public:
    explicit ProfileFile(QString path);
    ~ProfileFile();
    ProfileFile(const ProfileFile&) = delete;
    ProfileFile& operator=(const ProfileFile&) = delete;

    // Reads the file. A missing file reads as empty and is fine; false when the file
    // exists but cannot be read (it is then never written over, see Save).
    bool Load();

    // The value of a key, whole; empty when the section or the key is missing.
    QString Value(const QString& section, const QString& key) const;

    // True when a value reads back exactly as written: no line break or NUL, and not
    // wrapped in double quotes (which the reader would strip).
    static bool CanStore(const QString& value);

    // Sets a key, creating the section when needed; false (nothing changed) for a value
    // that CanStore refuses.
    bool SetValue(const QString& section, const QString& key, const QString& value);

    // Writes the file through a temporary file in the same folder that is flushed to disk
    // and then renamed over it, so the old file stays whole when anything fails. False
    // when the file could not be written or Load failed on an existing file.
    bool Save() const;

private:
    struct Store;
    QString path_;
    bool writable_ = true;
    std::unique_ptr<Store> store_;
};

} // namespace sonivane
