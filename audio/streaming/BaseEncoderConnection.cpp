#include "audio/streaming/BaseEncoderConnection.h"

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IPlaylistItem.h"

namespace kes {

TBaseEncoderConnection::TBaseEncoderConnection(Ref<IInstanceData> instance)
    : TConfigObject(std::move(instance)) {}

HSTREAM TBaseEncoderConnection::GetStream() {
  return GetValue(stream_);
}

void TBaseEncoderConnection::SetStream(HSTREAM value) {
  Updating(*this, [&] { stream_ = value; });
}

std::string TBaseEncoderConnection::GetCustomCaption() {
  return GetValue(customCaption_);
}

void TBaseEncoderConnection::SetCustomCaption(const std::string& value) {
  Updating(*this, [&] { SetValue(customCaption_, value, cdECDisplay); });
}

TEncoderConnectionState TBaseEncoderConnection::GetState() {
  return GetValue(state_);
}

std::int32_t TBaseEncoderConnection::GetListeners() {
  return GetValue(listeners_);
}

void TBaseEncoderConnection::SetStreamTitle(const std::string&, bool) {}

void TBaseEncoderConnection::ItemStarted(const Ref<IPlaylistItem>& item) {
  Updating(*this, [&] { DoItemStarted(item); });
}

std::string TBaseEncoderConnection::GetCaption() {
  ReadGuard guard(*this);
  return customCaption_.empty() ? DoGetCaption() : customCaption_;
}

void TBaseEncoderConnection::DoLoadConfig(const std::string& category, const std::string& section) {
  TConfigObject::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  SetValue(customCaption_, config->ReadString(category, section, "CustomCaption", customCaption_),
           cdECDisplay);
}

void TBaseEncoderConnection::DoSaveConfig(const std::string& category, const std::string& section) {
  TConfigObject::DoSaveConfig(category, section);
  Instance()->GetConfig()->WriteString(category, section, "CustomCaption", customCaption_);
}

void TBaseEncoderConnection::Activate() {
  if (state_ != ecsDisconnected) return;
  SetState(ecsConnecting);
  DoConnect();
}

void TBaseEncoderConnection::Deactivate() {
  if (state_ == ecsDisconnected) return;
  DoDisconnect();
  SetState(ecsDisconnected);
  listeners_ = 0;
}

void TBaseEncoderConnection::SetState(TEncoderConnectionState value) {
  state_ = value;
  changeFlags_ |= cdECState;
}

void TBaseEncoderConnection::SetListeners(std::int32_t value) {
  SetValue(listeners_, value, cdECListeners);
}

}  // namespace kes
