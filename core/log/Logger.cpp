/*
 * Keeps the system log in memory and optionally in a file, and passes played items to the log
 * interfaces. SystemLog adds an entry, trims the list, announces the entry and writes the file
 * line, all inside the logger's update. StartLog and StopLog make such an entry and announce
 * ITEM_START or ITEM_STOP; the logger observes itself, so these messages return through its queue
 * to HandleMessage, which calls the interfaces in the logger's thread. FlushItemLog sends a
 * numbered marker down the same queue and waits until HandleMessage has met it.
 */
#include "core/log/Logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/log/LogEntry.h"
#include "core/log/LogInterfaceList.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/tools/Placeholders.h"
#include "core/types/Clock.h"
#include "core/types/DateTimeFormat.h"
#include "core/types/Numbers.h"

namespace kes {

namespace {

constexpr std::string_view kFlushMessage = "LOGGER_FLUSH";

// Appends `bytes` in one write where the system allows it (O_APPEND keeps concurrent writers of
// other processes from overwriting each other); the handle never stays open.
void AppendToFile(const std::string& fileName, const std::string& bytes) {
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw EFOpenError("Cannot open " + fileName);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

// Works on UTF-8 bytes and turns each matched character into one blank: CR LF gives two blanks,
// the two bytes C2 85 give one. Other sequences with the same lead byte, such as C2 A9, pass
// unchanged, and so does a sequence cut off at the end of the text.
std::string LogFileLineText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += ' ';  // U+0080 .. U+009F, NEL among them
      ++i;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += ' ';  // U+2028, U+2029
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

TLogger::TLogger(Ref<IInstanceData> instance)
    : TUpdateObject(std::move(instance)),
      logInterfaces_(Make<TLogInterfaceList>(Instance())),
      entries_(Make<TLogEntryList>(Instance())),
      fileCategories_(kDefaultLogCategories) {
  // Without a configuration the log has no file, the default categories and a limit of 10000
  // entries.
  if (Ref<IConfiguration> config = Instance()->GetConfig()) {
    fileName_ = config->ReadString(ccMain, "SystemLogFile", "Filename", "");
    fileCategories_ = ReadLogCategorySet(*config, ccMain, "SystemLogFile", kDefaultLogCategories);
    limit_ = config->ReadInteger(ccMain, "SystemLog", "Limit", 10000);
  }
}

void TLogger::CreateMessageQueue() {
  messageQueue_ =
      std::make_unique<TThreadMessageQueue>(Instance(), std::string(ClassType().ClassName()), tpLower);
}

void TLogger::AfterConstruction() {
  // The queue must exist before its handle is used below, so CreateMessageQueue has to have run by
  // then.
  TUpdateObject::AfterConstruction();
  // Everything the logger announces, ITEM_START and ITEM_STOP above all, also reaches its thread.
  AddObserver(messageQueue_->GetHandle());
}

Ref<ILogInterfaceList> TLogger::GetLogInterfaces() {
  return GetValue(logInterfaces_);
}

Ref<ILogEntryList> TLogger::GetEntries() {
  ReadGuard guard(*this);
  return Ref<ILogEntryList>(entries_.get());
}

void TLogger::LoadConfig() {
  // The constructor reads only the system log's own settings; the log interfaces come from this
  // separate call.
  GetLogInterfaces()->LoadConfig(std::string(ccLogging), "LogInterface%d");
}

void TLogger::SystemLog(TLogCategory category, const std::string& text) {
  Updating(*this, [&] {
    Updating(*entries_, [&] {
      entries_->Add(Make<TLogEntry>(Instance()->FakeNow(), category, std::string(), text));
      // Drops the oldest entries until the limit holds. With a limit of 0 the new entry goes at
      // once; with a negative limit the test for an empty list is what ends the loop.
      while (entries_->GetCount() > 0 && entries_->GetCount() > limit_)
        entries_->Delete(0);
    });
    SendMessageWithData("LOGGER_SYSTEMLOG", {Variant(static_cast<std::uint8_t>(category)), Variant(text)});
    // NotifyChange announces LOGGER_CHANGE only when some flag is set.
    changeFlags_ = 0xFFFFFFFFU;
    if (!fileName_.empty() && fileCategories_.Contains(category)) {
      try {
        WriteFileLine(category, text);
      } catch (...) {  // the system log cannot report its own failure; the entry stays in memory
      }
    }
  });
}

void TLogger::WriteFileLine(TLogCategory category, const std::string& text) {
  // The name is expanded anew for each line, without an item or play id, so a pattern that depends
  // on the time moves to another file by itself.
  const std::string fileName =
      ExpandPlaceholdersForFileName(fileName_, Instance(), nullptr, 0, Instance()->FakeNow(), "");
  if (fileName.empty()) return;
  // The head of the line is the computer's own clock, in a fixed form whatever the region says.
  TFormatSettings fs = *FormatSettings();
  fs.TimeSeparator = ":";
  std::string line = FormatDateTime("yyyy-mm-dd hh:nn:ss", Now(), fs);
  line += '\t';
  // Tabs inside the name and the text become blanks, so the tabs added here remain the only column
  // separators.
  line += LogFileLineText(GetLogCategoryDisplayName(category));
  line += '\t';
  line += LogFileLineText(text);
  line += "\r\n";
  AppendToFile(fileName, line);
}

void TLogger::StartLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID) {
  if (!item) throw EInvalidPointer(kInvalidPointerText);
  // The outer update keeps the entry and the message together, with no other thread's entry
  // between them. The entry is written whatever MayLog says later.
  Updating(*this, [&] {
    SystemLog(lcPlaylist, "Start: " + item->GetSummary());
    SendMessageWithData("ITEM_START", {Variant(item), Variant(uniqueID)});
  });
}

void TLogger::StopLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID, TTimeValue duration) {
  if (!item) throw EInvalidPointer(kInvalidPointerText);
  Updating(*this, [&] {
    // Only the text is cut to whole seconds, 59.9 giving "59 seconds"; the message carries the
    // full duration.
    const std::int64_t seconds = duration / kTimeValuePerSecond;  // toward zero
    SystemLog(lcPlaylist, "Stop: " + item->GetSummary() + " (" + FormatInt64(seconds) + " seconds)");
    SendMessageWithData("ITEM_STOP",
                        {Variant(item), Variant(uniqueID), Variant(static_cast<std::int64_t>(duration))});
  });
}

void TLogger::NotifyChange() {
  TUpdateObject::NotifyChange();
  if (changeFlags_ != 0) SendMessage("LOGGER_CHANGE");
}

// Off air an item is logged unless goNoLoggingOffAir is set. The check runs when the message is
// handled, so the on-air state of that moment counts, not that of the start or stop.
bool TLogger::MayLog(const Ref<IPlaylistItem>& item) {
  if (!item || item->GetOptions().Contains(pioNoLogging)) return false;
  return Instance()->GetOnAir() || !Instance()->GetOptions().Contains(goNoLoggingOffAir);
}

// In the logger's thread, one message after the other in the order they were announced.
void TLogger::HandleMessage(const Ref<IBaseMessage>& message) {
  // Lets FlushItemLog recognise a call from this thread, which would otherwise wait for a marker
  // that only this thread can handle. The logger's other announcements arrive here too and match
  // no branch.
  loggerThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  const std::string type = message->GetMessageType();
  if (type == "ITEM_START") {
    Ref<IPlaylistItem> item = message->GetData(0).AsInterfaceOf<IPlaylistItem>();
    if (MayLog(item)) logInterfaces_->StartLog(item, message->GetData(1).AsString());
  } else if (type == "ITEM_STOP") {
    Ref<IPlaylistItem> item = message->GetData(0).AsInterfaceOf<IPlaylistItem>();
    if (MayLog(item))
      logInterfaces_->StopLog(item, message->GetData(1).AsString(), message->GetData(2).AsInt64());
  } else if (type == kFlushMessage && message->GetSender() == GetObjectID()) {
    const std::int64_t token = message->GetData(0).AsInt64();
    std::lock_guard lock(flushMutex_);
    // Markers can arrive out of order, since tokens are drawn before posting; if 2 comes before 1,
    // the mark stays at 2. Several callers may be waiting for different tokens, so all are woken.
    if (token > flushReached_) flushReached_ = token;
    flushDone_.notify_all();
  }
}

void TLogger::FlushItemLog() {
  TMessageQueue* queue = MessageQueue();
  if (!queue || queue->Destroying()) return;
  // In the logger's own thread everything before this call has been handed on already.
  if (loggerThread_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return;
  Ref<IMessageDispatcher> dispatcher = Instance()->GetMessageDispatcher();
  if (!dispatcher) return;
  std::int64_t token = 0;
  {
    std::lock_guard lock(flushMutex_);
    token = ++flushRequested_;
  }
  // The thread queue keeps posting order, so the marker arrives after every earlier item message.
  dispatcher->PostMessage(queue->GetHandle(),
                          MakeMessage(std::string(kFlushMessage), GetObjectID(), {Variant(token)}));
  std::unique_lock lock(flushMutex_);
  // A higher token also ends the wait: it was drawn later, so its marker was posted after the
  // items this caller is waiting for. Testing the token under the mutex also covers a marker
  // handled before the wait began.
  flushDone_.wait(lock, [&] { return flushReached_ >= token; });
}

}  // namespace kes
