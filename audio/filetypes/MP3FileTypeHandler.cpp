/*
 * Reads and writes the tags of MPEG audio files through TagLib and carries them to and from the
 * handler's playlist item. The entry points that touch a file hold the object's write lock, and
 * most open a short-lived TMpegReader for the work. ReadId3Tags is shared by both handlers: ID3v1
 * values go in first and ID3v2 values replace them, as far as the import options allow. The MP2
 * handler then adds cue positions from the DigAS markers. WriteTags stores the item as XML in a
 * user text frame, which ReadTags loads back.
 */
#include "audio/filetypes/MP3FileTypeHandler.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegheader.h>
#include <taglib/mpegproperties.h>
#include <taglib/popularimeterframe.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/unknownframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "audio/filetypes/DigasHeader.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/model/UpdateObject.h"
#include "core/object/Mutex.h"
#include "core/tools/FileTools.h"
#include "core/tools/RegExpr.h"
#include "core/tools/StringList.h"
#include "core/tools/StringsAdapter.h"
#include "core/tools/TextTools.h"
#include "core/tools/XmlTools.h"
#include "core/types/DateTime.h"
#include "core/types/DateTimeFormat.h"
#include "core/types/Numbers.h"
#include "core/types/TimeValue.h"

namespace kes {

namespace {

constexpr char kItemFrameDescription[] = "Kestrova";
/// The largest file whose tag is rewritten: the whole file is held in memory while TagLib
/// writes the new tag into the copy.
constexpr std::uintmax_t kMaxRewrittenFileBytes = std::uintmax_t{2} << 30;

// Changes only a to z, whatever the locale, so the bytes of multi-byte UTF-8 characters stay as
// they are.
std::string UpperAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  return text;
}

std::string Utf8(const TagLib::String& text) {
  return text.to8Bit(true);
}

TagLib::String TagText(const std::string& text) {
  return TagLib::String(text, TagLib::String::UTF8);
}

/// ID3v1 fields by the system's 8-bit rule: the bytes up to the first zero, UTF-8 when they are
/// valid UTF-8 and Windows-1252 otherwise (TagLib's own handler reads Latin-1), blanks trimmed.
class TLegacyId3v1Text final : public TagLib::ID3v1::StringHandler {
 public:
  TagLib::String parse(const TagLib::ByteVector& data) const override {
    const char* bytes = data.data();
    // An ID3v1 field has a fixed width and no terminator when it is full, so the length is bounded
    // by the data.
    const std::size_t size = strnlen(bytes, data.size());
    return TagText(LegacyTextToUtf8(std::string_view(bytes, size))).stripWhiteSpace();
  }
};

/// TagLib keeps one ID3v1 text handler for the process; it is set once, before the first tag
/// is read by this system.
void UseLegacyId3v1Text() {
  // The static initialiser runs once even when several threads create handlers at the same time.
  // The handler is static too, because TagLib keeps only the pointer to it.
  static const bool set = [] {
    static const TLegacyId3v1Text handler;
    TagLib::ID3v1::Tag::setStringHandler(&handler);
    return true;
  }();
  (void)set;
}

/// An MPEG file opened for reading through TagLib. EFOpenError when it cannot be opened.
struct TMpegReader {
  // The stream is opened read-only. `properties` decides whether TagLib also examines the audio,
  // which only the duration needs.
  TMpegReader(const std::string& fileName, bool properties)
      : stream(fileName.c_str(), true),
        file(&stream, TagLib::ID3v2::FrameFactory::instance(), properties, TagLib::AudioProperties::Average) {
    if (!stream.isOpen() || !file.isValid()) throw EFOpenError("Cannot open file \"" + fileName + "\"");
  }
  // Null when the file has no ID3v2 tag. The tag belongs to `file`, so the pointer and its frames
  // are valid only as long as this reader.
  TagLib::ID3v2::Tag* Id3v2() { return file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr; }

  // Must stay declared before `file`, which works on a pointer to it: members are built in this
  // order and destroyed in reverse.
  TagLib::FileStream stream;
  TagLib::MPEG::File file;
};

/// The values of a TXXX frame (TagLib puts the description first in its field list).
std::string UserTextValue(const TagLib::ID3v2::UserTextIdentificationFrame& frame) {
  const TagLib::StringList fields = frame.fieldList();
  std::string value;
  bool first = true;
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    // Only the first field can be the description; a later field with the same text is a value.
    // With description "mood", the fields "mood", "calm", "slow" give "calm" and "slow" on two
    // lines.
    if (first) {
      first = false;
      if (*it == frame.description()) continue;
    }
    if (!value.empty()) value += "\r\n";
    value += Utf8(*it);
  }
  return value;
}

