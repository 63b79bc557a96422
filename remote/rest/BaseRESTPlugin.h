#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/i18n/Translation.h"
#include "core/interfaces/IPlaybackControl.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/interfaces/IREST.h"
#include "core/object/InstanceObject.h"
#include "core/tools/XmlTools.h"

namespace kes {

/// What a playback control says about one of its items, for the replies.
struct TPlaybackInfo {
  TPlaybackState PlaybackState = TPlaybackState::pbsNone;
  std::string State;
  std::string Time;
  std::int32_t Player = -1;
  TTimeValue Position = -1;
  TTimeValue PlaybackEnd = 0;
  TTimeValue DisplayEnd = 0;
};

/// Base of the REST plug-ins: the reply and serialisation helpers. Its id is the class name
/// without "T" and "RESTPlugin". Holds no state; called concurrently from the server's
/// connection threads.
class TBaseRESTPlugin : public TInstanceObject, public virtual IRESTPlugin {
  KES_CLASS(TBaseRESTPlugin, TInstanceObject)
 public:
  using TInstanceObject::TInstanceObject;

  std::string GetID() override;
  void HandleGet(const TRESTRequest& request, TRESTResponse& response) override;
  void HandlePost(const TRESTRequest& request, TRESTResponse& response) override;

  /// "T<ID>RESTPlugin" gives <ID>.
  static std::string PluginIDFromClassName(std::string_view className);

  static void SetTextResponse(TRESTResponse& response, const std::string& content,
                              const std::string& contentType);
  static void SetIntegerResponse(TRESTResponse& response, std::int64_t value, const std::string& contentType);
  static void SetBooleanResponse(TRESTResponse& response, bool value, const std::string& contentType);
  /// "application/xml", indented UTF-8 with its declaration.
  static void SetXMLResponse(TRESTResponse& response, const Ref<IXMLDocument>& document);
  /// "application/json", indented, every non-ASCII character as a \u escape; invalid UTF-8 is
  /// replaced, never raised.
  static void SetJSONResponse(TRESTResponse& response, const nlohmann::ordered_json& object);

  static nlohmann::ordered_json ItemToJSON(const Ref<IPlaylistItem>& item);
  static TPlaybackInfo GetPlaybackInfo(const Ref<IPlaybackControl>& control, std::int32_t index);
  static nlohmann::ordered_json PlaylistItemToJSON(const Ref<IPlaybackControl>& control, std::int32_t index);
  static XMLNode PlaylistItemToXML(const Ref<IPlaybackControl>& control, std::int32_t index,
                                   const Ref<IXMLDocument>& document);
  /// Under the control's read lock for the whole build.
  static nlohmann::ordered_json PlaylistToJSON(const Ref<IPlaybackControl>& control);
  static XMLNode PlaylistToXML(const Ref<IPlaybackControl>& control, const Ref<IXMLDocument>& document);
};
struct TBaseRESTPlugin::Class : ClassOf<TBaseRESTPlugin, TInstanceObject::Class> {
  std::string GetClassID() const override { return PluginIDFromClassName(ClassName()); }
};
KES_CLASS_FUNCS(TBaseRESTPlugin)

/// Raised by a plug-in for a reply with its own status (503 when the engine is missing).
class ERESTStatus : public Exception {
 public:
  ERESTStatus(std::int32_t status, std::string message) : Exception(std::move(message)), status_(status) {}
  std::int32_t Status() const noexcept { return status_; }
  std::string_view ClassName() const noexcept override { return "ERESTStatus"; }

 private:
  std::int32_t status_;
};

/// The non-negative decimal number `text` as an index; EConvertError for anything else or a value
/// beyond 32 bits.
std::int32_t RESTIndex(const std::string& text);

}  // namespace kes
