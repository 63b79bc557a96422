#pragma once

#include <string>

#include "core/log/BaseLogInterface.h"
#include "core/log/ILogInterfaces.h"

namespace kes {

/// The file part of the file log interfaces: the name pattern ("Filename", expanded per entry
/// with the file-name-safe expander, so item data cannot name another folder) and the
/// overwrite rule. Threading as TBaseLogInterface; not registered in the factory.
class TBaseFileLogInterface : public TBaseLogInterface, public virtual IBaseFileLogInterface {
  KES_CLASS(TBaseFileLogInterface, TBaseLogInterface)
 public:
  explicit TBaseFileLogInterface(Ref<IInstanceData> instance);

  std::string GetFilename() override;
  void SetFilename(const std::string& value) override;
  bool GetOverwrite() override;
  void SetOverwrite(bool value) override;

 protected:
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;

  /// Writes `format` expanded for the item, the play id and the duration as one CR LF line, at
  /// the instance's corrected time; raises EFCreateError when the file cannot be written. Call
  /// inside the update.
  void WriteEntry(const std::string& format, const Ref<IPlaylistItem>& item, const std::string& uniqueID,
                  TTimeValue duration);

  /// Call inside the update or the read section.
  const std::string& Filename() const noexcept { return filename_; }

 private:
  std::string filename_;
  bool overwrite_ = false;
};
KES_DEFINE_CLASS(TBaseFileLogInterface)

/// The text file log interface (class ID "File"): a line of StartFormat when an item starts
/// and of StopFormat when it stops. Threading as TBaseLogInterface.
class TFileLogInterface final : public TBaseFileLogInterface, public virtual IFileLogInterface {
  KES_CLASS(TFileLogInterface, TBaseFileLogInterface)
 public:
  explicit TFileLogInterface(Ref<IInstanceData> instance);

  std::string GetStartFormat() override;
  void SetStartFormat(const std::string& value) override;
  std::string GetStopFormat() override;
  void SetStopFormat(const std::string& value) override;

 protected:
  void DoStartLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID) override;
  void DoStopLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID, TTimeValue duration) override;
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// "Log file (<name pattern>)", translated.
  std::string DoGetCaption() override;

 private:
  std::string startFormat_;
  std::string stopFormat_;
};
struct TFileLogInterface::Class : ClassOf<TFileLogInterface, TBaseFileLogInterface::Class> {
  std::string GetClassID() const override { return "File"; }
  std::string GetClassDescription() const override;
};
KES_CLASS_FUNCS(TFileLogInterface)

}  // namespace kes
