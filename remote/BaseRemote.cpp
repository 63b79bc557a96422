#include "remote/BaseRemote.h"

#include "core/messaging/MessageQueue.h"

namespace kes {

TBaseRemote::TBaseRemote(Ref<IInstanceData> instance) : TConfigObject(std::move(instance)) {}

void TBaseRemote::CreateMessageQueue() {
  messageQueue_ = std::make_unique<TDefaultMessageQueue>(Instance(), std::string(ClassType().ClassName()));
}

void TBaseRemote::AfterConstruction() {
  TConfigObject::AfterConstruction();
  if (Ref<IRemoteController> controller = Instance()->GetRemoteController())
    messageQueue_->Observe(Ref<IObservable>(controller));
}

void TBaseRemote::BeforeDestruction() noexcept {
  // The controller outlives its remotes; after the instance's Finalize it is gone and takes its
  // observer list with it.
  try {
    if (Ref<IRemoteController> controller = Instance()->GetRemoteController())
      if (messageQueue_) messageQueue_->Unobserve(Ref<IObservable>(controller));
  } catch (...) {  // the queue's handle is withdrawn below in any case
  }
  TConfigObject::BeforeDestruction();
}

void TBaseRemote::SendRemoteCommand(const std::string& command) {
  if (command.empty()) return;
  SendMessageWithData(kRemoteCommandMessage, {Variant(command)});
}

void TBaseRemote::HandleMessage(const Ref<IBaseMessage>& message) {
  const std::string type = message->GetMessageType();
  if (type == kPflOnMessage) {
    SetPFLActive(true);
  } else if (type == kPflOffMessage) {
    SetPFLActive(false);
  }
}

void TBaseRemote::SetPFLActive(bool value) {
  pflActive_.store(value, std::memory_order_release);
}

}  // namespace kes
