/*
 * Reads duration and embedded tags from an audio file and writes them to a playlist item. SetItem
 * opens the file as a decoding stream and notes its codec and sample rate; the later calls work
 * from that stream and do nothing useful without it. Tag lines are copied into one shared list on
 * first need, and ReadNativeTags then maps that list to the item by codec family. A mutex guards
 * the stream and the list, and a hold on device 0 spans the handler's life.
 */
#include "audio/BassFileTypeHandler.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "audio/BaseBassSource.h"
#include "audio/BassHelpers.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/model/UpdateObject.h"
#include "core/object/Mutex.h"
#include "core/tools/RegExpr.h"
#include "core/tools/StringsAdapter.h"
#include "core/types/Numbers.h"
#include "core/types/TimeValue.h"

namespace kes {

namespace {

constexpr std::uint32_t kCodecOgg = 0x10002;
constexpr std::uint32_t kCodecFlac = 0x10900;
constexpr std::uint32_t kCodecFlacOgg = 0x10901;
constexpr std::uint32_t kCodecAac = 0x10B00;
constexpr std::uint32_t kCodecMp4 = 0x10B01;
// A flag tested with &, while the codec values above are compared whole.
constexpr std::uint32_t kCodecWavBit = 0x40000;
/// Codec bits that mark a file whose own tags are offered (every library stream has 0x10000).
constexpr std::uint32_t kNativeTagCodecs = 0x50903;

// Only a to z change, so UTF-8 bytes in tag names pass through untouched and the locale plays no
// part.
std::string UpperAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  return text;
}

std::string LowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

/// Vorbis comment names with a fixed attribute (untranslated name); the rest keep their own.
const std::pair<const char*, const char*> kVorbisAttributes[] = {
    {"ALBUM", TrNoop("Album")},         {"TRACKNUMBER", TrNoop("Track")},
    {"PERFORMER", TrNoop("Performer")}, {"COPYRIGHT", TrNoop("Copyright")},
    {"LICENSE", TrNoop("License")},     {"ORGANIZATION", TrNoop("Organization")},
    {"GENRE", TrNoop("Genre")},         {"LOCATION", TrNoop("Location")},
    {"CONTACT", TrNoop("Contact")},     {"ISRC", TrNoop("ISRC")}};

/// RIFF INFO and broadcast fields that become attributes with fioImportTags, in this order.
const std::pair<const char*, const char*> kRiffAttributes[] = {
    {"IALB", TrNoop("Album")},    {"IBPM", TrNoop("BPM")},        {"ICOM", TrNoop("Composer")},
    {"IENG", TrNoop("Engineer")}, {"IGRE", TrNoop("Genre")},      {"IPUB", TrNoop("Publisher")},
    {"ISRC", TrNoop("ISRC")},     {"ITCH", TrNoop("Technician")}, {"ITRK", TrNoop("Track")},
    {"IYER", TrNoop("Year")},     {"BCPR", TrNoop("Copyright")},  {"BERG", TrNoop("Energy")},
    {"BKEY", TrNoop("Key")},      {"BTPO", TrNoop("Tempo")},      {"BTXR", TrNoop("Texture")},
    {"ICOP", TrNoop("Copy")},     {"INAM", TrNoop("OutCue")},     {"ISFT", TrNoop("Account")},
    {"IURL", TrNoop("URL")}};

// Appends and never looks for an existing entry; an empty value adds nothing.
void AddAttribute(const Ref<IFilePlaylistItem>& item, const std::string& name, const std::string& value) {
  if (value.empty()) return;
  item->GetAttributes()->Add(name + "=" + value);
}

// The whole text becomes a single artist; it is not split at separators.
void ReplaceArtists(const Ref<IFilePlaylistItem>& item, const std::string& artist) {
  Ref<IStrings> artists = item->GetArtists();
  artists->Clear();
  artists->Add(artist);
}

/// Milliseconds as a time value through seconds; text that is no number gives 0.
TTimeValue MsTimeValue(const std::string& text) {
  // Dividing by 1000.0 keeps the fraction: "1500" gives 1.5 seconds, where integer division would
  // give 1.
  return SecondsToTimeValue(StrToIntOrDefault(text, 0) / 1000.0);
}

}  // namespace

// Accepts every item without looking at it; whether the file can be read shows only when SetItem
// opens it.
std::int32_t TBassFileTypeHandler::Class::SupportsItem(const Ref<IFilePlaylistItem>&) const {
  return 1;
}

TBassFileTypeHandler::TBassFileTypeHandler(Ref<IInstanceData> instance)
    : TBaseFileTypeHandler(std::move(instance)) {
  // Taken once here rather than per file, so changing the item does not release the device.
  locker_ = Ref<IDeviceLocker>(Make<TBassDeviceLocker>(Instance(), 0).get());
}

TBassFileTypeHandler::~TBassFileTypeHandler() {
  // The stream goes before the locker so that the no-sound device outlives its channels.
  stream_.reset();
  locker_ = nullptr;
}

