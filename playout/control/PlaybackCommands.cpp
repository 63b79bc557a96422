#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "core/i18n/Translation.h"
#include "core/interfaces/IEventList.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IRemoteController.h"
#include "core/tools/ModelTools.h"
#include "core/tools/RegExpr.h"
#include "core/tools/StringList.h"
#include "playout/control/PlaybackControl.h"
#include "playout/deck/OrdinaryPlayerControl.h"

namespace kes {

namespace {

constexpr std::string_view kEventListEventMessage = "EVENTLIST_EVENT";

void Log(const Ref<IInstanceData>& instance, TLogCategory category, const std::string& text) {
  if (Ref<ILogger> logger = instance ? instance->GetLogger() : nullptr) logger->SystemLog(category, text);
}

/// The playlist member a remote OPTION command names (stored name, ignoring case); never the
/// permission to automate itself.
std::optional<TPlaybackControlOption> RemoteOption(const std::string& name) {
  for (std::size_t i = 0; i < EnumCount<TPlaybackControlOption>(); ++i) {
    const auto option = static_cast<TPlaybackControlOption>(i);
    if (option == plcoAllowAutomation) continue;
    if (SameTextAscii(StoredName(option), name)) return option;
  }
  return std::nullopt;
}

}  // namespace

void TPlaybackControl::HandleOutsideInstruction(const Ref<IBaseMessage>& message, bool& handled) {
  handled = false;
  const std::string type = message->GetMessageType();
  if (type == kExecuteMessage) {
    // Only the remote controller speaks for the remotes; anything else observed here that
    // happens to send "EXECUTE" is no command.
    const Ref<IRemoteController> remote = Instance()->GetRemoteController();
    if (!remote || message->GetSender() != remote->GetObjectID() || message->GetDataCount() < 1) return;
    handled = true;
    ExecuteRemoteCommand(message->GetData(0).AsString());
  } else if (type == kEventListEventMessage) {
    if (!events_ || message->GetSender() != events_->GetObjectID() || message->GetDataCount() < 1) return;
    handled = true;
    const bool forced = message->GetDataCount() > 1 && message->GetData(1).AsBoolean();
    RunScheduledEvent(static_cast<TObjectID>(message->GetData(0).AsInt64()), forced);
  }
}

void TPlaybackControl::RunScheduledEvent(TObjectID id, bool forced) {
  const Ref<IEventListItem> event = Query<IEventListItem>(events_->FindByID(id));
  if (!event) return;
  const bool automation = GetAutomation();
  const bool due =
      forced || (event->GetRunInAutomation() && automation) || (event->GetRunInAssist() && !automation);
  if (!due) return;
  Log(Instance(), lcInfo, TrFormat("Executing event %s", {event->GetDescription()}));
  const Ref<IActionList> actions = event->GetActionList();
  if (!actions) return;
  // The actions run once this update has let go of the control's lock: they may call into other
  // playlists, whose own lists may call back into this one.
  const Ref<IInstanceData> instance = Instance();
  const std::int32_t index = index_;
  DeferUntilUnlocked([instance, actions, index] {
    try {
      actions->Execute(index, 0);
    } catch (const std::exception& e) {
      Log(instance, lcError, e.what());
      SaveBugReport(instance);
    }
  });
}

void TPlaybackControl::ExecuteRemoteCommand(const std::string& command) {
  const std::string n = std::to_string(index_ + 1);
  const std::string prefix = "^PLAYLIST " + n + " ";
  TKestrovaRegExpr expr;
  expr.SetInputString(command);

  // Anchored like every other command word, so a command for another machine that carries the
  // words further on ("RPC host AUTOMATION 1 OFF") does not switch this one.
  if (expr.ExecExpression(R"(^AUTOMATION\s)" + n + R"(\s(.+)$)")) {
    const std::string word = expr.Match(1);
    if (word == "ON")
      SetAutomation(true);
    else if (word == "OFF")
      SetAutomation(false);
    else if (word == "ON/OFF")
      SetAutomation(!GetAutomation());
    else if (word == "PLAY")
      AutomationPlay();
    else if (word == "NEXT")
      AutomationNext();
    else if (word == "STOP")
      AutomationStop();
    else if (word == "BREAK")
      AutomationBreak();
    return;
  }
  if (expr.ExecExpression(prefix + "NEXT")) {
    AssistNext();
    return;
  }
  if (expr.ExecExpression(prefix + R"(SWAP\s+(\d+)\s+(\d+))")) {
    // Deck numbers beyond any int change nothing, like any other deck that does not exist.
    const auto deck = [&](int group) {
      const std::string digits = expr.Match(group);
      return digits.size() > 9 ? -1 : std::stoi(digits) - 1;
    };
    const std::int32_t first = deck(1);
    const std::int32_t second = deck(2);
    if (first >= 0 && second >= 0) SwapPlayers(first, second);
    return;
  }
  if (expr.ExecExpression(prefix + R"(OPTION\s+(.*)\s+(ON|OFF|ON/OFF)$)")) {
    const std::optional<TPlaybackControlOption> option = RemoteOption(expr.Match(1));
    if (!option) return;
    const std::string mode = expr.Match(2);
    TPlaybackControlOptions options = GetOptions();
    if (mode == "ON" || (mode == "ON/OFF" && !options.Contains(*option)))
      options.Include(*option);
    else
      options.Exclude(*option);
    SetOptions(options);
    return;
  }
  if (expr.ExecExpression(prefix + "CHECK$")) {
    if (ErrorCheck())
      Log(Instance(), lcInfo, Tr("No errors found."));
    else
      Log(Instance(), lcError, Tr("Some items caused errors."));
    return;
  }
  if (RunFileCommand(expr, prefix)) return;
  for (std::size_t i = 0; i < EnumCount<TPlayerCommand>(); ++i) {
    const auto playerCommand = static_cast<TPlayerCommand>(i);
    bool matched = false;
    try {
      matched = expr.ExecExpression("^ALL PLAYERS " + GetPlayerCommandText(playerCommand) + "$");
    } catch (const ERegExpr&) {
      continue;  // a translated word that is no valid pattern leaves the other words working
    }
    if (!matched) continue;
    for (const Owned<TBaseOrdinaryPlayerControl>& player : players_)
      player->ExecutePlayerCommand(playerCommand);
    return;
  }
}

bool TPlaybackControl::RunFileCommand(TKestrovaRegExpr& expr, const std::string& prefix) {
  struct FileCommand {
    const char* word;
    const char* success;
    const char* failure;
  };
  static constexpr FileCommand kCommands[] = {
      {"LOAD", TrNoop("Loaded %s"), TrNoop("Error loading %s: %s")},
      {"INSERT", TrNoop("Inserted %s"), TrNoop("Error inserting %s: %s")},
      {"APPEND", TrNoop("Appended %s"), TrNoop("Error appending %s: %s")},
      {"ADDFILE", TrNoop("Added %s"), TrNoop("Error adding %s: %s")},
      {"INSERTFILE", TrNoop("Inserted %s"), TrNoop("Error inserting %s: %s")},
  };
  for (const FileCommand& c : kCommands) {
    if (!expr.ExecExpression(prefix + c.word + R"(\s+(.*))")) continue;
    const std::string file = expr.Match(1);
    const std::string word = c.word;
    try {
      IFactory& factory = *Instance()->GetFactory();
      // The next index counts from the top; a deck holding an item outside the list gives -1.
      const auto nextIndex = [this] { return std::clamp(GetNextIndex(), 0, GetCount()); };
      if (word == "LOAD") {
        LoadFromFile(file);
      } else if (word == "INSERT") {
        InsertList(nextIndex(), factory.CreatePlaylistFromFile(file));
      } else if (word == "APPEND") {
        Append(factory.CreatePlaylistFromFile(file));
      } else if (word == "ADDFILE") {
        Add(Ref<IInterface>(factory.CreatePlaylistItemFromFile(file, kAllFileImportTasks)));
      } else {
        const Ref<IPlaylistItem> item = factory.CreatePlaylistItemFromFile(file, kAllFileImportTasks);
        Insert(nextIndex(), Ref<IInterface>(item));
      }
      Log(Instance(), lcInfo, TrFormat(c.success, {file}));
    } catch (const std::exception& e) {
      Log(Instance(), lcError, TrFormat(c.failure, {file, e.what()}));
    }
    return true;
  }
  return false;
}

}  // namespace kes
