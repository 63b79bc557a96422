#pragma once

// What the notification script tests share: a list of notification scripts on the script test
// instance, its start-up and shutdown announcements, and the lines the scripts logged.

#include <string>
#include <vector>

#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "scripting/NotificationScript.h"
#include "tests/scripting/ScriptTestSupport.h"
#include "tests/support/Wait.h"

namespace kes::test {

/// A script test instance whose factory knows the notification script class. Scripts log their
/// lines with a "> " prefix, which Said() collects. Used by one test's thread.
class NotificationFixture : public ScriptFixture {
 protected:
  NotificationFixture() { RegisterNotificationScriptClass(factory_); }

  /// Writes the script `name` and answers its full name.
  std::string Script(const std::string& name, const std::string& text) { return Write(name, text).string(); }

  /// A list loaded from the sections written with Section().
  Ref<TNotificationScriptList> LoadList() {
    Ref<TNotificationScriptList> list = Make<TNotificationScriptList>(Ref<IInstanceData>(instance_.get()));
    list->LoadConfig(kNotificationScriptCategory, kNotificationScriptSectionPattern);
    return list;
  }
  void Section(int index, const std::string& key, const std::string& value) {
    instance_->Config().WriteString(kNotificationScriptCategory, "NotificationScript" + std::to_string(index),
                                    key, value);
  }
  /// A script object outside a list, with `fileName`, made active.
  Ref<TNotificationScript> Loaded(const std::string& fileName) {
    Ref<TNotificationScript> script = Make<TNotificationScript>(Ref<IInstanceData>(instance_.get()));
    script->SetFilename(fileName);
    script->SetActive(true);
    return script;
  }
  /// What the instance announces, delivered as the instance's observers get it.
  void Announce(const Ref<TNotificationScriptList>& list, const Ref<IBaseMessage>& message) {
    instance_->Dispatcher().PostMessage(list->MessageQueue()->GetHandle(), message);
  }
  void Startup(const Ref<TNotificationScriptList>& list, TRunMode mode) {
    Announce(list, MakeMessage("INSTANCE_STARTUP", 0, {Variant(static_cast<std::int32_t>(mode))}));
  }
  void Shutdown(const Ref<TNotificationScriptList>& list) {
    Announce(list, MakeMessage("INSTANCE_SHUTDOWN", 0));
  }
  /// A message every catch-all queue receives.
  void Broadcast(const std::string& type, TVariantArray data = {}) {
    instance_->Dispatcher().BroadcastMessage(MakeMessage(type, 0, std::move(data)));
  }

  /// The lines the scripts logged ("> " dropped), in order.
  std::vector<std::string> Said() const {
    std::vector<std::string> lines;
    for (const std::string& line : Logged())
      if (line.rfind("> ", 0) == 0) lines.push_back(line.substr(2));
    return lines;
  }
  /// Waits until the scripts logged `count` lines.
  bool SaidAtLeast(std::size_t count) {
    return WaitUntil([&] { return Said().size() >= count; });
  }
  /// The system log's entries of `category`.
  std::vector<std::string> LoggedAs(TLogCategory category) const {
    std::vector<std::string> lines;
    for (const auto& e : instance_->Logger().Entries())
      if (e.category == category) lines.push_back(e.text);
    return lines;
  }
};

}  // namespace kes::test
