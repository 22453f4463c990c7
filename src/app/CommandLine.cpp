/*
 * Reads the program's arguments in stages: WithoutQtOptions drops the options Qt takes,
 * AsksOnlyForText decides whether only help, version or an error is wanted, ParseCommandLine feeds
 * every argument to a QCommandLineParser while keeping path bytes aside, and ResolveStartPaths
 * stats each path to pick the start folder and the files to select. Errors collect as lines in the
 * CommandLine rather than stopping the start.
 */
#include "app/CommandLine.h"

#include "platform/files/DirectoryReader.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "version/Version.h"

#include <QCommandLineParser>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/stat.h>

namespace sonivane {

namespace {

// Names the program in every message and in the usage line of the help.
const char* const kProgram = "sonivane";
// The kinds the file list shows.
const QString kSoundPattern = QStringLiteral("*.wav;*.mp3");

// One option list for parsing and for the help text.
void AddOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Listen through a folder of sound files and sort them while they play."));
    parser.addPositionalArgument(
        QStringLiteral("FOLDER|FILE"),
        QStringLiteral("A folder to open, or sound files (.wav, .mp3) of one folder to select "
                       "and play one after another."),
        QStringLiteral("[FOLDER | FILE...]"));
    parser.addHelpOption();
    parser.addVersionOption();
}

// Gives lines such as "sonivane: /x/y.wav: No such file or directory".
QByteArray Line(const QByteArray& path, const char* what) {
    return QByteArray(kProgram) + ": " + path + ": " + what;
}

bool IsSoundFileName(const QString& name) {
    // Compared case-insensitively, so "A.WAV" matches as well as "a.wav".
    for (const QString& suffix : PatternSuffixes(kSoundPattern))
        if (name.endsWith(suffix, Qt::CaseInsensitive))
            return true;
    return false;
}

// An absolute path without "." and "..": the folder of a file is resolved, the file's
// own name is kept (a link keeps its name in the list).
QString Absolute(const QString& path, bool folder) {
    // A relative path is joined to the working folder before it is resolved.
    const QString absolute = path.startsWith(u'/') ? path : JoinPath(WorkingFolder(), path);
    if (folder)
        return getCanonicalPath(absolute);
    const QString parent = getCanonicalPath(ParentFolder(absolute));
    // An empty result from getCanonicalPath makes the whole result empty, which the caller reports
    // with errno.
    return parent.isEmpty() ? QString() : JoinPath(parent, BaseName(absolute));
}

} // namespace

std::vector<const char*> WithoutQtOptions(int argc, const char* const* argv) {
    // The options of QGuiApplication, QApplication and the X11 platform, in Qt's
    // documentation; Qt takes each with one dash or two.
    static constexpr std::array<std::string_view, 19> withValue = {"platform",
                                                                   "platformpluginpath",
                                                                   "platformtheme",
                                                                   "plugin",
                                                                   "qwindowgeometry",
                                                                   "qwindowicon",
                                                                   "qwindowtitle",
                                                                   "session",
                                                                   "display",
                                                                   "geometry",
                                                                   "title",
                                                                   "icon",
                                                                   "name",
                                                                   "visual",
                                                                   "ncols",
                                                                   "im",
                                                                   "inputstyle",
                                                                   "style",
                                                                   "stylesheet"};
    static constexpr std::array<std::string_view, 9> flags = {
        "reverse",     "sync", "nograb", "dograb",       "testability",
        "widgetcount", "cmap", "qdevel", "qmljsdebugger"};
    const auto among = [](const auto& names, std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    std::vector<const char*> out;
    // argv[0] is kept, so the list can be parsed like a full argv.
    if (argc > 0)
        out.push_back(argv[0]);
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view a(argv[i]);
        // A lone "-" or an empty argument is too short to be an option and is kept as a path.
        if (optionsEnd || a.size() < 2 || a[0] != '-') {
            out.push_back(argv[i]);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            out.push_back(argv[i]);
            continue;
        }
        // Both "--style=x" and "-style x" come down to the name "style".
        a.remove_prefix(a[1] == '-' ? 2 : 1);
        const std::size_t equals = a.find('=');
        const std::string_view name = a.substr(0, equals);
        if (among(withValue, name)) {
            if (equals == std::string_view::npos)
                ++i; // the value follows
        } else if (!among(flags, name)) {
            // An option not named in either list is kept for the parser to accept or refuse.
            out.push_back(argv[i]);
        }
    }
    return out;
}

