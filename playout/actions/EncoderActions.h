#pragma once

#include <cstdint>
#include <string>

#include "core/i18n/Translation.h"
#include "core/interfaces/IStreaming.h"
#include "playout/actions/BaseAction.h"

namespace kes {

/// Base of the actions that drive the streaming encoder; they have no parameters of their own
/// and reach the encoder only through the streaming module. Callable from any thread; the
/// encoder's lock is taken after the action's.
class TBaseEncoderAction : public TBaseAction {
  KES_CLASS(TBaseEncoderAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

 protected:
  /// The encoder of the first module that is the streaming module; Exception "BassStreaming
  /// module not found." when no module is (or it has no encoder).
  Ref<IBassStreamingEncoder> GetEncoder();
};
struct TBaseEncoderAction::Class : ClassOf<TBaseEncoderAction, TBaseAction::Class> {
  std::string GetClassCategory() const override { return Tr("Encoder"); }
};
KES_CLASS_FUNCS(TBaseEncoderAction)

/// Connects the encoder ("EncoderConnect"). Any thread.
class TEncoderConnectAction : public TBaseEncoderAction {
  KES_CLASS(TEncoderConnectAction, TBaseEncoderAction)
 public:
  using TBaseEncoderAction::TBaseEncoderAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TEncoderConnectAction::Class : ClassOf<TEncoderConnectAction, TBaseEncoderAction::Class> {
  std::string GetClassDescription() const override { return Tr("Connect encoder"); }
};
KES_CLASS_FUNCS(TEncoderConnectAction)

/// Disconnects the encoder ("EncoderDisconnect"). Any thread.
class TEncoderDisconnectAction : public TBaseEncoderAction {
  KES_CLASS(TEncoderDisconnectAction, TBaseEncoderAction)
 public:
  using TBaseEncoderAction::TBaseEncoderAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TEncoderDisconnectAction::Class : ClassOf<TEncoderDisconnectAction, TBaseEncoderAction::Class> {
  std::string GetClassDescription() const override { return Tr("Disconnect encoder"); }
};
KES_CLASS_FUNCS(TEncoderDisconnectAction)

/// Switches the encoder's live feed on ("EncoderLiveFeedEnable"). Any thread.
class TEncoderLiveFeedEnableAction : public TBaseEncoderAction {
  KES_CLASS(TEncoderLiveFeedEnableAction, TBaseEncoderAction)
 public:
  using TBaseEncoderAction::TBaseEncoderAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TEncoderLiveFeedEnableAction::Class
    : ClassOf<TEncoderLiveFeedEnableAction, TBaseEncoderAction::Class> {
  std::string GetClassDescription() const override { return Tr("Enable live feed"); }
};
KES_CLASS_FUNCS(TEncoderLiveFeedEnableAction)

/// Switches the encoder's live feed off ("EncoderLiveFeedDisable"). Any thread.
class TEncoderLiveFeedDisableAction : public TBaseEncoderAction {
  KES_CLASS(TEncoderLiveFeedDisableAction, TBaseEncoderAction)
 public:
  using TBaseEncoderAction::TBaseEncoderAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TEncoderLiveFeedDisableAction::Class
    : ClassOf<TEncoderLiveFeedDisableAction, TBaseEncoderAction::Class> {
  std::string GetClassDescription() const override { return Tr("Disable live feed"); }
};
KES_CLASS_FUNCS(TEncoderLiveFeedDisableAction)

/// Makes the encoder's local output audible ("EncoderLocalOutputEnable"). Any thread.
class TEncoderLocalOutputEnableAction : public TBaseEncoderAction {
  KES_CLASS(TEncoderLocalOutputEnableAction, TBaseEncoderAction)
 public:
  using TBaseEncoderAction::TBaseEncoderAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TEncoderLocalOutputEnableAction::Class
    : ClassOf<TEncoderLocalOutputEnableAction, TBaseEncoderAction::Class> {
  std::string GetClassDescription() const override { return Tr("Enable local output"); }
};
KES_CLASS_FUNCS(TEncoderLocalOutputEnableAction)

/// Mutes the encoder's local output ("EncoderLocalOutputDisable"). Any thread.
class TEncoderLocalOutputDisableAction : public TBaseEncoderAction {
  KES_CLASS(TEncoderLocalOutputDisableAction, TBaseEncoderAction)
 public:
  using TBaseEncoderAction::TBaseEncoderAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TEncoderLocalOutputDisableAction::Class
    : ClassOf<TEncoderLocalOutputDisableAction, TBaseEncoderAction::Class> {
  std::string GetClassDescription() const override { return Tr("Disable local output"); }
};
KES_CLASS_FUNCS(TEncoderLocalOutputDisableAction)

}  // namespace kes
