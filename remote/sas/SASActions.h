#pragma once

#include <cstdint>
#include <string>

#include "core/i18n/Translation.h"
#include "remote/BaseRemoteAction.h"
#include "remote/sas/SASInterface.h"

namespace kes {

/// Base of the console actions: finds the RemoteID-th console remote afresh at each run (nothing
/// is kept between runs). Any thread, as TBaseAction; errors pass to whoever runs the action.
class TBaseSASAction : public TBaseRemoteAction, public virtual ISASAction {
  KES_CLASS(TBaseSASAction, TBaseRemoteAction)
 public:
  using TBaseRemoteAction::TBaseRemoteAction;

 protected:
  /// "No such item" when the remote list has no console remote at RemoteID.
  Ref<ISASRemote> GetSASRemote() { return FindRemote<ISASRemote>(); }
};
struct TBaseSASAction::Class : ClassOf<TBaseSASAction, TBaseRemoteAction::Class> {
  std::string GetClassCategory() const override { return "SAS"; }
};
KES_CLASS_FUNCS(TBaseSASAction)

/// Base of the actions on a named source ("SourceName", always written). Any thread.
class TBaseSASSourceAction : public TBaseSASAction, public virtual ISASSourceAction {
  KES_CLASS(TBaseSASSourceAction, TBaseSASAction)
 public:
  using TBaseSASAction::TBaseSASAction;
  std::string GetSourceName() override { return GetValue(sourceName_); }
  void SetSourceName(const std::string& iValue) override;

 protected:
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  std::string sourceName_;
};
KES_DEFINE_CLASS(TBaseSASSourceAction)

/// Base of the source actions with a level in dB ("Level", always written; text that is no
/// number reads as 0). Any thread.
class TBaseSASSourceLevelAction : public TBaseSASSourceAction, public virtual ISASSourceLevelAction {
  KES_CLASS(TBaseSASSourceLevelAction, TBaseSASSourceAction)
 public:
  using TBaseSASSourceAction::TBaseSASSourceAction;
  std::int8_t GetLevel() override { return GetValue(level_); }
  void SetLevel(std::int8_t iValue) override;

