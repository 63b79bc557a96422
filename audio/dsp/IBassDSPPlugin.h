#pragma once

#include <cstdint>
#include <string>

#include "core/model/IModel.h"
#include "core/object/Interface.h"

namespace kes {

/// A sound-processing effect that sits in one audio channel (a kaudio channel id) and keeps its
/// settings in a configuration section. The factory category of effect classes is this
/// interface's GUID. Callable from any thread; every operation runs in the object's update.
struct IBassDSPPlugin : virtual IUpdateObject {
  KES_IID("{7DA02831-C8E6-4142-A96D-AA83C1E196E6}");
  virtual std::string GetCaption() = 0;
  virtual void LoadConfig(const std::string& category, const std::string& section) = 0;
  virtual void SaveConfig(const std::string& category, const std::string& section) = 0;
  virtual std::int32_t GetPriority() = 0;
  virtual void SetPriority(std::int32_t value) = 0;
  /// Exception "Already attached" when attached; EBassAudio with the handle error for a channel
  /// id that is not (or no longer) live.
  virtual void Attach(std::uint32_t channel) = 0;
  /// Attaches again to the channel of the last Attach, when detached.
  virtual void Reattach() = 0;
  virtual void Detach() = 0;
};
KES_REGISTER_INTERFACE(IBassDSPPlugin);

/// An effect plug-in of the system's plug-in standard (LV2): `Filename` is the plug-in's URI,
/// the parameters are its control inputs in port order, in the plug-in's own units.
/// Callable from any thread.
struct IBassVSTPlugin : virtual IBassDSPPlugin {
  KES_IID("{2D810B70-3239-4210-967F-62BCA6F5364B}");
  virtual std::string GetFilename() = 0;
  /// A change re-creates the effect on its channel without the kept parameters.
  virtual void SetFilename(const std::string& value) = 0;
  /// The effect's handle in its channel's chain; 0 while none is created.
  virtual std::uint32_t GetVSTHandle() = 0;
  /// The parameters: of the live plug-in while it is created, else the kept values.
  virtual std::int32_t GetParamCount() = 0;
  virtual float GetParam(std::int32_t index) = 0;
  /// Sets a parameter of the live plug-in (clamped to its range, heard after the channel's
  /// read-ahead), else a kept value; an index beyond either is ignored.
  virtual void SetParam(std::int32_t index, float value) = 0;
};
KES_REGISTER_INTERFACE(IBassVSTPlugin);

/// The ordered effects of one channel: attaching the list attaches every effect, and an effect
/// inserted while attached joins at once. Callable from any thread.
struct IBassDSPPluginList : virtual IBaseList {
  KES_IID("{CDD04EBA-691D-4C11-B5A1-D5C884C5939B}");
  virtual Ref<IBassDSPPlugin> GetItem(std::int32_t index) = 0;
  /// Appends the effects of the sections "DSPPlugin0", "DSPPlugin1", ... of `category`, up to
  /// the first missing one; a section that fails (no or an unknown "Type") is logged and skipped.
  virtual void LoadConfig(const std::string& category) = 0;
  /// Writes every effect to its numbered section and erases the section after the last.
  virtual void SaveConfig(const std::string& category) = 0;
  /// Exception "VST plugins are already attached" when attached.
  virtual void Attach(std::uint32_t channel) = 0;
  virtual void Detach() = 0;
};
KES_REGISTER_INTERFACE(IBassDSPPluginList);

}  // namespace kes
