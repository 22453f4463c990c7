// What carries out each action, and the keys named in the tooltips.
#include "actions/Action.h"
#include "audition/AuditionStrip.h"
#include "main_window/FileList.h"
#include "main_window/frmMain.h"
#include "platform/files/ShellFileOperation.h"
#include "playback/FilePlayer.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <utility>

namespace sonivane {

namespace {

// "Keys: 1, 2" or "Key: F2"; empty without keys.
QString KeysLine(const QStringList& texts) {
    QStringList named;
    for (const QString& text : texts)
        if (!text.isEmpty())
            named.append(text);
    if (named.isEmpty())
        return {};
    const bool one = named.size() == 1 && !named.constFirst().contains(u',');
    return (one ? QStringLiteral("Key: ") : QStringLiteral("Keys: ")) +
           named.join(QStringLiteral(", "));
}

} // namespace

void frmMain::SetUpActions() {
    for (int slot = 1; slot <= 6; ++slot) {
        Actions.Set(MoveTo(slot), [this, slot] { FileOperation(std::int16_t(slot), FO_MOVE); });
        Actions.Set(CopyTo(slot), [this, slot] { FileOperation(std::int16_t(slot), FO_COPY); });
    }
    // The key decides between the trash and a delete for good, whatever Shift does now.
    for (const bool forGood : {false, true}) {
        Actions.Set(forGood ? Action::DeleteForGood : Action::Delete, [this, forGood] {
            const std::optional<bool> live = std::exchange(KeyShift, forGood);
            cmdDeleteFiles_Click();
            KeyShift = live;
        });
    }
    Actions.Set(Action::Rename, [this] { cmdRename_Click(); });
    Actions.Set(Action::Refresh, [this] { RefreshKeepingSelection(); });
    Actions.Set(Action::SelectAll, ActionHandlers::Handler([this] {
                    int keyAscii = 1;
                    Form_KeyPress(keyAscii);
                    return keyAscii == 0;
                }));
    Actions.Set(Action::Undo, [this] { UndoLastOperation(); });
    Actions.Set(Action::Play, [this] { cmdPlay_Click(); });
    Actions.Set(Action::Pause, [this] { cmdPause_Click(); });
    Actions.Set(Action::Stop, [this] { cmdStop_Click(); });
    // The skim keys act where the file list or the strip has the focus; elsewhere (the
    // folder list's arrow walk, a text field) the key is the control's own.
    const auto skim = [this](auto step) {
        return ActionHandlers::Handler([this, step] {
            const QWidget* focus = QApplication::focusWidget();
            const bool here = focus && (focus == File1 || focus == picAudition ||
                                        (picAudition && picAudition->isAncestorOf(focus)));
            return here && step(*player_);
        });
    };
    const std::pair<Action, std::int64_t> skims[] = {{Action::SkimBack5s, -5000},
                                                     {Action::SkimForward5s, 5000},
                                                     {Action::SkimBack1s, -1000},
                                                     {Action::SkimForward1s, 1000}};
    for (const auto& [action, ms] : skims)
        Actions.Set(action, skim([ms](FilePlayer& p) { return p.Skim(ms); }));
    Actions.Set(Action::SkimBackTenth, skim([](FilePlayer& p) { return p.SkimTenths(-1); }));
    Actions.Set(Action::SkimForwardTenth, skim([](FilePlayer& p) { return p.SkimTenths(1); }));
    Actions.Set(Action::Replay, skim([](FilePlayer& p) { return p.Replay(); }));
    Actions.Set(Action::Loop, [this] { player_->ToggleLoop(); });

    // The keys count from the start; the [Keys] section is read only, never written.
    Keys = KeyBindings::FromFile(IniFile);

    // The target buttons show their folders; the labels of their rows name the keys.
    QStringList move;
    QStringList copy;
    for (int slot = 1; slot <= 6; ++slot) {
        move.append(Keys.KeyText(MoveTo(slot)));
        copy.append(Keys.KeyText(CopyTo(slot)));
    }
    lblMove->setToolTip(KeysLine(move));
    lblCopy->setToolTip(KeysLine(copy));
    QString remove = KeysLine({Keys.KeyText(Action::Delete)});
    if (const QString forGood = Keys.KeyText(Action::DeleteForGood); !forGood.isEmpty())
        remove += (remove.isEmpty() ? QString() : QStringLiteral("\n")) +
                  QStringLiteral("Delete for good: ") + forGood;
    cmdDeleteFiles->setToolTip(remove);
    const std::pair<QPushButton*, Action> buttons[] = {{cmdRename, Action::Rename},
                                                       {cmdPlay, Action::Play},
                                                       {cmdPause, Action::Pause},
                                                       {cmdStop, Action::Stop}};
    for (const auto& [button, action] : buttons)
        button->setToolTip(KeysLine({Keys.KeyText(action)}));

    // Loop mode shows beside the facts while it is on.
    auto* loopMark = new QLabel(QStringLiteral("Loop"), picAudition);
    loopMark->setObjectName(QStringLiteral("loopMark"));
    loopMark->setToolTip(QStringLiteral("Each file plays over and over\n") +
                         KeysLine({Keys.KeyText(Action::Loop)}));
    loopMark->setVisible(player_->Looping());
    picAudition->FactsRow()->addWidget(loopMark);
    connect(player_.get(), &FilePlayer::loopChanged, loopMark, &QLabel::setVisible);
}

} // namespace sonivane
