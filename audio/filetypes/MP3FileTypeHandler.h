#pragma once

#include <cstdint>
#include <string>

#include "audio/BaseFileTypeHandler.h"

namespace kes {

/// The handler of MP3 files: keeps the whole item in an ID3v2 "TXXX" frame named "Kestrova",
/// reads the ID3v1 and ID3v2 fields, covers and ReplayGain values into the item, the duration
/// from the MPEG headers, and single frames by identifier (through TagLib). Caller's thread;
/// every operation runs under the handler's write lock, and the item is entered after it
/// (handler, then item). Tag writes go to a copy renamed over the file.
class TMP3FileTypeHandler : public TBaseFileTypeHandler {
  KES_CLASS(TMP3FileTypeHandler, TBaseFileTypeHandler)
 public:
  explicit TMP3FileTypeHandler(Ref<IInstanceData> instance);

  TFileTypeHandlerCapabilities GetCapabilities() override;
  /// Whole seconds of MPEG audio (the Xing or VBRI frame count where there is one).
  void ReadDuration() override;
  /// Loads the item from its "Kestrova" frames (later ones over earlier ones); the item keeps
  /// its file name and database link whatever the frame holds. True when one was found. A frame
  /// that is no XML raises "XML Error %d, Line %d, Position %d: %s".
  bool ReadTags() override;
  /// Title, artists and the item's XML into the ID3v2 tag; the tag keeps its version (a new one
  /// is ID3v2.3 with UTF-16 text), ID3v1 and every other frame stay as they are. EFCreateError
  /// when the file cannot be replaced; the file is then unchanged.
  void WriteTags() override;
  void ReadNativeTags() override;
  /// The value of the frames with the identifier before the last comma (the last frame wins);
  /// frames with a description only when it equals the text after the comma.
  std::string GetTagData(const std::string& tag) override;

 protected:
  /// The ID3 part of ReadNativeTags, inside the item's update and the handler's lock.
  void ReadId3Tags(const Ref<IFilePlaylistItem>& item, const std::string& fileName);
  std::string FileName();
};

/// Class functions: 2 for local files named ".mp3" (any case), else 0.
struct TMP3FileTypeHandler::Class : ClassOf<TMP3FileTypeHandler, TBaseFileTypeHandler::Class> {
  std::int32_t SupportsItem(const Ref<IFilePlaylistItem>& item) const override;
};
KES_CLASS_FUNCS(TMP3FileTypeHandler)

/// The handler of MPEG layer 2 files: the MP3 handler's tags, and the cue markers of the DigAS
/// broadcast header that precedes the audio of such files. Threads as the MP3 handler.
class TMP2FileTypeHandler : public TMP3FileTypeHandler {
  KES_CLASS(TMP2FileTypeHandler, TMP3FileTypeHandler)
 public:
  using TMP3FileTypeHandler::TMP3FileTypeHandler;

  /// The ID3 data, then the DigAS markers as ramps and outro (or fade out). A header that does
  /// not match gives no markers; a damaged one the markers up to the damage and a warning.
  void ReadNativeTags() override;
};

/// Class functions: 2 for ".mp2", ".mus", ".mpg", ".00" to ".03" (any case), else 0.
struct TMP2FileTypeHandler::Class : ClassOf<TMP2FileTypeHandler, TMP3FileTypeHandler::Class> {
  std::int32_t SupportsItem(const Ref<IFilePlaylistItem>& item) const override;
};
KES_CLASS_FUNCS(TMP2FileTypeHandler)

}  // namespace kes
