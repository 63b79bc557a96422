/*
 * Turns an item's ramp positions into countdown text, composes the filter strings for file
 * dialogs, and reaches modules through the instance. Both countdown functions take the same path:
 * reject an item that is not cueable, capture its positions in a TRampView, then let RampText
 * choose the ramps and call back for the formatting. The filter functions join "label|masks" pairs
 * with "|" and close the list with the shared all-files entry, unless the caller asks for the bare
 * entries. Nothing is kept between calls; whatever is needed is read anew from the arguments.
 */
#include "core/tools/ModelTools.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IPlaylistStorage.h"
#include "core/interfaces/IScripting.h"
#include "core/object/Exceptions.h"
#include "core/object/Mutex.h"
#include "core/tools/StringsAdapter.h"
#include "core/types/DateTimeFormat.h"
#include "core/types/TimeValue.h"
#include "platform/os/CrashReporter.h"

namespace kes {

namespace {

constexpr std::array<TCuePositionType, 3> kRamps = {ptRamp1, ptRamp2, ptRamp3};

/// Where an item stands against its ramps, read once per call.
struct TRampView {
  TTimeValue current = 0;
  TTimeValue cueIn = 0;
  TTimeValue displayEnd = 0;
  std::array<TTimeValue, 3> ramps{};

  // A ramp at zero or below counts as absent, and one exactly at the current position as already
  // reached.
  bool Ahead(TTimeValue ramp) const noexcept { return ramp > 0 && ramp > current; }
  // The ramp is first capped at the display end, then raised to at least the cue in. With cue in
  // 2, current 5, display end 15 and a ramp at 20, the countdown is 15 - 5 = 10, not 15.
  TTimeValue CountdownTo(TTimeValue ramp) const noexcept {
    return std::max(std::min(ramp, displayEnd), cueIn) - current;
  }
};

// The caller must have checked IsCueable first, since the cue positions are asked for without a
// test here.
TRampView ReadRamps(IPlaylistItem& item, const Ref<IAudioSource>& source) {
  TRampView view;
  view.cueIn = item.GetCuePosition(ptCueIn);
  view.displayEnd = item.GetEffectiveDisplayEnd();
  for (std::size_t i = 0; i < kRamps.size(); ++i)
    view.ramps[i] = item.GetCuePosition(kRamps[i]);
  Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source);
  // Without a cueable source the item is treated as standing at its cue in, so a cue in of 2 and a
  // ramp at 12 give a countdown of 10.
  view.current = cueable ? cueable->GetPosition() : view.cueIn;
  return view;
}

/// The countdown text of both forms; `zero` is what a ramp not ahead gives (nothing without it).
std::string RampText(const TRampView& view, bool nextOnly, std::string_view separator,
                     const std::function<std::string(TTimeValue)>& format,
                     const std::optional<std::string>& zero) {
  if (nextOnly) {
    // The maximum value stands for "no ramp ahead"; the nearest ramp is chosen by its raw position
    // and clamped only when formatted.
    TTimeValue next = std::numeric_limits<TTimeValue>::max();
    for (TTimeValue ramp : view.ramps)
      if (view.Ahead(ramp)) next = std::min(next, ramp);
    if (next != std::numeric_limits<TTimeValue>::max()) return format(view.CountdownTo(next));
    return zero.value_or(std::string());
  }
  std::string result;
  // A flag rather than a test for empty text, so the separator stays even if the first formatted
  // entry is empty.
  bool first = true;
  for (TTimeValue ramp : view.ramps) {
    // With current 5, display end 30, ramps 3, 10 and 0 and separator "/", the values are 0/5/0
    // when `zero` is given and just 5 when it is not.
    if (!view.Ahead(ramp) && !zero) continue;
    if (!first) result += separator;
    result += view.Ahead(ramp) ? format(view.CountdownTo(ramp)) : *zero;
    first = false;
  }
  return result;
}

std::string AllFilesEntry() {
  return Tr("All files") + "|*.*";
}

}  // namespace

std::string FormatRampCountdown(const Ref<IPlaylistItem>& item, const Ref<IAudioSource>& source,
                                std::string_view pattern, bool nextOnly, bool stripLeadingZeros,
                                bool showZero, std::string_view separator) {
  if (!item || !item->IsCueable()) return {};
  const auto format = [&](TTimeValue value) { return FormatTimeValue(pattern, stripLeadingZeros, value); };
  // The zero text goes through the same pattern as the countdowns, so both have the same form.
  const std::optional<std::string> zero = showZero ? std::optional<std::string>(format(0)) : std::nullopt;
  return RampText(ReadRamps(*item, source), nextOnly, separator, format, zero);
}

std::string FormatRampCountdownDateTime(const Ref<IPlaylistItem>& item, const Ref<IAudioSource>& source,
                                        bool nextOnly, std::string_view pattern, std::string_view separator) {
  // A non-cueable item has no cue positions to ask for: it has no ramp ahead.
  if (!item || !item->IsCueable()) return {};
  const auto format = [&](TTimeValue value) { return FormatDateTimeEx(pattern, TimeValueToDateTime(value)); };
  return RampText(ReadRamps(*item, source), nextOnly, separator, format, std::nullopt);
}