void TBassFileTypeHandler::SetItem(const Ref<IFilePlaylistItem>& item) {
  TBaseFileTypeHandler::SetItem(item);
  WriteGuard write(*mutex_);
  // All state of the previous file is cleared before the null check and the open, so a null item
  // or a failed open leaves none of it behind.
  stream_.reset();
  codecType_ = 0;
  rate_ = 0;
  tags_.Clear();
  tagsLoaded_ = false;
  isWav_ = false;
  if (!item) return;
  const std::string fileName = item->GetFilename();
  std::filesystem::path path(fileName);
  // Compared in lower case, so "TAKE.WAV" counts too. The flag comes from the name alone, before
  // the open.
  isWav_ = LowerAscii(path.extension().string()) == ".wav";
  try {
    stream_ = GetBassEngine(Instance()).openFile(fileName, kaudio::Decode, 0, 0);
    codecType_ = stream_->codecType();
    rate_ = stream_->format().rate;
  } catch (const kaudio::Error&) {
    // An unreadable file is no error for the caller: the empty stream makes the other methods
    // return early or offer nothing. Exceptions of other types still pass through.
    stream_.reset();
  }
}

// Either sign is enough: the codec flag or the .wav extension. It takes no lock itself; the
// callers here already hold the mutex.
bool TBassFileTypeHandler::HasWavData() const {
  return (codecType_ & kCodecWavBit) != 0 || isWav_;
}

TFileTypeHandlerCapabilities TBassFileTypeHandler::GetCapabilities() {
  ReadGuard<TBassFileTypeHandler> read(*this);
  if (!stream_) return {};
  TFileTypeHandlerCapabilities result{fthcReadDuration};
  // One shared bit is enough: AAC gives 0x10B00 & 0x50903 = 0x10900, which is not zero.
  if ((codecType_ & kNativeTagCodecs) != 0 || isWav_) {
    result.Include(fthcReadNativeTags);
    result.Include(fthcGetTagData);
  }
  return result;
}

void TBassFileTypeHandler::ReadDuration() {
  ReadGuard<TBassFileTypeHandler> read(*this);
  if (!stream_) return;
  const std::optional<kaudio::Frames> length = stream_->length();
  Ref<IFilePlaylistItem> item = Item();
  // The length is in frames, so the rate stored at opening turns it into time: 441000 frames at
  // 44100 Hz are 10 seconds. An unknown length leaves the item's duration as it was.
  if (length && item) item->SetDuration(FramesToTimeValue(*length, rate_));
}

// Fills the list at most once per item; call it with the write guard held. The flag is set before
// the search, so a file without a matching block is not searched again.
void TBassFileTypeHandler::LoadTags() {
  if (tagsLoaded_ || !stream_) return;
  tagsLoaded_ = true;
  const kaudio::TagSet& tags = stream_->tags();
  const std::vector<std::string>* block = nullptr;
  // The codec decides before the extension does: Ogg content in a file named .wav yields its
  // Vorbis comments, not RIFF fields.
  if (codecType_ == kCodecOgg || codecType_ == kCodecFlac || codecType_ == kCodecFlacOgg)
    block = &tags.ogg;
  else if (codecType_ == kCodecAac || codecType_ == kCodecMp4)
    block = &tags.mp4;
  else if (HasWavData())
    block = &tags.riffInfo;
  if (!block) return;
  for (const std::string& line : *block)
    tags_.Add(line);
}

std::string TBassFileTypeHandler::GetTagData(const std::string& tag) {
  // A write guard although this only looks up a value, because the first call may fill the list.
  WriteGuard write(*mutex_);
  LoadTags();
  return tags_.Value(tag);
}

void TBassFileTypeHandler::ReadNativeTags() {
  WriteGuard write(*mutex_);
  Ref<IFilePlaylistItem> item = Item();
  if (!item || !stream_) return;
  LoadTags();
  auto apply = [&] {
    if (codecType_ == kCodecOgg || codecType_ == kCodecFlac || codecType_ == kCodecFlacOgg)
      ApplyVorbisComments(item);
    else if (codecType_ == kCodecAac || codecType_ == kCodecMp4)
      ApplyMp4Tags(item);
    // Not an else branch: the RIFF step also runs after the Vorbis or MP4 step when the file is
    // named .wav, and may overwrite what they set.
    if (HasWavData()) ApplyRiffTags(item);
  };
  // Items that support grouped updates get all changes inside one update; others are changed
  // directly.
  if (Ref<IUpdateObject> update = Query<IUpdateObject>(item))
    Updating(*update, apply);
  else
    apply();
}