// Returns a list of its own, so a caller may remove frames from the tag while going through it.
// The frames still belong to the tag.
std::vector<TagLib::ID3v2::UserTextIdentificationFrame*> UserTextFrames(TagLib::ID3v2::Tag& tag) {
  std::vector<TagLib::ID3v2::UserTextIdentificationFrame*> frames;
  for (TagLib::ID3v2::Frame* frame : tag.frameList("TXXX"))
    if (auto* text = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) frames.push_back(text);
  return frames;
}

/// The fields of the first text frame `id`; empty when there is none.
std::vector<std::string> TextFields(TagLib::ID3v2::Tag& tag, const char* id) {
  std::vector<std::string> fields;
  const TagLib::ID3v2::FrameList& frames = tag.frameList(id);
  if (frames.isEmpty()) return fields;
  if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frames.front())) {
    const TagLib::StringList list = text->fieldList();
    for (const TagLib::String& field : list)
      fields.push_back(Utf8(field));
  }
  return fields;
}

// A missing frame and a frame without fields both give an empty text, which callers treat as no
// value.
std::string FirstText(TagLib::ID3v2::Tag& tag, const char* id) {
  const std::vector<std::string> fields = TextFields(tag, id);
  return fields.empty() ? std::string() : fields.front();
}

/// The leading integer of a text ("1998-05-01" gives 1998); 0 when it starts with none.
std::int64_t LeadingInteger(const std::string& text) {
  // The limit of 18 digits keeps the number within 64 bits. The pattern has no end anchor, so a
  // track text like "3/12" gives 3.
  TRegExpr number("^\\s*(\\d{1,18})");
  return number.Exec(text) ? StrToInt64OrZero(number.Match(1)) : 0;
}

/// An entry of TCON as a genre name: ID3v1 genre numbers by TagLib's table, "RX" and "CR" as
/// the references they stand for.
std::string GenreName(const std::string& entry) {
  if (entry == "RX") return "Remix";
  if (entry == "CR") return "Cover";
  // Only a bare number is looked up: "17" becomes "Rock", while any other text passes through as
  // the name. A number outside the table gives an empty name, which ReadId3Tags drops.
  TRegExpr number("^\\d{1,3}$");
  if (number.Exec(entry)) return Utf8(TagLib::ID3v1::genre(static_cast<int>(StrToInt64OrZero(entry))));
  return entry;
}

