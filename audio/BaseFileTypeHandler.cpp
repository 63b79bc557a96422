/*
 * Gives file type handlers their common ground: a binding to one playlist item, and operations
 * that refuse with an exception until a subclass overrides them. Two helpers for subclasses turn
 * raw tags into item data, one trimming text and one setting the item's amplification from
 * ReplayGain tags. Both ask ImportOptions on each call instead of keeping a copy. The item pointer
 * is written and read under the handler's mutex.
 */
#include "audio/BaseFileTypeHandler.h"

#include <algorithm>
#include <optional>

#include "core/interfaces/IFactory.h"
#include "core/object/Mutex.h"
#include "core/tools/RegExpr.h"
#include "core/types/Numbers.h"

namespace kes {

namespace {

// Changes only a to z, by 32 ('r', 114, becomes 'R', 82), so the bytes of UTF-8 letters outside
// ASCII stay as they are.
std::string UpperAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  return text;
}

/// The number of a ReplayGain value ("-6.5 dB", "+2,3 dB", "0.988"); nothing when unreadable.
std::optional<float> GainValue(const std::string& text) {
  // The greedy first group runs to the last digit, so "-6.5 dB" yields "-6.5"; a text without a
  // digit goes to the conversion whole.
  TRegExpr expression("(.*\\d)(\\s*dB)?");
  const std::string number = expression.Exec(text) ? expression.Match(1) : text;
  try {
    return static_cast<float>(StrToFloatAnySep(number));
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

}  // namespace

std::int32_t TBaseFileTypeHandler::Class::SupportsItem(const Ref<IFilePlaylistItem>&) const {
  return 0;
}

Ref<IFactoryClass> TBaseFileTypeHandler::Class::GetFactoryClass() const {
  return Make<TFileTypeHandlerAdapter>(*this);
}

void TBaseFileTypeHandler::SetItem(const Ref<IFilePlaylistItem>& item) {
  mutex_->BeginWrite();
  item_ = item.get();
  mutex_->EndWrite();
}

Ref<IFilePlaylistItem> TBaseFileTypeHandler::Item() {
  ReadGuard<TBaseFileTypeHandler> read(*this);
  return Ref<IFilePlaylistItem>(item_);
}

TFileTypeHandlerCapabilities TBaseFileTypeHandler::GetCapabilities() {
  return {};
}

void TBaseFileTypeHandler::ReadDuration() {
  throw Exception("ReadDuration: Not supported");
}

bool TBaseFileTypeHandler::ReadTags() {
  throw Exception("ReadTags: Not supported");
}

void TBaseFileTypeHandler::WriteTags() {
  throw Exception("WriteTags: Not supported");
}

void TBaseFileTypeHandler::ReadNativeTags() {
  throw Exception("ReadNativeTags: Not supported");
}

std::string TBaseFileTypeHandler::GetTagData(const std::string&) {
  throw Exception("GetTagData: Not supported");
}

TFileImportOptions TBaseFileTypeHandler::ImportOptions() {
  // Without an instance or a factory the set is empty, which switches both helpers off.
  Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
  return factory ? factory->GetFileImportOptions() : TFileImportOptions{};
}

std::string TBaseFileTypeHandler::CleanTagText(const std::string& text) {
  if (!ImportOptions().Contains(fioStripWhitespace)) return text;
  TRegExpr expression("(^\\s+|\\s$)");
  return expression.Replace(text, "");
}

void TBaseFileTypeHandler::ApplyReplayGain(const Ref<IStrings>& tags) {
  const TFileImportOptions options = ImportOptions();
  if (!tags || !options.Contains(fioImportReplayGain)) return;
  std::optional<float> trackGain;
  std::optional<float> albumGain;
  std::optional<float> trackPeak;
  for (int i = 0; i < tags->GetCount(); ++i) {
    const std::string name = UpperAscii(tags->GetName(i));
    std::optional<float>* target = name == "REPLAYGAIN_TRACK_GAIN"   ? &trackGain
                                   : name == "REPLAYGAIN_ALBUM_GAIN" ? &albumGain
                                   : name == "REPLAYGAIN_TRACK_PEAK" ? &trackPeak
                                                                     : nullptr;
    // With repeated names the last line counts, and an unreadable one clears an earlier value.
    if (target) *target = GainValue(tags->GetValueFromIndex(i));
  }
  // A missing album gain does not fall back to the track gain; the item's amplification then stays
  // untouched.
  std::optional<float> gain = options.Contains(fioReplayGainAlbum) ? albumGain : trackGain;
  if (!gain) return;
  // A peak of 0 or below is no peak (it would ask for an infinite or undefined limit).
  if (options.Contains(fioReplayGainPreventClipping) && trackPeak && *trackPeak > 0.0f) {
    // A peak of 0.5 leaves room for a factor of 2, so a gain above that factor in decibels is
    // lowered to it.
    const float limit = FactorToDB(1.0f / *trackPeak);
    if (*gain >= limit) gain = limit;
  }
  Ref<IFilePlaylistItem> item = Item();
  if (item) item->SetAmplification(*gain);
}

}  // namespace kes
