// The window's controls, placed as designed in twips, and the handlers they call.
#include "main_window/frmMain.h"

#include "audition/Audition.h"
#include "audition/AuditionStrip.h"
#include "common/Conversions.h"
#include "file_ops/TargetFolders.h"
#include "main_window/CommandButton.h"
#include "main_window/DriveList.h"
#include "main_window/FileList.h"
#include "main_window/FilePattern.h"
#include "main_window/FolderList.h"
#include "main_window/LineControl.h"
#include "main_window/NotifyBox.h"
#include "platform/files/FolderWatch.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "version/Version.h"
#include "volume/SliderKnob.h"
#include "volume/clsVolume.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

namespace sonivane {

namespace {

// The credit line and the home page, kept in one place.
const QString kVersionText = QStringLiteral("Sonivane V" SONIVANE_VERSION);
const QString kCreditText = QStringLiteral("by the Sonivane team");
const QString kHomepageHost = QStringLiteral("sonivane.example.org");

// Starts from the application font, so the family stays the platform default and only the size and
// the weight change.
QFont sansFont(double points, bool bold = false) {
    QFont f = QApplication::font();
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// The system's fixed-pitch font at the given size; the Stop button uses it for its square glyph.
QFont fixedFont(double points) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(points);
    return f;
}

// Asks for DejaVu Sans by name; the SansSerif style hint lets Qt choose another sans-serif family
// when that one is not installed.
QFont arialFont() {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(9.75);
    return f;
}

// Plain text, so a '<' or '&' in a label's text is shown as written rather than read as rich text.
QLabel* makeLabel(QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// A plain QWidget or QLabel does not paint its background by itself; without autoFillBackground
// the colour set for the role would never show.
void fill(QWidget* w, QPalette::ColorRole role, QColor colour) {
    QPalette p = w->palette();
    p.setColor(role, colour);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

} // namespace

// Left and width go through the X conversion, top and height through the Y conversion, so a
// control keeps its designed twips on screens whose horizontal and vertical dpi differ.
void frmMain::place(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(PixelsX(left), PixelsY(top), PixelsX(width), PixelsY(height));
}

void frmMain::CreateControls() {
    // Twips per pixel come from the screen before anything is placed.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, as in a headless run, 96 dpi is assumed.
    const double dpiX = screen ? screen->logicalDotsPerInchX() : 96.0;
    const double dpiY = screen ? screen->logicalDotsPerInchY() : 96.0;
    // At 96 dpi this gives 1440 / 96 = 15 twips per pixel, at 120 dpi 12. The max keeps it at
    // least 1 on a screen so dense that the quotient would come out as 0.
    TwipsPerPixelX = std::max(1, CInt(1440.0 / dpiX));
    TwipsPerPixelY = std::max(1, CInt(1440.0 / dpiY));

    setWindowTitle(QStringLiteral("Sonivane"));
    // The layout was measured for an 8-point sans-serif font.
    setFont(sansFont(8.25));
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // The designed client area, and the audition strip below it.
    setFixedSize(PixelsX(7320), PixelsY(8130) + StripHeight());

    // The mixer opens on its own thread while the controls are built; Form_Load waits
    // for it where the design creates it.
    picNotify = new NotifyBox(this);
    // At 7740 twips it lies beyond the 7320-twip client width, so the box exists to receive key
    // presses but is never seen.
    place(picNotify, 7740, 1080, 315, 165);
    picNotify->onKeyDown = [this] { picNotify_KeyDown(); };
    // The last callback lets the sliders ask whether another window is active.
    Sliders = std::make_unique<VolumeSliders>(
        imgSlider, std::make_unique<clsVolume>(media().Link()), TwipsPerPixelX, TwipsPerPixelY,
        [this] { return input().OtherWindowActive(static_cast<const QWidget*>(this)); });
    // A mixer that opens later (a slow or restarted sound server) brings new bounds.
    Sliders->Volume()->Start(
        picNotify, [this] { SliderSetup(); }, std::move(services_.mixer));
    // Folders and sound files dropped anywhere on the window open (DragAndDrop.cpp).
    setAcceptDrops(true);

    // The order counts: the audition strip's callbacks and its model connection need File1 from
    // the file panes, and the loudness box goes into the strip's facts row, so the strip must
    // already exist.
    CreateFilePanes();
    CreateAboutFrame();
    CreateTransport();
    CreateAuditionStrip();
    CreateMatchLoudness(); // in the strip

    // Like picNotify, it is placed beyond the client width and stays out of sight.
    picTmp = new QWidget(this);
    place(picTmp, 7800, 600, 315, 165);

    // The one-second tick drives the position display and the end-of-track check; the player's
    // opened signal restarts it.
    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1_Timer(); });
    Timer1->start();