/// ID3v2.2 identifiers and the ones TagLib renames when it reads an ID3v2.3 tag, as the
/// identifiers the tag holds after reading.
std::string ReadFrameID(const std::string& id) {
  static const std::pair<const char*, const char*> kRenamed[] = {
      {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TP1", "TPE1"},  {"TP2", "TPE2"}, {"TP3", "TPE3"},
      {"TP4", "TPE4"}, {"TAL", "TALB"}, {"TCM", "TCOM"}, {"TCO", "TCON"},  {"TCR", "TCOP"}, {"TYE", "TDRC"},
      {"TRK", "TRCK"}, {"TPA", "TPOS"}, {"TBP", "TBPM"}, {"TLA", "TLAN"},  {"TPB", "TPUB"}, {"TEN", "TENC"},
      {"TLE", "TLEN"}, {"TXT", "TEXT"}, {"TXX", "TXXX"}, {"COM", "COMM"},  {"PIC", "APIC"}, {"ULT", "USLT"},
      {"WXX", "WXXX"}, {"CNT", "PCNT"}, {"POP", "POPM"}, {"TYER", "TDRC"}, {"TORY", "TDOR"}};
  // One lookup gives the final identifier: "TYE" goes straight to "TDRC", not by way of "TYER". An
  // identifier that is not listed comes back unchanged.
  for (const auto& [from, to] : kRenamed)
    if (id == from) return to;
  return id;
}

// Expects identifiers that have passed through ReadFrameID. FrameValue reduces these frames to
// their leading integer, so a text without one is reported as "0".
bool IsNumericFrame(const std::string& id) {
  static const char* const kNumeric[] = {"TBPM", "TDLY", "TLEN", "TSIZ"};
  return std::any_of(std::begin(kNumeric), std::end(kNumeric), [&](const char* n) { return id == n; });
}

bool IsTimeStampFrame(const std::string& id) {
  static const char* const kTimes[] = {"TDEN", "TDOR", "TDRC", "TDRL", "TDTG"};
  return std::any_of(std::begin(kTimes), std::end(kTimes), [&](const char* n) { return id == n; });
}

/// An ID3v2.4 time stamp ("yyyy[-MM[-dd[THH[:mm[:ss]]]]]") in the default date-time format; the
/// text as it is when it is none.
std::string TimeStampText(const std::string& text) {
  // The optional groups are nested, so a part can appear only when all parts before it do: a day
  // needs a month, and minutes need an hour.
  TRegExpr stamp("^(\\d{4})(?:-(\\d{2})(?:-(\\d{2})(?:T(\\d{2})(?::(\\d{2})(?::(\\d{2}))?)?)?)?)?$");
  if (!stamp.Exec(text)) return text;
  // Missing parts take the start of the period: "1998" is encoded as 1 January 1998, 00:00:00.
  // Month and day default to 1 because 0 is no valid date part.
  auto field = [&](int index, int def) {
    const std::string part = stamp.Match(index);
    return part.empty() ? def : static_cast<int>(StrToInt64OrZero(part));
  };
  TDateTime value{};
  if (!TryEncodeDateTime(field(1, 0), field(2, 1), field(3, 1), field(4, 0), field(5, 0), field(6, 0), 0,
                         value))
    return text;
  return FormatDateTime("c", value);
}

/// The name of a frame's kind in the "Unsupported ID3v2 frame type" text.
std::string FrameKindName(const TagLib::ID3v2::Frame& frame) {
  if (dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(&frame)) return "AttachedPictureFrame";
  if (dynamic_cast<const TagLib::ID3v2::PopularimeterFrame*>(&frame)) return "PopularimeterFrame";
  if (dynamic_cast<const TagLib::ID3v2::UnknownFrame*>(&frame)) return "UnknownFrame";
  return "Frame";
}

/// The big-endian counter of a play counter frame.
std::string PlayCounterText(const TagLib::ByteVector& data) {
  std::uint64_t value = 0;
  // Takes at most eight bytes, as many as the 64-bit value holds. The bytes 00 00 01 02 give 258.
  for (std::size_t i = 0; i < data.size() && i < 8; ++i)
    value = value << 8 | static_cast<unsigned char>(data[static_cast<unsigned int>(i)]);
  return std::to_string(value);
}

/// The text of a terms-of-use frame, which TagLib leaves undecoded: an encoding byte, a
/// language and the text in that encoding (without its terminator).
std::string TermsOfUseText(const TagLib::ByteVector& frameData) {
  // One encoding byte and three language bytes come before the text, so four bytes or fewer hold
  // no text.
  if (frameData.size() <= 4) return {};
  const char encoding = frameData[0];
  std::string bytes(frameData.data() + 4, frameData.size() - 4);
  if (encoding == 1 || encoding == 2) {
    // Zeros are removed in pairs, because one UTF-16 unit is two bytes. Little-endian "A" with its
    // terminator is 41 00 00 00; a single pair goes, and the zero that belongs to the letter
    // stays.
    while (bytes.size() >= 2 && bytes[bytes.size() - 1] == '\0' && bytes[bytes.size() - 2] == '\0')
      bytes.resize(bytes.size() - 2);
    // Encoding 1 starts with a byte order mark that tells the byte order; encoding 2 is big-endian
    // without a mark. Hence the two converters.
    return encoding == 1 ? TextFileBytesToUtf8(bytes) : Utf16ToUtf8(bytes, true);
  }
  // Without a zero the search finds nothing and the whole text is kept.
  bytes = bytes.substr(0, bytes.find('\0'));
  return encoding == 3 ? bytes : LegacyTextToUtf8(bytes);
}

/// The text of one frame for GetTagData; nothing for a frame with a description other than the
/// wanted one.
std::optional<std::string> FrameValue(const TagLib::ID3v2::Frame& frame, const std::string& id,
                                      const std::string& description) {
  using namespace TagLib::ID3v2;
  // Must be tested before the plain text frame: the user text frame is derived from it and would
  // match there too, with its description taken as a value. The two URL frame kinds below are
  // ordered for the same reason.
  if (auto* user = dynamic_cast<const UserTextIdentificationFrame*>(&frame)) {
    // The comparison is exact, including case. A request without a description reaches only the
    // frames whose description is empty.
    if (Utf8(user->description()) != description) return std::nullopt;
    return UserTextValue(*user);
  }
  if (auto* text = dynamic_cast<const TextIdentificationFrame*>(&frame)) {
    const TagLib::StringList fields = text->fieldList();
    const std::string first = fields.isEmpty() ? std::string() : Utf8(fields.front());
    // Numbers and time stamps use the first field alone; other text frames give all their fields,
    // one per line.
    if (IsNumericFrame(id)) return std::to_string(LeadingInteger(first));
    if (IsTimeStampFrame(id)) return TimeStampText(first);
    std::string lines;
    for (const TagLib::String& field : fields)
      lines += (lines.empty() ? "" : "\r\n") + Utf8(field);
    return lines;
  }
  if (auto* comment = dynamic_cast<const CommentsFrame*>(&frame)) {
    if (Utf8(comment->description()) != description) return std::nullopt;
    return Utf8(comment->text());
  }
  if (auto* lyrics = dynamic_cast<const UnsynchronizedLyricsFrame*>(&frame)) {
    if (Utf8(lyrics->description()) != description) return std::nullopt;
    return Utf8(lyrics->text());
  }
  if (auto* userUrl = dynamic_cast<const UserUrlLinkFrame*>(&frame)) return Utf8(userUrl->url());
  if (auto* url = dynamic_cast<const UrlLinkFrame*>(&frame)) return Utf8(url->url());
  // TagLib has no class for play counters and hands the frame over as unknown with its raw bytes,
  // so the identifier decides how they are decoded.
  if (auto* unknown = dynamic_cast<const UnknownFrame*>(&frame); unknown && id == "PCNT")
    return PlayCounterText(unknown->data());
  if (auto* unknown = dynamic_cast<const UnknownFrame*>(&frame); unknown && id == "USER") {
    return TermsOfUseText(unknown->data());
  }
  return TrFormat("Unsupported ID3v2 frame type: %s, %s", {id, FrameKindName(frame)});
}

/// The version a rewritten tag keeps: ID3v2.4 stays, everything else (a new tag, ID3v2.3 and
/// ID3v2.2, which TagLib cannot write) is ID3v2.3.
TagLib::ID3v2::Version WriteVersion(TagLib::MPEG::File& file) {
  if (file.hasID3v2Tag() && file.ID3v2Tag()->header()->majorVersion() == 4) return TagLib::ID3v2::v4;
  return TagLib::ID3v2::v3;
}

/// Replaces the frames `id` by one UTF-16 text frame with `fields`.
void SetTextFrame(TagLib::ID3v2::Tag& tag, const char* id, const TagLib::StringList& fields) {
  // Every frame with this identifier goes first, so the tag ends up with exactly one.
  tag.removeFrames(id);
  auto frame =
      std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(TagLib::ByteVector(id), TagLib::String::UTF16);
  frame->setText(fields);
  // The tag owns the frame from here on, so the smart pointer has to let go of it.
  tag.addFrame(frame.release());
}

}  // namespace