 protected:
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  std::int8_t level_ = 0;
};
KES_DEFINE_CLASS(TBaseSASSourceLevelAction)

/// "Set fader level": Level in FadeTime milliseconds, sent as FadeTime div 40 steps ("FadeTime"
/// written when not 0). Any thread.
class TSASSetFaderLevelAction final : public TBaseSASSourceLevelAction,
                                      public virtual ISASSetFaderLevelAction {
  KES_CLASS(TSASSetFaderLevelAction, TBaseSASSourceLevelAction)
 public:
  using TBaseSASSourceLevelAction::TBaseSASSourceLevelAction;
  std::uint16_t GetFadeTime() override { return GetValue(fadeTime_); }
  void SetFadeTime(std::uint16_t iValue) override;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  std::uint16_t fadeTime_ = 0;
};
struct TSASSetFaderLevelAction::Class : ClassOf<TSASSetFaderLevelAction, TBaseSASSourceLevelAction::Class> {
  std::string GetClassDescription() const override { return Tr("Set fader level"); }
};
KES_CLASS_FUNCS(TSASSetFaderLevelAction)

/// "Set fader input gain": Level as the fader's input gain. Any thread.
class TSASSetFaderInputGainAction final : public TBaseSASSourceLevelAction,
                                          public virtual ISASSetFaderInputGainAction {
  KES_CLASS(TSASSetFaderInputGainAction, TBaseSASSourceLevelAction)
 public:
  using TBaseSASSourceLevelAction::TBaseSASSourceLevelAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TSASSetFaderInputGainAction::Class
    : ClassOf<TSASSetFaderInputGainAction, TBaseSASSourceLevelAction::Class> {
  std::string GetClassDescription() const override { return Tr("Set fader input gain"); }
};
KES_CLASS_FUNCS(TSASSetFaderInputGainAction)

/// "Turn on PFL": prelisten 1 of the source on. Any thread.
class TSASSetPFLOnAction final : public TBaseSASSourceAction, public virtual ISASSetPFLOnAction {
  KES_CLASS(TSASSetPFLOnAction, TBaseSASSourceAction)
 public:
  using TBaseSASSourceAction::TBaseSASSourceAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TSASSetPFLOnAction::Class : ClassOf<TSASSetPFLOnAction, TBaseSASSourceAction::Class> {
  std::string GetClassDescription() const override { return Tr("Turn on PFL"); }
};
KES_CLASS_FUNCS(TSASSetPFLOnAction)

/// "Turn off PFL": prelisten 1 of the source off. Any thread.
class TSASSetPFLOffAction final : public TBaseSASSourceAction, public virtual ISASSetPFLOffAction {
  KES_CLASS(TSASSetPFLOffAction, TBaseSASSourceAction)
 public:
  using TBaseSASSourceAction::TBaseSASSourceAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TSASSetPFLOffAction::Class : ClassOf<TSASSetPFLOffAction, TBaseSASSourceAction::Class> {
  std::string GetClassDescription() const override { return Tr("Turn off PFL"); }
};
KES_CLASS_FUNCS(TSASSetPFLOffAction)

/// "Turn on fader start button light". Any thread.
class TSASSetFaderStartOnAction final : public TBaseSASSourceAction,
                                        public virtual ISASSetFaderStartOnAction {
  KES_CLASS(TSASSetFaderStartOnAction, TBaseSASSourceAction)
 public:
  using TBaseSASSourceAction::TBaseSASSourceAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TSASSetFaderStartOnAction::Class : ClassOf<TSASSetFaderStartOnAction, TBaseSASSourceAction::Class> {
  std::string GetClassDescription() const override { return Tr("Turn on fader start button light"); }
};
KES_CLASS_FUNCS(TSASSetFaderStartOnAction)

/// "Turn off fader start button light". Any thread.
class TSASSetFaderStartOffAction final : public TBaseSASSourceAction,
                                         public virtual ISASSetFaderStartOffAction {
  KES_CLASS(TSASSetFaderStartOffAction, TBaseSASSourceAction)
 public:
  using TBaseSASSourceAction::TBaseSASSourceAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TSASSetFaderStartOffAction::Class : ClassOf<TSASSetFaderStartOffAction, TBaseSASSourceAction::Class> {
  std::string GetClassDescription() const override { return Tr("Turn off fader start button light"); }
};
KES_CLASS_FUNCS(TSASSetFaderStartOffAction)

/// Base of the GPI actions: Number ("Number", always written; missing or no number reads as 1).
/// A new action starts with 1 as well, so an action made by a script never sends GPI 0. Any
/// thread.
class TBaseSASSetGPIAction : public TBaseSASAction, public virtual ISASSetGPIAction {
  KES_CLASS(TBaseSASSetGPIAction, TBaseSASAction)
 public:
  using TBaseSASAction::TBaseSASAction;
  std::uint8_t GetNumber() override { return GetValue(number_); }
  void SetNumber(std::uint8_t iValue) override;

 protected:
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  std::uint8_t number_ = 1;
};
KES_DEFINE_CLASS(TBaseSASSetGPIAction)

/// "Turn on GPI". Any thread.
class TSASSetGPIOnAction final : public TBaseSASSetGPIAction, public virtual ISASSetGPIOnAction {
  KES_CLASS(TSASSetGPIOnAction, TBaseSASSetGPIAction)
 public:
  using TBaseSASSetGPIAction::TBaseSASSetGPIAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TSASSetGPIOnAction::Class : ClassOf<TSASSetGPIOnAction, TBaseSASSetGPIAction::Class> {
  std::string GetClassDescription() const override { return Tr("Turn on GPI"); }
};
KES_CLASS_FUNCS(TSASSetGPIOnAction)

/// "Turn off GPI". Any thread.
class TSASSetGPIOffAction final : public TBaseSASSetGPIAction, public virtual ISASSetGPIOffAction {
  KES_CLASS(TSASSetGPIOffAction, TBaseSASSetGPIAction)
 public:
  using TBaseSASSetGPIAction::TBaseSASSetGPIAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TSASSetGPIOffAction::Class : ClassOf<TSASSetGPIOffAction, TBaseSASSetGPIAction::Class> {
  std::string GetClassDescription() const override { return Tr("Turn off GPI"); }
};
KES_CLASS_FUNCS(TSASSetGPIOffAction)

}  // namespace kes
