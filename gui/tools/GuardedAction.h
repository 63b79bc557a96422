#pragma once

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QString>
#include <QWidget>
#include <functional>

namespace kes::gui {

/// Runs `body` on the GUI thread and hands any exception to the GUI loop's report of unhandled
/// errors, so a failing command shows its error and never reaches Qt's event dispatch.
void RunGuarded(const std::function<void()>& body);

/// A command of `owner`: its action (text, shortcut in `context`, optional icon) added to the
/// widget and owned by it; triggering runs `run` through RunGuarded. GUI thread only.
QAction* AddGuardedAction(QWidget* owner, const QString& text, const QKeySequence& key,
                          Qt::ShortcutContext context, std::function<void()> run, const QIcon& icon = {});

}  // namespace kes::gui
