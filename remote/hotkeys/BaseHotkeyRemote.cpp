/*
 * Keeps the pair list that the hotkey remotes share and moves it between callers, memory and
 * configuration. SetKeys and DoLoadConfig both build a complete new list first and only then
 * replace keys_, so a failure while reading leaves the old pairs in force. Shortcuts wider than 16
 * bits are accepted here; CheckShortcuts refuses them when a derived remote is activated.
 */
#include "remote/hotkeys/BaseHotkeyRemote.h"

#include "core/interfaces/IConfiguration.h"
#include "core/object/Exceptions.h"
#include "core/tools/StringsAdapter.h"
#include "core/types/Numbers.h"

namespace kes {

namespace {

std::string NumberedKey(const char* name, std::int32_t n) {
  return name + std::to_string(n);
}

bool SamePairs(const TStringList& a, const TStringList& b) {
  if (a.Count() != b.Count()) return false;
  for (int i = 0; i < a.Count(); ++i)
    if (a.Get(i) != b.Get(i) || a.GetData(i) != b.GetData(i)) return false;
  return true;
}

}  // namespace

// The space counts: "PFL " with anything behind it matches, "PFLX" does not.
bool IsPflCommand(const std::string& command) noexcept {
  return command.starts_with("PFL ");
}

Ref<IStrings> TBaseHotkeyRemote::GetKeys() {
  ReadGuard<TBaseHotkeyRemote> read(*this);
  return TStringsAdapter::CreateCopy(keys_);
}

void TBaseHotkeyRemote::SetKeys(const Ref<IStrings>& value) {
  // The caller's list is read into a local one and released again, on an exception too, before
  // this remote's own update begins. A null list clears the pairs.
  TStringList keys;
  if (value) {
    value->BeginRead();
    try {
      for (int i = 0; i < value->GetCount(); ++i)
        keys.AddObject(value->GetItem(i), value->GetData(i));
    } catch (...) {
      value->EndRead();
      throw;
    }
    value->EndRead();
  }
  Updating(*this, [&] {
    keys_.Assign(keys);
    changeFlags_ |= cdRemoteSetting;
  });
}

void TBaseHotkeyRemote::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseRemote::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  TStringList keys;
  for (std::int32_t n = 0;; ++n) {
    const std::string text = config->ReadString(category, section, NumberedKey("Key", n), "");
    if (text.empty()) break;
    // Text that is no number fails the load.
    const auto shortcut = static_cast<std::uint32_t>(StrToInt(text));
    keys.AddObject(config->ReadString(category, section, NumberedKey("Action", n), ""), shortcut);
  }
  // Reloading the same pairs in the same order leaves the change flag alone.
  if (SamePairs(keys, keys_)) return;
  keys_.Assign(keys);
  changeFlags_ |= cdRemoteSetting;
}

void TBaseHotkeyRemote::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseRemote::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  std::int32_t n = 0;
  for (; n < keys_.Count(); ++n) {
    config->WriteInteger(category, section, NumberedKey("Key", n),
                         static_cast<std::int32_t>(keys_.GetData(n)));
    config->WriteString(category, section, NumberedKey("Action", n), keys_.Get(n));
  }
  // Loading stops at the first gap: pairs left over from a longer list would come back.
  for (; !config->ReadString(category, section, NumberedKey("Key", n), "").empty(); ++n) {
    config->DeleteKey(category, section, NumberedKey("Key", n));
    config->DeleteKey(category, section, NumberedKey("Action", n));
  }
}

void TBaseHotkeyRemote::CheckShortcuts() const {
  // 0xFFFF passes and 0x10000 throws. A stored -1 loads as 0xFFFFFFFF and fails here, not while
  // loading.
  for (int i = 0; i < keys_.Count(); ++i)
    if (keys_.GetData(i) > 0xFFFF) throw ERangeError("Range check error");
}

}  // namespace kes