// Only local items count. The extension is compared without regard to case, so "a.mp3" and "A.MP3"
// both give 2; everything else gives 0.
std::int32_t TMP3FileTypeHandler::Class::SupportsItem(const Ref<IFilePlaylistItem>& item) const {
  if (!item || item->GetLocationType() != fltLocal) return 0;
  return UpperAscii(ExtractFileExt(item->GetFilename())) == ".MP3" ? 2 : 0;
}

TMP3FileTypeHandler::TMP3FileTypeHandler(Ref<IInstanceData> instance)
    : TBaseFileTypeHandler(std::move(instance)) {
  UseLegacyId3v1Text();
}

TFileTypeHandlerCapabilities TMP3FileTypeHandler::GetCapabilities() {
  return {fthcReadDuration, fthcReadTags, fthcWriteTags, fthcReadNativeTags, fthcGetTagData};
}

// Empty when there is no item, which GetTagData takes as nothing to read.
std::string TMP3FileTypeHandler::FileName() {
  Ref<IFilePlaylistItem> item = Item();
  return item ? item->GetFilename() : std::string();
}

void TMP3FileTypeHandler::ReadDuration() {
  WriteGuard write(*mutex_);
  Ref<IFilePlaylistItem> item = Item();
  if (!item) return;
  TMpegReader reader(item->GetFilename(), true);
  const TagLib::AudioProperties* properties = reader.file.audioProperties();
  // Without audio properties the item keeps the duration it has. Otherwise it gets whole seconds,
  // the unit asked of TagLib here.
  if (!properties) return;
  item->SetDuration(SecondsToTimeValue(properties->lengthInSeconds()));
}