bool AsksOnlyForText(int argc, const char* const* argv) {
    // The first argument that starts with a dash decides, and paths before it change nothing; "-"
    // alone has one character and counts as a path.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a(argv[i]);
        if (a == "--")
            return false;
        // Every option of ours asks for text; any other is wrong.
        if (a.size() > 1 && a[0] == '-')
            return true;
    }
    return false;
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine cl;
    QCommandLineParser parser;
    AddOptions(parser);
    // The parser takes its first entry as the program name.
    QStringList arguments{QString::fromLatin1(kProgram)};
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        // Paths keep their bytes; the parser sees them only to count them.
        if (optionsEnd || a == "-" || !a.startsWith('-'))
            cl.paths.append(fromNative(a));
        else if (a == "--")
            optionsEnd = true;
        arguments.append(QString::fromLocal8Bit(a));
    }
    if (!parser.parse(arguments)) {
        // A refused option ends the parse with two lines for stderr; main returns 2.
        cl.action = CommandLine::Action::Fail;
        cl.errors.append(QByteArray(kProgram) + ": " + parser.errorText().toLocal8Bit());
        cl.errors.append(QByteArray("Try '") + kProgram + " --help' for more information.");
        return cl;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        cl.action = CommandLine::Action::ShowHelp;
        // The parser names the program after argv[0] only when an application object
        // exists; the usage line names it the way it is installed.
        QString help = parser.helpText();
        const qsizetype usage = help.indexOf(QStringLiteral("Usage: "));
        // For "Usage: foo [options]", usage is 0 and options is the index of the space after
        // "foo", so "foo" is replaced by "sonivane"; help that does not begin with "Usage: " is
        // left as it is.
        const qsizetype options = help.indexOf(u' ', usage + 7);
        if (usage == 0 && options > 0)
            help.replace(7, options - 7, QString::fromLatin1(kProgram));
        cl.output = help.toLocal8Bit();
    } else if (parser.isSet(QStringLiteral("version"))) {
        cl.action = CommandLine::Action::ShowVersion;
        cl.output = QByteArray(kProgram) + " " SONIVANE_VERSION "\n";
    }
    return cl;
}

void ResolveStartPaths(CommandLine& cl) {
    for (const QString& path : cl.paths) {
        const QByteArray shown = toNative(path);
        struct stat st {};
        // An empty path is reported without calling stat; otherwise stat follows links and its
        // errno becomes the message.
        if (path.isEmpty() || ::stat(toNative(path).constData(), &st) != 0) {
            cl.errors.append(Line(shown, path.isEmpty() ? "empty path" : std::strerror(errno)));
            continue;
        }
        const bool folder = S_ISDIR(st.st_mode);
        // A regular file needs a sound name; other kinds, such as a device or a pipe, are refused.
        if (!folder && !(S_ISREG(st.st_mode) && IsSoundFileName(path))) {
            cl.errors.append(Line(shown, "not a folder or a sound file (.wav, .mp3)"));
            continue;
        }
        const QString absolute = Absolute(path, folder);
        if (absolute.isEmpty()) {
            cl.errors.append(Line(shown, std::strerror(errno)));
            continue;
        }
        if (folder) {
            // The first folder wins; every later folder is reported and skipped.
            if (cl.startFolder.isEmpty()) {
                cl.startFolder = absolute;
                continue;
            }
            cl.errors.append(Line(shown, "ignored: only one folder is opened"));
            continue;
        }
        const QString parent = ParentFolder(absolute);
        // A file given before any folder sets the folder, so "sonivane /m/a.wav /m" refuses "/m"
        // as a second folder, while "sonivane /m /m/a.wav" opens /m and selects a.wav.
        if (cl.startFolder.isEmpty())
            cl.startFolder = parent;
        if (!SameDirectory(parent, cl.startFolder)) {
            cl.errors.append(Line(shown, "ignored: not in the folder opened"));
            continue;
        }
        // Only the name is kept, since its folder is startFolder.
        cl.startFiles.append(BaseName(absolute));
    }
}

} // namespace sonivane
