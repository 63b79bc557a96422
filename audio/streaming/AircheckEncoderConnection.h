#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/streaming/BaseEncoderConnection.h"

namespace kes {

/// The aircheck: the encoder's programme recorded into MP3 (lame), Ogg Vorbis (oggenc) or WAV
/// (kaudio's PCM writer) files, split every SplitDuration minutes at an exact frame by kaudio's
/// encoder hand-over. StartRecording runs in the activating thread or, for the next file, on the
/// dispatch thread inside the update; a split and a deactivation never overlap. Settings from any
/// thread. Owns its feeds.
class TAircheckEncoderConnection final : public TBaseEncoderConnection,
                                         public virtual IAircheckEncoderConnection {
  KES_CLASS(TAircheckEncoderConnection, TBaseEncoderConnection)
 public:
  explicit TAircheckEncoderConnection(Ref<IInstanceData> instance);
  ~TAircheckEncoderConnection() override;
  void BeforeDestruction() noexcept override;

  std::string GetDirectory() override;
  void SetDirectory(const std::string& value) override;
  std::string GetFilenameFormat() override;
  void SetFilenameFormat(const std::string& value) override;
  TAircheckFormat GetAudioFormat() override;
  void SetAudioFormat(TAircheckFormat value) override;
  std::int32_t GetBitrate() override;
  void SetBitrate(std::int32_t value) override;
  TBassStreamingMode GetMode() override;
  void SetMode(TBassStreamingMode value) override;
  std::int32_t GetSplitDuration() override;
  void SetSplitDuration(std::int32_t value) override;

  /// The file being written (empty when none).
  std::string CurrentFile();
  /// The encoder's argv for `file` at `rate` (empty for the WAV formats). Under the lock.
  std::vector<std::string> EncoderArgv(const std::string& file, std::int32_t rate);

 protected:
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  void DoConnect() override;
  void DoDisconnect() override;
  std::string DoGetCaption() override;
  void DoFeedEvent(kaudio::EncoderEventKind kind, std::int64_t value) override;

 private:
  /// Starts the next file: first (no feed) or as the successor of the running feed. Logs and
  /// sets ecsError on failure. Under the lock.
  void StartRecording();
  /// The program of the last file ended: "Aircheck: Encoder process died" and ecsError within a
  /// second of its start, else the next file. Under the lock.
  void EncoderEnded();
  /// The next file name: the expanded template in Directory, folders created, "-1", "-2", ...
  /// before the extension while a file of the name exists. Under the lock.
  std::string NextFileName(const std::string& extension);
  void DropRetired(bool all);
  void LogText(TLogCategory category, const std::string& text);

  std::string directory_;
  std::string filenameFormat_ = "Aircheck-%Y-%M-%D-%h-%m-%s";
  TAircheckFormat format_ = afMP3;
  std::int32_t bitrate_ = 128;
  TBassStreamingMode mode_ = smStereo;
  std::int32_t splitDuration_ = 0;

  std::string currentFile_;
  std::int64_t startTick_ = 0;
  /// Feeds ended by a split: they finish their file by themselves.
  std::vector<std::unique_ptr<kaudio::Encoder>> retired_;
};
struct TAircheckEncoderConnection::Class
    : ClassOf<TAircheckEncoderConnection, TBaseEncoderConnection::Class> {
  std::string GetClassID() const override { return "Aircheck"; }
  std::string GetClassDescription() const override;
};
KES_CLASS_FUNCS(TAircheckEncoderConnection)

}  // namespace kes