// True only when at least one item frame was found and loaded; a missing item or tag gives false.
// Broken XML leaves as an exception after the item's identity has been put back.
bool TMP3FileTypeHandler::ReadTags() {
  WriteGuard write(*mutex_);
  Ref<IFilePlaylistItem> item = Item();
  if (!item) return false;
  TMpegReader reader(item->GetFilename(), false);
  TagLib::ID3v2::Tag* tag = reader.Id3v2();
  if (!tag) return false;
  bool result = false;
  for (TagLib::ID3v2::UserTextIdentificationFrame* frame : UserTextFrames(*tag)) {
    if (UpperAscii(Utf8(frame->description())) != UpperAscii(kItemFrameDescription)) continue;
    std::string xml = UserTextValue(*frame);
    // Drops a leading XML declaration, since the text is UTF-8 by now whatever encoding the
    // declaration names. The 2 skips the closing "?>" itself; a declaration that is not closed
    // leaves nothing to parse.
    if (xml.rfind("<?", 0) == 0) {
      const std::size_t end = xml.find("?>");
      xml.erase(0, end == std::string::npos ? xml.size() : end + 2);
    }
    Updating(*item, [&] {
      // The frame never decides which file plays or which database entry the item is.
      const std::string fileName = item->GetFilename();
      const std::string database = item->GetDatabase();
      const std::string databaseID = item->GetDatabaseID();
      const std::string persistentID = item->GetPersistentDatabaseID();
      // Runs after success and after failure alike, because loading may already have replaced some
      // of these four values when it throws.
      auto restore = [&] {
        item->SetFilename(fileName);
        item->SetDatabase(database);
        item->SetDatabaseID(databaseID);
        item->SetPersistentDatabaseID(persistentID);
      };
      try {
        Ref<IXMLDocument> document = LoadXMLDocumentFromString(xml);
        item->LoadFromXML(document->DocumentElement());
      } catch (...) {
        restore();
        throw;
      }
      restore();
    });
    result = true;
  }
  return result;
}

void TMP3FileTypeHandler::WriteTags() {
  WriteGuard write(*mutex_);
  Ref<IFilePlaylistItem> item = Item();
  if (!item) return;
  const std::string fileName = item->GetFilename();
  const std::string title = item->GetTitle();
  TagLib::StringList artists;
  {
    // The inner block ends the read lock on the artist list before the XML is built and the file
    // is processed.
    Ref<IStrings> list = item->GetArtists();
    ReadGuard<IStrings> read(*list);
    for (std::int32_t i = 0; i < list->GetCount(); ++i)
      artists.append(TagText(list->GetItem(i)));
  }
  // The file name and the database link stay out of the stored XML; they belong to this item and
  // not to the audio file, and ReadTags keeps the item's own.
  const std::string xml = item->GetFilteredXML({pidFilename, pidDatabaseLink});

  // TagLib writes into a copy in memory, which then replaces the file by a rename: a reader
  // that has the file open (a deck's decoder) keeps the old one, and a failure leaves it whole.
  const std::string bytes = ReadWholeFile(fileName, kMaxRewrittenFileBytes);
  // The narrowing is covered by the read limit: 2 GiB is 2147483648 bytes, and an unsigned int
  // holds up to 4294967295. Raising the limit to 4 GiB or more would cut the length short.
  TagLib::ByteVectorStream stream(TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size())));
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  if (!file.isValid()) throw EFOpenError("Cannot read file \"" + fileName + "\"");
  // Taken from the tag the file came with, before a new one is created below.
  const TagLib::ID3v2::Version version = WriteVersion(file);
  TagLib::ID3v2::Tag& tag = *file.ID3v2Tag(true);
  // Removes the item frames of earlier writes, so that they do not pile up. The call also deletes
  // the frame, so `frame` must not be used after it.
  for (TagLib::ID3v2::UserTextIdentificationFrame* frame : UserTextFrames(tag))
    if (Utf8(frame->description()) == kItemFrameDescription) tag.removeFrame(frame);
  // Title and artists are written as ordinary frames as well, so that other programs can show
  // them. Each artist becomes a field of its own.
  SetTextFrame(tag, "TIT2", TagLib::StringList(TagText(title)));
  SetTextFrame(tag, "TPE1", artists);
  auto frame = std::make_unique<TagLib::ID3v2::UserTextIdentificationFrame>(TagLib::String::UTF16);
  frame->setDescription(kItemFrameDescription);
  frame->setText(TagText(xml));
  tag.addFrame(frame.release());
  // Only the ID3v2 tag is written. StripNone leaves other tags in the file, and DoNotDuplicate
  // keeps TagLib from copying values between ID3v1 and ID3v2.
  if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate))
    throw EFCreateError("Cannot write the tags of \"" + fileName + "\"");
  // The saved bytes still belong to `stream`, which has to live until the file has been replaced.
  const TagLib::ByteVector* data = stream.data();
  WriteFileAtomic(fileName, std::string_view(data->data(), data->size()));
}