    // These connections come last because Drive1, Dir1, File1 and the two buttons are made by the
    // Create calls above.
    connect(Drive1, &DriveList::Change, this, [this] { Drive1_Change(); });
    connect(Dir1, &FolderList::Change, this, [this] { Dir1_Change(); });
    connect(File1, &FileList::Click, this, [this] { File1_Click(); });
    // The key is passed by reference, so Dir1_KeyDown may change it before the folder list acts on
    // it.
    Dir1->onKeyDown = [this](int& key, Qt::KeyboardModifiers m) { Dir1_KeyDown(key, m); };
    connect(cmdDeleteFiles, &QPushButton::clicked, this, [this] { cmdDeleteFiles_Click(); });
    connect(cmdRename, &QPushButton::clicked, this, [this] { cmdRename_Click(); });
}

// The drive, folder and file lists with the sorting buttons of slot 1 beside them.
void frmMain::CreateFilePanes() {
    Drive1 = new DriveList(volumes(), this);
    place(Drive1, 60, 60, 4755, 360);
    Dir1 = new FolderList(this);
    place(Dir1, 60, 480, 4755, 2250);
    lblMove = makeLabel(this, QStringLiteral("Move To:"));
    place(lblMove, 60, 2820, 735, 195);
    // Only member 1 of each row is made here; CreateButtonRows copies its geometry and tooltip for
    // members 2 to 6, so both must be set first.
    cmdMove[1] = new CommandButton(QStringLiteral("1"), this);
    place(cmdMove[1], 900, 2775, 615, 315);
    lblCopy = makeLabel(this, QStringLiteral("Copy To:"));
    place(lblCopy, 60, 3150, 735, 195);
    cmdCopy[1] = new CommandButton(QStringLiteral("1"), this);
    place(cmdCopy[1], 900, 3120, 615, 315);
    for (QPushButton* b : {cmdMove[1], cmdCopy[1]})
        b->setToolTip(QStringLiteral("empty ( click right to edit )"));
    cmdDeleteFiles = new CommandButton(QStringLiteral("Delete"), this);
    place(cmdDeleteFiles, 5640, 2775, 1575, 315);
    cmdRename = new CommandButton(QStringLiteral("Rename"), this);
    place(cmdRename, 5640, 3120, 1575, 315);
    File1 = new FileList(this);
    place(File1, 60, 3465, 7215, 3450);
    CreateFileOperations();
    // Only the files the list would show count: a program writing other files there
    // has the list read again for nothing.
    folderWatch_ = new FolderWatch(this, [this](const QByteArray& name) {
        // Both sides are lowercased, so "SONG.WAV" matches a ".wav" suffix; the suffix is
        // converted to the native byte form so it compares with the raw name the watch reports.
        const QByteArray lower = name.toLower();
        for (const QString& suffix : FilePatternSuffixes(File1->Pattern()))
            if (lower.endsWith(toNative(suffix).toLower()))
                return true;
        return false;
    });
    connect(folderWatch_, &FolderWatch::Changed, this, [this] { FolderChangedOnDisk(); });
    // Single-shot, so each start gives exactly one reread, one watch interval later.
    rereadLater_ = new QTimer(this);
    rereadLater_->setSingleShot(true);
    rereadLater_->setInterval(FolderWatch::kDefaultIntervalMs);
    connect(rereadLater_, &QTimer::timeout, this, [this] { FolderChangedOnDisk(); });
}

// The name, the credit and the home page, and below them the volume sliders.
void frmMain::CreateAboutFrame() {
    Frame2 = new QGroupBox(this);
    // The negative top places the group box's upper border above the client area.
    place(Frame2, 4860, -60, 2415, 2775);
    Label2[0] = makeLabel(Frame2, kVersionText);
    place(Label2[0], 60, 180, 2220, 225);
    Label2[4] = makeLabel(Frame2, kCreditText);
    place(Label2[4], 60, 420, 2220, 255);
    lblHomepage = makeLabel(Frame2, kHomepageHost);
    place(lblHomepage, 60, 660, 2220, 255);
    for (QLabel* l : {Label2[0], Label2[4], lblHomepage}) {
        l->setFont(arialFont());
        l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
    // The homepage label gets the shared font and alignment in the loop, then this underlined copy
    // replaces its font.
    QFont link = arialFont();
    link.setUnderline(true);
    lblHomepage->setFont(link);
    QPalette linkPalette = lblHomepage->palette();
    linkPalette.setColor(QPalette::WindowText, QColor(0, 0, 128));
    lblHomepage->setPalette(linkPalette);
    // Events of the label go first to this window's eventFilter.
    lblHomepage->installEventFilter(this);

    Frame3 = new QGroupBox(QStringLiteral("Volume"), Frame2);
    place(Frame3, 150, 1080, 2115, 1575);
    Label3[0] = makeLabel(Frame3, QStringLiteral("Master"));
    place(Label3[0], 420, 270, 555, 195);
    Label3[1] = makeLabel(Frame3, QStringLiteral("Wave"));
    place(Label3[1], 1200, 270, 555, 195);
    // Each groove is a dark one-pixel line with a light one 30 twips to its right, both 900 twips
    // tall (from 540 to 1440).
    const QColor dark = palette().color(QPalette::Dark).darker(150);
    const QColor light = palette().color(QPalette::Light);
    const int grooveX[2] = {675, 1440};
    for (int i = 0; i < 2; ++i) {
        LineSliderBlack[i] = new LineControl(Frame3, dark);
        LineSliderBlack[i]->setGeometry(PixelsX(grooveX[i]), PixelsY(540), 1, PixelsY(1440 - 540));
        LineSliderWhite[i] = new LineControl(Frame3, light);
        LineSliderWhite[i]->setGeometry(PixelsX(grooveX[i] + 30), PixelsY(540), 1,
                                        PixelsY(1440 - 540));
        imgSlider[i] = new SliderKnob(Frame3);
        place(imgSlider[i], i == 0 ? 540 : 1305, 780, 315, 165);
        // i is captured by value, so each knob reports its own index: 0 under "Master", 1 under
        // "Wave".
        imgSlider[i]->onMouseDown = [this, i](QPointF p) { imgSlider_MouseDown(i, p); };
        imgSlider[i]->onMouseMove = [this, i](Qt::MouseButtons b, QPointF p) {
            imgSlider_MouseMove(i, b, p);
        };
    }
}

// The transport buttons, the times, the scroll bar that seeks, and the progress strip.
void frmMain::CreateTransport() {
    Frame1 = new QWidget(this);
    place(Frame1, 0, 6945, 9435, 1155);
    auto* play = new CommandButton(QStringLiteral(">"), Frame1);
    auto* pause = new CommandButton(QStringLiteral("||"), Frame1);
    auto* stop = new CommandButton(QStringLiteral("\u25A0"), Frame1);
    // The locals keep the CommandButton type, which the mouseUp connections in the loop below
    // need.
    cmdPlay = play, cmdPause = pause, cmdStop = stop;
    place(cmdPlay, 60, 90, 315, 315);
    place(cmdPause, 420, 90, 315, 315);
    place(cmdStop, 780, 90, 315, 315);
    cmdPlay->setFont(sansFont(8.25, true));
    cmdPause->setFont(sansFont(8.25, true));
    cmdStop->setFont(fixedFont(9));
    for (CommandButton* b : {play, pause, stop}) {
        // A mouse click does not take the focus; on release TransportMouseUp hands it to the file
        // list.
        b->setFocusPolicy(Qt::TabFocus);
        connect(b, &CommandButton::mouseUp, this, [this] { TransportMouseUp(); });
    }
    connect(cmdPlay, &QPushButton::clicked, this, [this] { cmdPlay_Click(); });
    connect(cmdPause, &QPushButton::clicked, this, [this] { cmdPause_Click(); });
    connect(cmdStop, &QPushButton::clicked, this, [this] { cmdStop_Click(); });

    lblTotal = makeLabel(Frame1, QStringLiteral("Total:"));
    place(lblTotal, 1800, 120, 555, 255);
    lblTotal->setFont(sansFont(9.75));
    lblGesamt = makeLabel(Frame1, QStringLiteral("0:00"));
    place(lblGesamt, 2400, 120, 615, 255);
    lblPostition = makeLabel(Frame1, QStringLiteral("Position:"));
    place(lblPostition, 3180, 120, 795, 255);
    lblAkt = makeLabel(Frame1, QStringLiteral("0:00"));
    place(lblAkt, 4020, 120, 615, 255);
    HScroll1 = new QScrollBar(Qt::Horizontal, Frame1);
    place(HScroll1, 4800, 120, 2355, 255);
    // 0 to 32767 fits a signed 16-bit value; SetProgressValue maps 0–1 onto it. The page step is a
    // tenth of the range, the single step about a thousandth.
    HScroll1->setRange(0, 32767);
    HScroll1->setSingleStep(32);
    HScroll1->setPageStep(3276);
    // With tracking on, every move of a drag emits valueChanged and seeks; SetProgressValue's own
    // updates are held off through UpdatingScroll.
    HScroll1->setTracking(true);
    connect(HScroll1, &QScrollBar::valueChanged, this, [this] { SeekToScrollPos(); });
    Line1 = new LineControl(Frame1, palette().color(QPalette::Light));
    Line1->setGeometry(PixelsX(60), PixelsY(540), PixelsX(19300 - 60), 1);
    cmdClose = new CommandButton(QStringLiteral("Close"), Frame1);
    place(cmdClose, 3000, 660, 1275, 435);
    connect(cmdClose, &QPushButton::clicked, this, [this] { cmdClose_Click(); });

    picBase = new QWidget(Frame1);
    place(picBase, 7740, 120, 2175, 255);
    fill(picBase, QPalette::Window, palette().color(QPalette::Button));
    // Made before picProgress, so the black bar is stacked above it. lblProgressValue[0] lives
    // inside the bar and is clipped to its width, so the percentage shows highlighted over the
    // filled part and plain over the rest.
    lblProgressValue[1] = makeLabel(picBase, QStringLiteral("0%"));
    picProgress = new QWidget(picBase);
    place(picProgress, 900, 0, 1815, 195);
    fill(picProgress, QPalette::Window, Qt::black);
    lblProgressValue[0] = makeLabel(picProgress, QStringLiteral("0%"));
    for (int i = 0; i < 2; ++i) {
        lblProgressValue[i]->setAlignment(Qt::AlignCenter);
        lblProgressValue[i]->setFont(sansFont(8.25, true));
    }
    fill(lblProgressValue[0], QPalette::Window, palette().color(QPalette::Highlight));
    QPalette hl = lblProgressValue[0]->palette();
    hl.setColor(QPalette::WindowText, palette().color(QPalette::HighlightedText));
    lblProgressValue[0]->setPalette(hl);
    // These geometries last only until ProgressStripSetup, which sets the bar to width 0 and both
    // labels to the full width of picBase.
    place(lblProgressValue[0], 600, 0, 615, 240);
    place(lblProgressValue[1], 0, 0, 615, 240);
}

void frmMain::CreateButtonRows() {
    // Members 2 to 6 of both rows take over member 1's size and tooltip and stand
    // beside their neighbour with 3 pixels between them.
    for (auto* row : {&cmdCopy, &cmdMove}) {
        auto& buttons = *row;
        for (int n = 2; n <= 6; ++n) {
            auto* b = new CommandButton(QString::number(n), this);
            // Each button stands 3 pixels right of its neighbour: button 2 at button 1's x plus
            // its width plus 3, and so on. All take row 1's top and size.
            b->setGeometry(buttons[n - 1]->x() + buttons[n - 1]->width() + 3, buttons[1]->y(),
                           buttons[1]->width(), buttons[1]->height());
            b->setToolTip(buttons[1]->toolTip());
            // Children added to a window that is already shown stay hidden until shown explicitly.
            b->setVisible(true);
            buttons[n] = b;
        }
    }
    // Connects all six members, member 1 too, so running this twice would add a second set of
    // buttons and double every click.
    for (int n = 1; n <= 6; ++n) {
        // Every member was made as a CommandButton, here or in CreateFilePanes, so the cast holds;
        // it gives access to the mouseUp signal.
        auto* move = static_cast<CommandButton*>(cmdMove[n]);
        auto* copy = static_cast<CommandButton*>(cmdCopy[n]);
        connect(move, &QPushButton::clicked, this, [this, n] { cmdMove_Click(n); });
        connect(copy, &QPushButton::clicked, this, [this, n] { cmdCopy_Click(n); });
        connect(move, &CommandButton::mouseUp, this,
                [this, n](Qt::MouseButton b) { TargetButton_MouseUp(n, b); });
        connect(copy, &CommandButton::mouseUp, this,
                [this, n](Qt::MouseButton b) { TargetButton_MouseUp(n, b); });
    }
}

} // namespace sonivane
