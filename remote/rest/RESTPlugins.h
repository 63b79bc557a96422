#pragma once

#include "core/interfaces/IStreaming.h"
#include "remote/rest/BaseRESTPlugin.h"

namespace kes {

/// GET "/status/onair": "1" while the instance is on air, else "0". Any thread.
class TGeneralReadRESTPlugin final : public TBaseRESTPlugin {
  KES_CLASS(TGeneralReadRESTPlugin, TBaseRESTPlugin)
 public:
  using TBaseRESTPlugin::TBaseRESTPlugin;
  void HandleGet(const TRESTRequest& request, TRESTResponse& response) override;
};
struct TGeneralReadRESTPlugin::Class : ClassOf<TGeneralReadRESTPlugin, TBaseRESTPlugin::Class> {
  std::string GetClassDescription() const override { return Tr("General status (read only)"); }
};
KES_CLASS_FUNCS(TGeneralReadRESTPlugin)

/// POST "/execute": hands parameter "command" to the remote controller (which only posts).
class TExecuteCommandRESTPlugin final : public TBaseRESTPlugin {
  KES_CLASS(TExecuteCommandRESTPlugin, TBaseRESTPlugin)
 public:
  using TBaseRESTPlugin::TBaseRESTPlugin;
  void HandlePost(const TRESTRequest& request, TRESTResponse& response) override;
};
struct TExecuteCommandRESTPlugin::Class : ClassOf<TExecuteCommandRESTPlugin, TBaseRESTPlugin::Class> {
  std::string GetClassDescription() const override { return Tr("Command execution"); }
};
KES_CLASS_FUNCS(TExecuteCommandRESTPlugin)

/// GET "/playlist/<n>/content": playlist n of the engine in XML or JSON; 503 "No playout engine"
/// where there is no engine (the database application).
class TPlaylistReadRESTPlugin final : public TBaseRESTPlugin {
  KES_CLASS(TPlaylistReadRESTPlugin, TBaseRESTPlugin)
 public:
  using TBaseRESTPlugin::TBaseRESTPlugin;
  void HandleGet(const TRESTRequest& request, TRESTResponse& response) override;
};
struct TPlaylistReadRESTPlugin::Class : ClassOf<TPlaylistReadRESTPlugin, TBaseRESTPlugin::Class> {
  std::string GetClassDescription() const override { return Tr("Playlist read access"); }
};
KES_CLASS_FUNCS(TPlaylistReadRESTPlugin)

/// The streaming encoder's state under "/encoder/...", and POST "/encoder/streamtitle". Takes
/// the encoder when made: "Module not found" without the streaming module.
class TEncoderRESTPlugin final : public TBaseRESTPlugin {
  KES_CLASS(TEncoderRESTPlugin, TBaseRESTPlugin)
 public:
  explicit TEncoderRESTPlugin(Ref<IInstanceData> instance);
  void HandleGet(const TRESTRequest& request, TRESTResponse& response) override;
  void HandlePost(const TRESTRequest& request, TRESTResponse& response) override;

  static nlohmann::ordered_json ConnectionToJSON(const Ref<IEncoderConnection>& connection);

 private:
  Ref<IBassStreamingEncoder> encoder_;
};
struct TEncoderRESTPlugin::Class : ClassOf<TEncoderRESTPlugin, TBaseRESTPlugin::Class> {
  std::string GetClassDescription() const override { return Tr("Encoder status"); }
};
KES_CLASS_FUNCS(TEncoderRESTPlugin)

}  // namespace kes