void TMP3FileTypeHandler::ReadNativeTags() {
  WriteGuard write(*mutex_);
  Ref<IFilePlaylistItem> item = Item();
  if (!item) return;
  const std::string fileName = item->GetFilename();
  // One update spans all the changes. ReadId3Tags takes no lock and opens no update itself; both
  // callers do that first.
  Updating(*item, [&] { ReadId3Tags(item, fileName); });
}

void TMP3FileTypeHandler::ReadId3Tags(const Ref<IFilePlaylistItem>& item, const std::string& fileName) {
  Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
  // Without a factory the default options apply.
  const TFileImportOptions options = factory ? factory->GetFileImportOptions() : TFileImportOptions{};
  TMpegReader reader(fileName, false);
  std::vector<std::string> genres;
  // Translates the name here, so callers pass it untranslated. Each call adds one "name=value"
  // line, and a name may occur several times, as with two composers.
  auto attribute = [&](const char* name, const std::string& value) {
    item->GetAttributes()->Add(Tr(name) + "=" + value);
  };

  if (reader.file.hasID3v1Tag()) {
    TagLib::ID3v1::Tag& v1 = *reader.file.ID3v1Tag();
    if (const std::string artist = CleanTagText(Utf8(v1.artist())); !artist.empty())
      item->GetArtists()->SetText(artist);
    if (const std::string title = CleanTagText(Utf8(v1.title())); !title.empty()) item->SetTitle(title);
    const std::string comment = CleanTagText(Utf8(v1.comment()));
    if (options.Contains(fioImportComment) && !comment.empty()) {
      // A comment made of two numbers or dashes is ramp data, not text. The second part is ramp 1
      // in seconds: "5/14" sets it to 14 seconds, while "5/-" sets nothing and is not stored as a
      // comment either.
      TRegExpr ramp("^(-|\\d+)/(-|\\d+)$");
      if (ramp.Exec(comment)) {
        if (ramp.Match(2) != "-")
          item->SetCuePosition(ptRamp1,
                               SecondsToTimeValue(static_cast<double>(StrToInt64OrZero(ramp.Match(2)))));
      } else {
        item->SetComment(comment);
      }
    }
    // Collected instead of added at once, because genres from ID3v2 may still replace it.
    if (const std::string genre = Utf8(v1.genre()); !genre.empty()) genres.push_back(genre);
  }

  TagLib::ID3v2::Tag* tag = reader.Id3v2();
  if (tag) {
    if (const std::vector<std::string> artists = TextFields(*tag, "TPE1"); !artists.empty()) {
      Ref<IStrings> list = item->GetArtists();
      // The ID3v2 artists replace the one from ID3v1 instead of joining it. Without a TPE1 field
      // the ID3v1 artist stays.
      list->Clear();
      for (const std::string& artist : artists)
        list->Add(CleanTagText(artist));
    }
    if (const std::string title = CleanTagText(FirstText(*tag, "TIT2")); !title.empty())
      item->SetTitle(title);
    if (options.Contains(fioImportComment)) {
      // A comment in this form carries cue data. Its positions are passed on unconverted, unlike
      // the seconds in the ID3v1 comment, and only to a cueable item; the end type is set in
      // either case.
      TRegExpr legacy("^Kestrova cue=(\\d+),ramp=(\\d+),outro=(\\d+),fadeout=(\\d+),endtype=(.*)");
      for (TagLib::ID3v2::Frame* frame : tag->frameList("COMM")) {
        auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
        // Only comments without a description count. When there are several, the last plain one
        // becomes the item's comment.
        if (!comment || !comment->description().isEmpty()) continue;
        const std::string text = Utf8(comment->text());
        if (legacy.Exec(text)) {
          if (item->IsCueable()) {
            item->SetCuePosition(ptCueIn, StrToInt64OrZero(legacy.Match(1)));
            item->SetCuePosition(ptRamp1, StrToInt64OrZero(legacy.Match(2)));
            item->SetCuePosition(ptOutro, StrToInt64OrZero(legacy.Match(3)));
            item->SetCuePosition(ptFadeOut, StrToInt64OrZero(legacy.Match(4)));
          }
          item->SetEndType(legacy.Match(5));
        } else {
          item->SetComment(CleanTagText(text));
        }
      }
    }
    if (options.Contains(fioImportTags)) {
      auto single = [&](const char* id, const char* name) {
        if (const std::string value = CleanTagText(FirstText(*tag, id)); !value.empty())
          attribute(name, value);
      };
      // Zero, a missing frame and a text without a leading number add no attribute; "128.5" is
      // stored as 128.
      auto number = [&](const char* id, const char* name) {
        if (const std::int64_t value = LeadingInteger(FirstText(*tag, id)); value > 0)
          attribute(name, std::to_string(value));
      };
      auto list = [&](const char* id, const char* name) {
        for (const std::string& value : TextFields(*tag, id))
          attribute(name, CleanTagText(value));
      };
      single("TALB", TrNoop("Album"));
      number("TBPM", TrNoop("BPM"));
      list("TCOM", TrNoop("Composer"));
      single("TCOP", TrNoop("Copyright"));
      list("TLAN", TrNoop("Language"));
      single("TPUB", TrNoop("Publisher"));
      // TagLib reads an ID3v2.3 year (TYER) as the recording time TDRC.
      number("TDRC", TrNoop("Year"));
      single("TRCK", TrNoop("Track"));
      if (const std::vector<std::string> entries = TextFields(*tag, "TCON"); !entries.empty()) {
        // Genres from ID3v2 take the place of the ID3v1 genre, which would otherwise often appear
        // twice.
        genres.clear();
        for (const std::string& entry : entries)
          if (const std::string genre = CleanTagText(GenreName(entry)); !genre.empty())
            genres.push_back(genre);
      }
    }
    if (options.Contains(fioImportArtwork)) {
      for (TagLib::ID3v2::Frame* frame : tag->frameList("APIC")) {
        auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (!picture || picture->type() != TagLib::ID3v2::AttachedPictureFrame::FrontCover) continue;
        const std::string mime = Utf8(picture->mimeType());
        // The icon name has to match the picture's format. Any other type gives null and leaves
        // the item's icon as it is.
        const char* icon = mime == "image/png"    ? "coverfront.png"
                           : mime == "image/jpeg" ? "coverfront.jpg"
                                                  : nullptr;
        if (icon) {
          const TagLib::ByteVector data = picture->picture();
          std::istringstream bytes(std::string(data.data(), data.size()));
          item->GetIconData()->LoadFromStream(bytes);
          item->SetIconFilename(icon);
        }
        // The search ends at the first front cover, even when its format was not usable.
        break;
      }
    }
    if (options.Contains(fioImportReplayGain)) {
      TStringList values;
      // All user text frames are handed over as pairs of description and value; nothing is
      // filtered at this point.
      for (TagLib::ID3v2::UserTextIdentificationFrame* frame : UserTextFrames(*tag))
        values.SetValue(Utf8(frame->description()), UserTextValue(*frame));
      ApplyReplayGain(TStringsAdapter::CreateCopy(values));
    }
  }
  // Added last, when it is settled which tag the genres come from.
  for (const std::string& genre : genres)
    attribute(TrNoop("Genre"), genre);
}

