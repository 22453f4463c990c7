#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <vector>

namespace sonivane {

// What the command line `sonivane [FOLDER | FILE...]` asks for.
struct CommandLine {
    enum class Action { Start, ShowHelp, ShowVersion, Fail };
    Action action = Action::Start;
    // Set by ParseCommandLine: the paths as given, their bytes kept (NativePath.h).
    QStringList paths;
    // Set by ResolveStartPaths: the folder to open (empty: the usual start) and the names
    // of the files in it to select and play.
    QString startFolder;
    QStringList startFiles;
    // Lines for stdout (help, version) or stderr (paths not used, errors); the bytes of
    // a path are kept, so a name that is not UTF-8 shows as it is on disk.
    QByteArray output;
    QByteArrayList errors;
};

// The arguments without the options that QApplication takes for itself (-platform NAME,
// -style=NAME, -reverse, ...), so that they can be read before it exists. It takes out
// every option Qt may take, also one Qt would refuse: such an option is then reported by
// the parse after QApplication, never wrongly before it.
std::vector<const char*> WithoutQtOptions(int argc, const char* const* argv);

// True when the arguments (without Qt's options) ask only for text: --help, --version,
// or an option that is not ours, which fails. main() then answers without starting the
// window, so that it works without a display.
bool AsksOnlyForText(int argc, const char* const* argv);

// Reads the options and the paths from the program's arguments as bytes (argv after
// QApplication took out its own options). Help and version text go to `output`.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// Checks each path and chooses what the window opens: the first folder, or the folder
// of the first sound file together with the sound files named in that same folder.
// Each path that is not used gives one line in `errors`; the start goes on without it.
void ResolveStartPaths(CommandLine& cl);

} // namespace sonivane
