#include "remote/rest/RESTPlugins.h"

#include "core/interfaces/IEngine.h"
#include "core/interfaces/IRemoteController.h"
#include "core/tools/ModelTools.h"

namespace kes {

namespace {

constexpr const char* kTextPlain = "text/plain";

/// The decimal after `prefix` up to the next "/" when `path` starts with `prefix` and that
/// number is followed by "/" + `suffix` (and, with `exact`, nothing more); false otherwise.
bool MatchIndexRoute(const std::string& path, std::string_view prefix, std::string_view suffix, bool exact,
                     std::string& number) {
  if (!path.starts_with(prefix)) return false;
  std::size_t end = prefix.size();
  while (end < path.size() && path[end] >= '0' && path[end] <= '9')
    ++end;
  if (end == prefix.size()) return false;
  const std::string_view rest = std::string_view(path).substr(end);
  if (rest.size() < suffix.size() + 1 || rest[0] != '/' || rest.substr(1, suffix.size()) != suffix)
    return false;
  if (exact && rest.size() != suffix.size() + 1) return false;
  number = path.substr(prefix.size(), end - prefix.size());
  return true;
}

/// Holds the read lock of an update object for a scope.
template <class T>
struct ReadScope {
  explicit ReadScope(const Ref<T>& o) : object(o) { object->BeginRead(); }
  ~ReadScope() { object->EndRead(); }
  const Ref<T>& object;
};

}  // namespace

void TGeneralReadRESTPlugin::HandleGet(const TRESTRequest& request, TRESTResponse& response) {
  if (request.Document == "/status/onair") SetBooleanResponse(response, Instance()->GetOnAir(), kTextPlain);
}

void TExecuteCommandRESTPlugin::HandlePost(const TRESTRequest& request, TRESTResponse& response) {
  if (request.Document != "/execute") return;
  const std::string command = request.Params ? request.Params->GetValue("command") : std::string();
  if (Ref<IRemoteController> controller = Instance()->GetRemoteController())
    controller->ExecuteCommand(command);
  SetTextResponse(response, "ok", kTextPlain);
}

void TPlaylistReadRESTPlugin::HandleGet(const TRESTRequest& request, TRESTResponse& response) {
  std::string number;
  if (!MatchIndexRoute(request.Resource, "/playlist/", "content", true, number)) return;
  const std::int32_t index = RESTIndex(number);
  Ref<IEngine> engine = Instance()->GetEngine();
  if (!engine) throw ERESTStatus(503, Tr("No playout engine"));
  Ref<IPlaybackControl> control = engine->GetPlaybackControl(index);
  if (request.Format == rfJSON) {
    SetJSONResponse(response, PlaylistToJSON(control));
  } else {
    Ref<IXMLDocument> document = CreateXMLDocument();
    document->SetDocumentElement(PlaylistToXML(control, document));
    SetXMLResponse(response, document);
  }
}

TEncoderRESTPlugin::TEncoderRESTPlugin(Ref<IInstanceData> instance) : TBaseRESTPlugin(std::move(instance)) {
  encoder_ = As<IBassStreamingModule>(FindModule(Instance(), IBassStreamingModule::IID, true))->GetEncoder();
}

nlohmann::ordered_json TEncoderRESTPlugin::ConnectionToJSON(const Ref<IEncoderConnection>& connection) {
  ReadScope<IEncoderConnection> lock(connection);
  nlohmann::ordered_json object;
  object["Name"] = connection->GetCaption();
  object["Enabled"] = connection->GetEnabled();
  object["Connected"] = connection->GetState() == ecsConnected;
  object["Listeners"] = connection->GetListeners();
  return object;
}

void TEncoderRESTPlugin::HandleGet(const TRESTRequest& request, TRESTResponse& response) {
  const std::string& path = request.Document;
  if (path == "/encoder/summary") {
    // The connection list shares the encoder's lock: one read section gives a consistent set.
    Ref<IEncoderConnectionList> connections = encoder_->GetConnections();
    ReadScope<IEncoderConnectionList> lock(connections);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    std::int64_t listeners = 0;
    for (std::int32_t i = 0; i < connections->GetCount(); ++i) {
      nlohmann::ordered_json object = ConnectionToJSON(connections->GetItem(i));
      listeners += object["Listeners"].get<std::int64_t>();
      list.push_back(std::move(object));
    }
    nlohmann::ordered_json summary;
    summary["Connections"] = std::move(list);
    summary["Connected"] = encoder_->GetState() == esConnected;
    summary["Listeners"] = listeners;
    SetJSONResponse(response, summary);
    return;
  }
  if (path == "/encoder/connected") {
    SetBooleanResponse(response, encoder_->GetState() == esConnected, kTextPlain);
    return;
  }
  if (path == "/encoder/listeners") {
    Ref<IEncoderConnectionList> connections = encoder_->GetConnections();
    std::int64_t listeners = 0;
    for (std::int32_t i = 0; i < connections->GetCount(); ++i)
      listeners += connections->GetItem(i)->GetListeners();
    SetIntegerResponse(response, listeners, kTextPlain);
    return;
  }
  // The connection routes have no end anchor: "/summary.json" is still the summary.
  static constexpr std::string_view kRoutes[] = {"summary", "name", "enabled", "connected", "listeners"};
  for (std::size_t route = 0; route < std::size(kRoutes); ++route) {
    std::string number;
    if (!MatchIndexRoute(path, "/encoder/connection/", kRoutes[route], false, number)) continue;
    Ref<IEncoderConnection> connection = encoder_->GetConnections()->GetItem(RESTIndex(number));
    switch (route) {
      case 0:
        SetJSONResponse(response, ConnectionToJSON(connection));
        break;
      case 1:
        SetTextResponse(response, connection->GetCaption(), kTextPlain);
        break;
      case 2:
        SetBooleanResponse(response, connection->GetEnabled(), kTextPlain);
        break;
      case 3:
        SetBooleanResponse(response, connection->GetState() == ecsConnected, kTextPlain);
        break;
      default:
        SetIntegerResponse(response, connection->GetListeners(), kTextPlain);
        break;
    }
    return;
  }
}

void TEncoderRESTPlugin::HandlePost(const TRESTRequest& request, TRESTResponse& response) {
  if (request.Document != "/encoder/streamtitle") return;
  const std::string title = request.Params ? request.Params->GetValue("title") : std::string();
  const bool immediately = request.Params && request.Params->GetValue("immediately") == "1";
  encoder_->GetConnections()->SetStreamTitle(title, immediately);
  SetTextResponse(response, "ok", kTextPlain);
}

}  // namespace kes