std::string TMP3FileTypeHandler::GetTagData(const std::string& tag) {
  WriteGuard write(*mutex_);
  std::string id = tag;
  std::string description;
  // A request is a frame identifier with an optional description: "TXXX,mood" asks for the user
  // text described as "mood". The split is at the last comma; without one the description is
  // empty.
  if (const std::size_t comma = tag.rfind(','); comma != std::string::npos) {
    id = tag.substr(0, comma);
    description = tag.substr(comma + 1);
  }
  id = ReadFrameID(id);
  const std::string fileName = FileName();
  if (fileName.empty()) return {};
  TMpegReader reader(fileName, false);
  TagLib::ID3v2::Tag* v2 = reader.Id3v2();
  // Frame identifiers have three or four characters, so anything else is answered without a
  // search.
  if (!v2 || (id.size() != 3 && id.size() != 4)) return {};
  std::string result;
  // A frame with another description gives no value and keeps the earlier result; among several
  // that fit, the last wins.
  for (TagLib::ID3v2::Frame* frame : v2->frameList(TagLib::ByteVector(id.c_str())))
    if (std::optional<std::string> value = FrameValue(*frame, id, description)) result = *value;
  return result;
}

// Unlike the MP3 class, it does not look at the location type; the extension alone decides.
std::int32_t TMP2FileTypeHandler::Class::SupportsItem(const Ref<IFilePlaylistItem>& item) const {
  if (!item) return 0;
  static const char* const kExtensions[] = {".MP2", ".MUS", ".MPG", ".00", ".01", ".02", ".03"};
  const std::string extension = UpperAscii(ExtractFileExt(item->GetFilename()));
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](const char* e) { return extension == e; })
             ? 2
             : 0;
}

