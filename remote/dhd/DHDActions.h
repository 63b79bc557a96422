/*
 * Defines the actions that switch PFL, faders and logic outputs on a digital console, as
 * interfaces and the classes behind them. TBaseRM4200DAction finds the console remote,
 * TBaseRM4200DChannelValueAction adds a channel and an on/off value, and the final classes supply
 * DoExecute, which passes their values to that remote. The logic action sits directly on the first
 * base because its number is an address, not a channel; with the channel actions it shares the
 * storage struct.
 */
#pragma once

#include <cstdint>
#include <string>

#include "core/i18n/Translation.h"
#include "remote/BaseRemoteAction.h"
#include "remote/dhd/RM4200DRemote.h"

namespace kes {

/// An action addressed to the RemoteID-th digital console remote. Any thread.
struct IRM4200DAction : virtual IRemoteAction {
  KES_IID("{F9CED317-14F1-4361-B73C-4384D38B9E90}");
};
KES_REGISTER_INTERFACE(IRM4200DAction);

// What the channel actions have in common. AssignFrom copies through it, so it needs no knowledge
// of the concrete class of the source.
struct IRM4200DChannelValueAction : virtual IRM4200DAction {
  KES_IID("{DE0BFB57-83B2-4BE9-A8A7-A396B2138C28}");
  virtual std::uint16_t GetChannel() = 0;
  virtual void SetChannel(std::uint16_t iValue) = 0;
  virtual bool GetValue() = 0;
  virtual void SetValue(bool iValue) = 0;
};
KES_REGISTER_INTERFACE(IRM4200DChannelValueAction);

// AutoMute is handed to the remote's SetPFL as the third argument; the action itself only stores
// it.
struct IRM4200DSetPFLAction : virtual IRM4200DChannelValueAction {
  KES_IID("{0F0DD893-39F4-41ED-824B-60ABC1E4D99D}");
  virtual bool GetAutoMute() = 0;
  virtual void SetAutoMute(bool iValue) = 0;
};
KES_REGISTER_INTERFACE(IRM4200DSetPFLAction);

// Adds no methods: its own IID is what tells this action from the others in a query.
struct IRM4200DSetAllPFLOffAction : virtual IRM4200DAction {
  KES_IID("{2AE2C07D-DD35-4099-9C5D-0A82991A70A9}");
};
KES_REGISTER_INTERFACE(IRM4200DSetAllPFLOffAction);

// Same methods as its base; the separate IID lets a query tell a fader action from a PFL action,
// which also has a channel and a value.
struct IRM4200DSetFaderOnAction : virtual IRM4200DChannelValueAction {
  KES_IID("{415AA592-8105-480D-BDA9-326753B82290}");
};
KES_REGISTER_INTERFACE(IRM4200DSetFaderOnAction);

// Not derived from IRM4200DChannelValueAction, so a query for that interface cannot take a logic
// address for a channel.
struct IRM4200DSetLogicAction : virtual IRM4200DAction {
  KES_IID("{D33B1709-E7E7-4058-B4C2-449934B99C1C}");
  virtual std::uint16_t GetAddress() = 0;
  virtual void SetAddress(std::uint16_t iValue) = 0;
  virtual bool GetValue() = 0;
  virtual void SetValue(bool iValue) = 0;
};
KES_REGISTER_INTERFACE(IRM4200DSetLogicAction);

/// Base of the console actions: the RemoteID-th console remote, looked up at each run. Any
/// thread, as TBaseAction; errors pass to whoever runs the action.
class TBaseRM4200DAction : public TBaseRemoteAction, public virtual IRM4200DAction {
  KES_CLASS(TBaseRM4200DAction, TBaseRemoteAction)
 public:
  using TBaseRemoteAction::TBaseRemoteAction;

 protected:
  // With a controller list of a hotkey remote, console A and console B, RemoteID 1 gives console
  // B, since only remotes that support IRM4200DRemote count. FindRemote throws when there is no
  // match, so DoExecute uses the result directly.
  Ref<IRM4200DRemote> GetRemote() { return FindRemote<IRM4200DRemote>(); }
};
struct TBaseRM4200DAction::Class : ClassOf<TBaseRM4200DAction, TBaseRemoteAction::Class> {
  // Inherited by the descriptors of the concrete actions below, which puts them under one
  // category.
  std::string GetClassCategory() const override { return Tr("DHD RM4200D/Series 52"); }
};
KES_CLASS_FUNCS(TBaseRM4200DAction)

/// Reads and writes a word field and "Value" ("on"/"off"; any other text keeps the value) under
/// the element name `key`. Shared by the channel and the logic actions.
struct TRM4200DWordValue {
  // A channel or a logic address, depending on the key the owner passes. Read and Write must get
  // the same key, or the number comes back as 0.
  std::uint16_t number = 0;
  bool value = false;
  void Read(const XMLNode& xml, const char* key);
  void Write(XMLNode& element, const char* key) const;
};

/// Base of the actions on a channel with an on/off value ("Channel", "Value"). Any thread.
class TBaseRM4200DChannelValueAction : public TBaseRM4200DAction, public virtual IRM4200DChannelValueAction {
  KES_CLASS(TBaseRM4200DChannelValueAction, TBaseRM4200DAction)
 public:
  using TBaseRM4200DAction::TBaseRM4200DAction;
  // Qualified because the class's own GetValue() hides the one-argument one of TUpdateObject.
  std::uint16_t GetChannel() override { return TUpdateObject::GetValue(fields_.number); }
  void SetChannel(std::uint16_t iValue) override;
  bool GetValue() override { return TUpdateObject::GetValue(fields_.value); }
  void SetValue(bool iValue) override;