std::string BuildFileDialogFilter(const Ref<IStrings>& filters, bool withSummary) {
  std::string entries;
  std::string allMasks;
  if (filters) {
    // Held over the whole loop, so that the count and the indexes stay valid while names and
    // values are read.
    ReadGuard<IStrings> read(*filters);
    const int count = filters->GetCount();
    for (int i = 0; i < count; ++i) {
      const std::string masks = filters->GetValueFromIndex(i);
      // Each entry ends in "|" so that another can follow directly: MP3 with *.mp3 and Ogg with
      // *.ogg give "MP3|*.mp3|Ogg|*.ogg|", and the combined masks "*.mp3;*.ogg".
      entries += filters->GetName(i) + "|" + masks + "|";
      if (!allMasks.empty()) allMasks += ";";
      allMasks += masks;
    }
  }
  if (!withSummary) return entries;
  return Tr("All supported files") + "|" + allMasks + "|" + entries + AllFilesEntry();
}

std::string GetPlaylistImportFilter(const Ref<IInstanceData>& instance) {
  Ref<TStringsAdapter> filters = TStringsAdapter::Create();
  Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
  if (factory) {
    for (const Ref<IFactoryClass>& cls : factory->GetClasses(IPlaylistImporter::IID)) {
      // Importer classes that do not offer IFileStorageClass have no file filter to contribute and
      // are passed over.
      if (Ref<IFileStorageClass> storage = Query<IFileStorageClass>(cls)) {
        if (Ref<IStrings> lines = storage->GetFileFilter()) filters->AddStrings(lines);
      }
    }
  }
  return BuildFileDialogFilter(Ref<IStrings>(filters.get()), true);
}

// Puts two combined entries ahead of the save filter, whose separate desktop, template and
// all-files entries are reused, so a change there shows up here too.
std::string GetDesktopOpenFilter() {
  return Tr("All supported files") + "|*.kxd;*.kxt|" + Tr("Kestrova desktop or template") +
         " (*.kxd;*.kxt)|*.kxd;*.kxt|" + GetDesktopSaveFilter();
}

std::string GetDesktopSaveFilter() {
  return Tr("Kestrova desktop") + " (*.kxd)|*.kxd|" + Tr("Kestrova desktop template") + " (*.kxt)|*.kxt|" +
         AllFilesEntry();
}

std::string GetScriptFileFilter() {
  return Tr("KestrovaScript files") + " (*.kxs)|*.kxs|" + AllFilesEntry();
}

std::string GetActionListFileFilter() {
  return Tr("Kestrova Action List") + " (*.kxa)|*.kxa|" + AllFilesEntry();
}

std::string GetAudioFileFilter(const Ref<IInstanceData>& instance) {
  std::string masks;
  if (Ref<IStrings> extensions = instance ? instance->GetSupportedFileExtensions() : nullptr) {
    ReadGuard<IStrings> read(*extensions);
    const int count = extensions->GetCount();
    for (int i = 0; i < count; ++i) {
      if (!masks.empty()) masks += ";";
      // Only the asterisk is added, so an extension has to bring its own dot: ".mp3" becomes
      // "*.mp3".
      masks += "*" + extensions->GetItem(i);
    }
  }
  return Tr("Audio files") + " (" + masks + ")|" + masks + "|" + AllFilesEntry();
}

// Returns the first module in list order that answers for `iid`, skipping null entries. A null
// instance or module list counts as not found, which raises or gives null depending on
// `raiseIfMissing`.
Ref<IModule> FindModule(const Ref<IInstanceData>& instance, const Guid& iid, bool raiseIfMissing) {
  if (Ref<IModuleList> modules = instance ? instance->GetModules() : nullptr) {
    const std::int32_t count = modules->GetCount();
    for (std::int32_t i = 0; i < count; ++i) {
      Ref<IModule> module = modules->GetItem(i);
      if (module && module->QueryInterface(iid) != nullptr) return module;
    }
  }
  if (raiseIfMissing) throw Exception(Tr("Module not found"));
  return nullptr;
}

void RunScript(const Ref<IInstanceData>& instance, const std::string& fileName) {
  // Asking FindModule to raise means the cast never receives a null module.
  As<IScriptingModule>(FindModule(instance, IScriptingModule::IID, true))->RunScript(fileName);
}

// Does nothing unless the instance has goDebugMode set. A missing logger only drops the messages;
// the report is still written when there is a file for it.
void SaveBugReport(const Ref<IInstanceData>& instance) {
  if (!instance || !instance->GetOptions().Contains(goDebugMode)) return;
  Ref<ILogger> logger = instance->GetLogger();
  const std::string file = os::CrashReportFile();
  if (file.empty()) {
    // Claiming a saved report that was never written would send the reader looking for nothing.
    if (logger) logger->SystemLog(lcError, Tr("Bug report not saved: the crash reporter is not installed"));
    return;
  }
  if (logger) logger->SystemLog(lcError, TrFormat("Bug report saved as %s", {file}));
  os::WriteReport("Bug report");
}

}  // namespace kes
