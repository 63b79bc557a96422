#pragma once

#include "core/messaging/IMessaging.h"
#include "core/object/InterfacedObject.h"

namespace kes {

/// A message as sent by every object: immutable after construction, reference counted, read from
/// any thread.
class TBaseMessage final : public TInterfacedObject, public virtual IBaseMessage {
 public:
  TBaseMessage(std::string messageType, TObjectID sender, TVariantArray data = {});

  TObjectID GetSender() override { return sender_; }
  std::string GetMessageType() override { return messageType_; }
  std::int32_t GetDataCount() override { return static_cast<std::int32_t>(data_.size()); }
  Variant GetData(std::int32_t index) override;
  std::string GetInfo() override;
  TDateTime GetCreated() override { return created_; }

  /// The message's type without a copy (hot paths compare it).
  const std::string& MessageType() const noexcept { return messageType_; }

 private:
  TObjectID sender_;
  std::string messageType_;
  TVariantArray data_;
  TDateTime created_;
};

Ref<IBaseMessage> MakeMessage(std::string messageType, TObjectID sender, TVariantArray data = {});

/// The text of one parameter in a message's text form.
std::string MessageParameterText(const Variant& value);

}  // namespace kes