void TMP2FileTypeHandler::ReadNativeTags() {
  WriteGuard write(*mutex_);
  Ref<IFilePlaylistItem> item = Item();
  if (!item) return;
  const std::string fileName = item->GetFilename();
  Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr;
  auto warn = [&](const std::string& text) {
    if (logger) logger->SystemLog(lcWarning, text);
  };
  Updating(*item, [&] {
    // Comes first, so a position from a DigAS marker replaces one of the same type taken from an
    // ID3 comment.
    ReadId3Tags(item, fileName);
    const TDigasReadResult digas = ReadDigasHeader(fileName);
    // A problem may come with or without a match, so it is logged before the match is tested.
    if (!digas.problem.empty())
      warn(TrFormat("DigAS header of %s: %s; the markers read so far are used", {fileName, digas.problem}));
    if (!digas.matched || digas.section.markers.empty()) return;
    TMpegReader reader(fileName, false);
    // A free-format or damaged first frame gives no bit rate, and the positions no scale.
    const long first = reader.file.firstFrameOffset();
    const TagLib::MPEG::Header header(&reader.file, first < 0 ? 0 : first);
    // A negative offset means no frame was found; the header built at 0 is then ignored, and the
    // bit rate of 0 leads to the warning.
    const int bitrate = first >= 0 && header.isValid() ? header.bitrate() : 0;
    if (bitrate <= 0 || header.frameLength() <= 0) {
      warn(TrFormat("DigAS markers of %s ignored: the MPEG audio has no bit rate", {fileName}));
      return;
    }
    Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
    const bool outroAsFade = factory && factory->GetFileImportOptions().Contains(fioMP2OutroAsFadeOut);
    // All markers are scaled by the first frame's length and bit rate. When two markers have the
    // same type, the later one stays.
    for (const TDigasMarker& marker : digas.section.markers) {
      TCuePositionType type;
      switch (marker.type) {
        case 1:
          type = ptRamp1;
          break;
        case 2:
          type = ptRamp2;
          break;
        case 3:
          type = ptRamp3;
          break;
        case 4:
          type = outroAsFade ? ptFadeOut : ptOutro;
          break;
        default:
          // Goes on with the next marker, so an unknown type does not cost the others.
          continue;
      }
      // Frames times bytes per frame over bytes per millisecond.
      const double seconds =
          static_cast<double>(marker.position) * header.frameLength() / (bitrate / 8.0) / 1000.0;
      // At 192 kbit/s with frames of 576 bytes, a millisecond takes 24 bytes and a frame lasts 24
      // ms, so position 1000 becomes 24 seconds.
      item->SetCuePosition(type, SecondsToTimeValue(seconds));
    }
  });
}

}  // namespace kes