void TBassFileTypeHandler::ApplyVorbisComments(const Ref<IFilePlaylistItem>& item) {
  Ref<IFactory> factory = Instance()->GetFactory();
  const TFileImportOptions options = factory ? factory->GetFileImportOptions() : TFileImportOptions{};
  // Emptied once before the loop so that several ARTIST comments add up; a file with none leaves
  // the list empty.
  item->GetArtists()->Clear();
  for (int i = 0; i < tags_.Count(); ++i) {
    const std::string name = tags_.Name(i);
    const std::string value = tags_.ValueFromIndex(i);
    const std::string upper = UpperAscii(name);
    if (upper == "TITLE") {
      item->SetTitle(value);
    } else if (upper == "ARTIST") {
      item->GetArtists()->Add(value);
    } else if (upper == "DESCRIPTION") {
      if (options.Contains(fioImportComment))
        item->SetComment(value);
      else
        AddAttribute(item, name, value);
    } else if (upper == "DATE") {
      TRegExpr yearOnly("^(\\d\\d\\d\\d)$");
      TRegExpr yearInside("(\\d\\d\\d\\d)");
      // With the option set, "2004" gives only Year=2004, "2004-05-17" gives Year=2004 and
      // Date=2004-05-17, and text without four digits in a row gives only Date.
      if (!options.Contains(fioVorbisDateAsYear)) {
        AddAttribute(item, Tr("Date"), value);
      } else if (yearOnly.Exec(value)) {
        AddAttribute(item, Tr("Year"), yearOnly.Match(1));
      } else if (yearInside.Exec(value)) {
        AddAttribute(item, Tr("Year"), yearInside.Match(1));
        AddAttribute(item, Tr("Date"), value);
      } else {
        AddAttribute(item, Tr("Date"), value);
      }
    } else {
      const auto known = std::find_if(std::begin(kVorbisAttributes), std::end(kVorbisAttributes),
                                      [&](const auto& entry) { return upper == entry.first; });
      // An unknown comment keeps the spelling from the file, since the upper-case form serves only
      // for matching.
      AddAttribute(item, known != std::end(kVorbisAttributes) ? Tr(known->second) : name, value);
    }
  }
  if (options.Contains(fioImportReplayGain)) {
    WarnOfNegativePeak();
    ApplyReplayGain(TStringsAdapter::CreateCopy(tags_));
  }
}

// Only logs; the tag list stays unchanged. Text that is no number counts as 0.0 and gives no
// warning. The item must not be null, which ReadNativeTags has checked.
void TBassFileTypeHandler::WarnOfNegativePeak() {
  for (int i = 0; i < tags_.Count(); ++i) {
    if (UpperAscii(tags_.Name(i)) != "REPLAYGAIN_TRACK_PEAK") continue;
    const std::string value = tags_.ValueFromIndex(i);
    if (StrToFloatOrDefault(value, 0.0) >= 0.0) continue;
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(lcWarning,
                        "ReplayGain peak " + value + " ignored (negative): " + Item()->GetFilename());
  }
}

// A missing title or artist leaves the item's own value in place.
void TBassFileTypeHandler::ApplyMp4Tags(const Ref<IFilePlaylistItem>& item) {
  const std::string title = tags_.Value("title");
  if (!title.empty()) item->SetTitle(title);
  const std::string artist = tags_.Value("artist");
  if (!artist.empty()) ReplaceArtists(item, artist);
}

// Later sources win: the title comes from the broadcast description, then the display text; the
// artist from the originator, then IART. Needs an open stream and a filled tag list.
void TBassFileTypeHandler::ApplyRiffTags(const Ref<IFilePlaylistItem>& item) {
  const kaudio::TagSet& tags = stream_->tags();
  if (tags.bext) {
    if (!tags.bext->description.empty()) item->SetTitle(tags.bext->description);
    if (!tags.bext->originator.empty()) ReplaceArtists(item, tags.bext->originator);
  }
  if (tags.display && !tags.display->empty()) item->SetTitle(*tags.display);
  auto value = [this](const char* name) { return tags_.Value(name); };

  if (const std::string artist = value("IART"); !artist.empty()) ReplaceArtists(item, artist);
  if (const std::string comment = value("ICMT"); !comment.empty()) item->SetComment(comment);
  if (const std::string endType = value("BEND"); !endType.empty()) item->SetEndType(endType);
  if (const std::string ramp = value("ISRF"); !ramp.empty()) item->SetCuePosition(ptRamp1, MsTimeValue(ramp));
  // IMED counts back from the end: with a duration of 200 s, "5000" puts the cue at 195 s. It uses
  // the duration the item holds now, so that must be set beforehand. A BFAD of exactly "-1" makes
  // it the start of the next item instead of a fade-out.
  if (const std::string fade = value("IMED"); !fade.empty()) {
    const TCuePositionType type = value("BFAD") == "-1" ? ptStartNext : ptFadeOut;
    item->SetCuePosition(type, item->GetDuration() - MsTimeValue(fade));
  }
  if (const std::string hook = value("HKST"); !hook.empty())
    item->SetCuePosition(ptHookIn, MsTimeValue(hook));
  if (const std::string hook = value("HKEN"); !hook.empty())
    item->SetCuePosition(ptHookFade, MsTimeValue(hook));

  Ref<IFactory> factory = Instance()->GetFactory();
  // The option governs only the attributes below; title, artist, comment, end type and cue
  // positions are already set by now.
  if (!factory || !factory->GetFileImportOptions().Contains(fioImportTags)) return;
  for (const auto& [name, attribute] : kRiffAttributes)
    AddAttribute(item, Tr(attribute), value(name));
}

}  // namespace kes