 protected:
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  // Private, so subclasses reach channel and value through the accessors.
  TRM4200DWordValue fields_;
};
KES_DEFINE_CLASS(TBaseRM4200DChannelValueAction)

/// "Set PFL": the channel's PFL, with AutoMute (an empty element, present only when set). Any
/// thread.
class TRM4200DSetPFLAction final : public TBaseRM4200DChannelValueAction,
                                   public virtual IRM4200DSetPFLAction {
  KES_CLASS(TRM4200DSetPFLAction, TBaseRM4200DChannelValueAction)
 public:
  using TBaseRM4200DChannelValueAction::TBaseRM4200DChannelValueAction;
  // This and the next three only forward to the base, which holds the values; DoExecute reads them
  // through these getters.
  std::uint16_t GetChannel() override { return TBaseRM4200DChannelValueAction::GetChannel(); }
  void SetChannel(std::uint16_t iValue) override { TBaseRM4200DChannelValueAction::SetChannel(iValue); }
  bool GetValue() override { return TBaseRM4200DChannelValueAction::GetValue(); }
  void SetValue(bool iValue) override { TBaseRM4200DChannelValueAction::SetValue(iValue); }
  bool GetAutoMute() override { return TUpdateObject::GetValue(autoMute_); }
  void SetAutoMute(bool iValue) override;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  // False matches an absent AutoMute element, so a new action and one read from XML without it
  // agree.
  bool autoMute_ = false;
};
struct TRM4200DSetPFLAction::Class : ClassOf<TRM4200DSetPFLAction, TBaseRM4200DChannelValueAction::Class> {
  std::string GetClassDescription() const override { return Tr("Set PFL"); }
};
KES_CLASS_FUNCS(TRM4200DSetPFLAction)

/// "Set all PFL off". Any thread.
class TRM4200DSetAllPFLOffAction final : public TBaseRM4200DAction,
                                         public virtual IRM4200DSetAllPFLOffAction {
  KES_CLASS(TRM4200DSetAllPFLOffAction, TBaseRM4200DAction)
 public:
  using TBaseRM4200DAction::TBaseRM4200DAction;

 protected:
  // There is no channel to pass: the implementation ignores both arguments and makes the single
  // SetAllPFLOff call.
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TRM4200DSetAllPFLOffAction::Class : ClassOf<TRM4200DSetAllPFLOffAction, TBaseRM4200DAction::Class> {
  std::string GetClassDescription() const override { return Tr("Set all PFL off"); }
};
KES_CLASS_FUNCS(TRM4200DSetAllPFLOffAction)

/// "Set Fader On/Off". Any thread.
class TRM4200DSetFaderOnAction final : public TBaseRM4200DChannelValueAction,
                                       public virtual IRM4200DSetFaderOnAction {
  KES_CLASS(TRM4200DSetFaderOnAction, TBaseRM4200DChannelValueAction)
 public:
  using TBaseRM4200DChannelValueAction::TBaseRM4200DChannelValueAction;
  std::uint16_t GetChannel() override { return TBaseRM4200DChannelValueAction::GetChannel(); }
  void SetChannel(std::uint16_t iValue) override { TBaseRM4200DChannelValueAction::SetChannel(iValue); }
  bool GetValue() override { return TBaseRM4200DChannelValueAction::GetValue(); }
  void SetValue(bool iValue) override { TBaseRM4200DChannelValueAction::SetValue(iValue); }

 protected:
  // Channel 3 with the value false runs as SetFaderOn(3, false) on the addressed remote.
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TRM4200DSetFaderOnAction::Class
    : ClassOf<TRM4200DSetFaderOnAction, TBaseRM4200DChannelValueAction::Class> {
  std::string GetClassDescription() const override { return Tr("Set Fader On/Off"); }
};
KES_CLASS_FUNCS(TRM4200DSetFaderOnAction)

/// "Set Logic": a logic output ("Address", "Value"). Any thread.
class TRM4200DSetLogicAction final : public TBaseRM4200DAction, public virtual IRM4200DSetLogicAction {
  KES_CLASS(TRM4200DSetLogicAction, TBaseRM4200DAction)
 public:
  using TBaseRM4200DAction::TBaseRM4200DAction;
  std::uint16_t GetAddress() override { return TUpdateObject::GetValue(fields_.number); }
  void SetAddress(std::uint16_t iValue) override;
  bool GetValue() override { return TUpdateObject::GetValue(fields_.value); }
  void SetValue(bool iValue) override;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  // This class does not derive from the channel base, so it has its own pair; the number is read
  // and written as "Address".
  TRM4200DWordValue fields_;
};
struct TRM4200DSetLogicAction::Class : ClassOf<TRM4200DSetLogicAction, TBaseRM4200DAction::Class> {
  std::string GetClassDescription() const override { return Tr("Set Logic"); }
};
KES_CLASS_FUNCS(TRM4200DSetLogicAction)

}  // namespace kes
