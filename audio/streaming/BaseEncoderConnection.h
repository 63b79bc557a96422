#pragma once

#include <cstdint>
#include <string>

#include "core/configobject/ConfigObject.h"
#include "core/interfaces/IStreaming.h"

namespace kes {

/// Base of the encoder connections (servers, aircheck): the connection state machine, the
/// stream (the encoder mixer's channel id), the listener count and a custom caption. Any thread;
/// DoConnect and DoDisconnect run inside the object's update in the thread that (de)activates it.
class TBaseEncoderConnection : public TConfigObject, public virtual IEncoderConnection {
  KES_CLASS(TBaseEncoderConnection, TConfigObject)
 public:
  explicit TBaseEncoderConnection(Ref<IInstanceData> instance);

  HSTREAM GetStream() override;
  void SetStream(HSTREAM value) override;
  std::string GetCustomCaption() override;
  void SetCustomCaption(const std::string& value) override;
  TEncoderConnectionState GetState() override;
  std::int32_t GetListeners() override;
  /// Subclasses send the title; the base does nothing.
  void SetStreamTitle(const std::string& title, bool immediately) override;
  void ItemStarted(const Ref<IPlaylistItem>& item) override;
  std::string GetCaption() override;

 protected:
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual void DoItemStarted(const Ref<IPlaylistItem>& item) { (void)item; }

  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// From disconnected: connecting, then DoConnect. Nothing in any other state.
  void Activate() override;
  /// Unless disconnected: DoDisconnect, then disconnected with no listeners.
  void Deactivate() override;

  /// Inside the object's update.
  void SetState(TEncoderConnectionState value);
  void SetListeners(std::int32_t value);

 private:
  TEncoderConnectionState state_ = ecsDisconnected;
  HSTREAM stream_ = 0;
  std::int32_t listeners_ = 0;
  std::string customCaption_;
};
KES_DEFINE_CLASS(TBaseEncoderConnection)

}  // namespace kes
