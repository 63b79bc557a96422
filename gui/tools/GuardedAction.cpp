/*
 * Creates widget commands whose handlers run inside a catch-all, which passes the current
 * exception to the GUI loop if there is one.
 */
#include "gui/tools/GuardedAction.h"

#include <exception>
#include <utility>

#include "core/messaging/GuiEventLoop.h"

namespace kes::gui {

void RunGuarded(const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    if (IGuiEventLoop* loop = GuiEventLoop()) loop->ReportUnhandled(std::current_exception());
  }
}

QAction* AddGuardedAction(QWidget* owner, const QString& text, const QKeySequence& key,
                          Qt::ShortcutContext context, std::function<void()> run, const QIcon& icon) {
  auto* action = new QAction(icon, text, owner);
  action->setShortcut(key);
  action->setShortcutContext(context);
  // Being the action's parent is not enough: Qt matches the shortcut context against the widgets
  // the action was added to.
  owner->addAction(action);
  QObject::connect(action, &QAction::triggered, owner, [run = std::move(run)] { RunGuarded(run); });
  return action;
}

}  // namespace kes::gui
