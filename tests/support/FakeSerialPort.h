#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/interfaces/ISerialPortManager.h"
#include "core/object/Exceptions.h"
#include "core/object/InterfacedObject.h"
#include "core/tools/StringsAdapter.h"

namespace kes::test {

/// A serial port manager for tests that records what each port was sent, in order, instead of
/// writing to a device (its ports open no line and receive nothing). Any thread. The manager owns its ports,
/// which are not reference counted, as the real adapters are not.
class FakeSerialPortManager final : public TInterfacedObject, public virtual ISerialPortManager {
 public:
  /// The names GetPortList answers (the ports GetPort hands out need not be among them).
  explicit FakeSerialPortManager(std::vector<std::string> portNames = {"COM1", "COM2"})
      : portNames_(std::move(portNames)) {}

  Ref<IStrings> GetPortList() override {
    Ref<TStringsAdapter> list = TStringsAdapter::Create();
    for (const std::string& name : portNames_)
      list->Add(name);
    return list;
  }
  /// "Invalid port: <name>" unless the name is "COM" followed by a digit, as the real manager.
  Ref<IComPort> GetPort(const std::string& name) override {
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0 ||
        !std::isdigit(static_cast<unsigned char>(name[3])))
      throw EMessage("Invalid port: " + name);
    std::lock_guard lock(mutex_);
    std::unique_ptr<Port>& port = ports_[name];
    if (!port) port = std::make_unique<Port>(*this, name);
    return Ref<IComPort>(port.get());
  }

  /// Every text sent to `name`, in order.
  std::vector<std::string> Sent(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto found = sent_.find(name);
    return found == sent_.end() ? std::vector<std::string>{} : found->second;
  }
  /// The texts of every port, by port name.
  std::map<std::string, std::vector<std::string>> AllSent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  class Port final : public TSemiInterfacedObject, public virtual IComPort {
   public:
    Port(FakeSerialPortManager& owner, std::string name) : owner_(owner), name_(std::move(name)) {}
    void SendStr(const std::string& tx) override {
      std::lock_guard lock(owner_.mutex_);
      owner_.sent_[name_].push_back(tx);
    }
    // The fake has no line and receives nothing: what users set or observe has no effect.
    void SetParameters(std::int32_t, std::uint8_t, char, float) override {}
    void SetRxBuffer(std::int32_t) override {}
    void SetTxBuffer(std::int32_t) override {}
    void Open() override {}
    void Close() override {}
    std::int32_t GetPort() override { return std::atoi(name_.c_str() + 3); }
    void SetDTR(bool) override {}
    void AddObserver(TMessageHandle) override {}
    void RemoveObserver(TMessageHandle) override {}
    TObjectID GetObjectID() override { return 0; }

   private:
    FakeSerialPortManager& owner_;
    const std::string name_;
  };

  const std::vector<std::string> portNames_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Port>> ports_;
  std::map<std::string, std::vector<std::string>> sent_;
};

}  // namespace kes::test
