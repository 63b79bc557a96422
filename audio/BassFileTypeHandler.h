#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/BaseFileTypeHandler.h"
#include "audio/IBassManager.h"
#include "core/tools/StringList.h"
#include "platform/kaudio/kaudio.h"

namespace kes {

/// The handler of every file the audio library or one of its add-ons decodes (the lowest claim,
/// so more specific handlers win): the duration, and the file's own tags mapped to the item.
/// Caller's thread (GUI or loader threads); its mutex guards the stream and the tag list. Holds
/// the no-sound device for its lifetime and the decoding stream of the bound item's file.
class TBassFileTypeHandler : public TBaseFileTypeHandler {
  KES_CLASS(TBassFileTypeHandler, TBaseFileTypeHandler)
 public:
  /// Exception "BassManager module not found" without an audio device manager.
  explicit TBassFileTypeHandler(Ref<IInstanceData> instance);
  ~TBassFileTypeHandler() override;

  /// Opens the item's file as a decoding stream on the no-sound device; a file that cannot be
  /// opened leaves the handler without a stream (and without capabilities).
  void SetItem(const Ref<IFilePlaylistItem>& item) override;
  TFileTypeHandlerCapabilities GetCapabilities() override;
  void ReadDuration() override;
  void ReadNativeTags() override;
  /// The value of the tag line of that name (case-insensitive); empty when absent.
  std::string GetTagData(const std::string& tag) override;

 private:
  bool HasWavData() const;
  void LoadTags();
  void ApplyVorbisComments(const Ref<IFilePlaylistItem>& item);
  void ApplyMp4Tags(const Ref<IFilePlaylistItem>& item);
  void ApplyRiffTags(const Ref<IFilePlaylistItem>& item);
  void WarnOfNegativePeak();

  Ref<IDeviceLocker> locker_;
  std::shared_ptr<kaudio::FileStream> stream_;
  std::uint32_t codecType_ = 0;
  int rate_ = 0;
  bool isWav_ = false;
  bool tagsLoaded_ = false;
  TStringList tags_;
};

/// Class functions: every item gets the score 1.
struct TBassFileTypeHandler::Class : ClassOf<TBassFileTypeHandler, TBaseFileTypeHandler::Class> {
  std::int32_t SupportsItem(const Ref<IFilePlaylistItem>& item) const override;
};
KES_CLASS_FUNCS(TBassFileTypeHandler)

}  // namespace kes
