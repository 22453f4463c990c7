/*
 * Answers each dialog call from the queues the test fills and records every call in the public
 * lists of ScriptedDialogs; take falls back to the answer that changes nothing when a queue has
 * run dry.
 */
#include "support/ScriptedDialogs.h"

namespace sonivane::test {

namespace {

// Holds a reference to the ScriptedDialogs that made it, so it must not outlive it; every progress
// display adds to the same progressUpdates count.
class ScriptedProgress : public Dialogs::Progress {
public:
    explicit ScriptedProgress(ScriptedDialogs& owner) : owner_(owner) {}
    // With cancelProgressAfter at 2, the first update counts 1 and goes on, and the second counts
    // 2 and returns false to cancel; at -1 it never cancels.
    bool Update(qint64, qint64, const QString&) override {
        ++owner_.progressUpdates;
        return owner_.cancelProgressAfter < 0 ||
               owner_.progressUpdates < owner_.cancelProgressAfter;
    }

private:
    ScriptedDialogs& owner_;
};

template <typename T> T take(std::deque<T>& q, T fallback) {
    if (q.empty())
        return fallback;
    T v = q.front();
    q.pop_front();
    return v;
}

} // namespace

void ScriptedDialogs::Warning(const QString& text) {
    warnings.append(text);
}

QString ScriptedDialogs::InputBox(const QString& prompt, const QString& title,
                                  const QString& defaultText, QPoint topLeft) {
    inputCalls.push_back({prompt, title, defaultText, topLeft});
    return take(inputAnswers, QString());
}

QString ScriptedDialogs::BrowseForFolder(const QString& title, const QString& startFolder) {
    browseCalls.push_back({title, startFolder});
    return take(folderAnswers, QString());
}

bool ScriptedDialogs::Confirm(const QString& title, const QString& text) {
    confirmations.append(title + u'|' + text);
    return take(confirmAnswers, false);
}

Dialogs::OverwriteAnswer ScriptedDialogs::AskOverwrite(const QString& targetPath) {
    overwriteQuestions.append(targetPath);
    return take(overwriteAnswers, OverwriteAnswer::Cancel);
}

std::unique_ptr<Dialogs::Progress> ScriptedDialogs::StartProgress(const QString&) {
    return std::make_unique<ScriptedProgress>(*this);
}

} // namespace sonivane::test
