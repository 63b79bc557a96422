/*
 * Runs the mixing-console link over TCP with two threads. The keeper opens, keeps alive and closes
 * the socket to match whether the remote is working, and the reader passes arriving bytes to
 * ReceiveData. Status changes from the socket are queued by a callback and handled later by
 * RunStatusWork, because that work takes the remote's lock, which has to come before the
 * connection lock. AfterConstruction must run before activation, since Activate and Deactivate
 * signal the keeper without testing for it.
 */
#include "remote/sas/IPSASRemote.h"

#include <exception>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/object/Exceptions.h"

namespace kes {

TIPSASRemote::TIPSASRemote(Ref<IInstanceData> instance) : TBaseSASRemote(std::move(instance)) {}

TIPSASRemote::~TIPSASRemote() = default;

void TIPSASRemote::AfterConstruction() {
  TBaseSASRemote::AfterConstruction();
  client_.SetPort(kDefaultPort);
  client_.SetConnectTimeoutMs(connectMs_.load());
  // The callback just queues, since Connect and Disconnect run under the connection lock and
  // taking the remote's lock there would reverse the lock order.
  client_.SetStatusCallback([this](os::TcpStatus status, const std::string& text) {
    {
      std::lock_guard lock(statusMutex_);
      pendingStatus_.emplace_back(status, text);
    }
    // The keeper handles what it caused itself after its pass; other threads wake it.
    if (std::this_thread::get_id() != keeperThread_.load() && keeper_) keeper_->Signal();
  });
  keeper_ = std::make_unique<TSimpleThread>(true, [this](TThreadContext& context) { KeeperLoop(context); });
  keeper_->SetName("TIPSASRemote keeper");
  reader_ = std::make_unique<TSimpleThread>(true, [this](TThreadContext& context) { ReaderLoop(context); });
  reader_->SetName("TIPSASRemote reader");
  keeper_->Start();
  reader_->Start();
}

void TIPSASRemote::BeforeDestruction() noexcept {
  // Deactivate runs here, while this class is whole: the destructor of a base would not reach it.
  try {
    SetActive(false);
  } catch (...) {  // the flags are down in any case
  }
  client_.Interrupt();
  // Both threads are told to stop before either is joined, and the signal ends a wait that could
  // otherwise last a whole keeper interval.
  for (TSimpleThread* thread : {keeper_.get(), reader_.get()})
    if (thread) {
      thread->Terminate();
      thread->Signal();
    }
  for (TSimpleThread* thread : {keeper_.get(), reader_.get()})
    if (thread) thread->WaitFor();
  {
    // A link the keeper had no pass left to close: the console still hears that this end stops.
    std::lock_guard lock(connection_);
    // With the callback gone, the disconnect below queues no status that no thread is left to
    // handle; connected_ is therefore cleared by hand afterwards.
    client_.SetStatusCallback(nullptr);
    if (client_.IsOpen()) {
      try {
        client_.Write(BuildSASFrame(sas::SAS_RESET, {}));
      } catch (const std::exception&) {  // the link is going anyway
      }
      client_.Disconnect();
    }
  }
  connected_ = false;
  TBaseSASRemote::BeforeDestruction();
}

void TIPSASRemote::SetHost(const std::string& iValue) {
  Updating(*this, [&] { host_ = iValue; });
}

void TIPSASRemote::SetPort(std::int32_t iValue) {
  Updating(*this, [&] { port_ = iValue; });
}

void TIPSASRemote::SetTiming(const TSASTiming& timing) {
  keeperMs_ = timing.keeperMs;
  readerMs_ = timing.readerMs;
  connectMs_ = timing.connectMs;
  // Ends the keeper's current wait, so a change from 10000 to 500 ms counts now.
  if (keeper_) keeper_->Signal();
}

void TIPSASRemote::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseSASRemote::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  host_ = config->ReadString(category, section, "Host", host_);
  port_ = config->ReadInteger(category, section, "Port", port_);
}

void TIPSASRemote::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseSASRemote::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  config->WriteString(category, section, "Host", host_);
  config->WriteInteger(category, section, "Port", port_);
}

void TIPSASRemote::Activate() {
  TBaseSASRemote::Activate();
  // A restart on an open link (a changed binding) registers the sources anew at once; a send
  // that fails has lost the link, and the keeper's reconnect runs the start sequence.
  if (connected_.load(std::memory_order_acquire)) {
    try {
      InitializeConsole();
    } catch (const Exception&) {
    }
  }
  keeper_->Signal();
}

void TIPSASRemote::Deactivate() {
  TBaseSASRemote::Deactivate();
  keeper_->Signal();
}

void TIPSASRemote::SendData(const std::string& bytes) {
  // Tested without the lock first, so a sender fails at once instead of waiting behind a connect
  // that holds the lock. The second test, under the lock, catches a link closed in between.
  if (!connected_.load(std::memory_order_acquire)) throw EMessage("SAS: Not connected");
  std::lock_guard lock(connection_);
  if (!client_.IsOpen()) throw EMessage("SAS: Not connected");
  try {
    client_.Write(bytes);
  } catch (const os::TcpError& e) {
    throw EMessage(std::string("SAS: ") + e.what());
  }
}

void TIPSASRemote::Log(TLogCategory category, const std::string& text) {
  if (Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(category, text);
}

void TIPSASRemote::KeeperLoop(TThreadContext& context) {
  keeperThread_ = std::this_thread::get_id();
  while (!context.Terminated()) {
    try {
      KeeperPass();
    } catch (const std::exception& e) {
      Log(lcError, TrFormat("SAS: %s", {e.what()}));
    }
    context.WaitForSignal(keeperMs_.load());
  }
}

void TIPSASRemote::KeeperPass() {
  // Handles a loss noticed by another thread first, so the old faders are cleared before this pass
  // reconnects.
  RunStatusWork();
  bool want;
  std::string host;
  std::int32_t port;
  {
    // The settings are copied and the remote's lock released before connecting, so a slow connect
    // does not block users of the remote.
    ReadGuard<TIPSASRemote> read(*this);
    want = Working();
    host = host_;
    port = port_;
  }
  std::string error;
  {
    std::lock_guard lock(connection_);
    try {
      if (!want && client_.IsOpen()) {
        try {
          client_.Write(BuildSASFrame(sas::SAS_RESET, {}));
        } catch (const os::TcpError&) {  // the link is gone already; the disconnect is reported
        }
        client_.Disconnect();
      } else if (want && !client_.IsOpen()) {
        client_.SetHost(host);
        client_.SetPort(port);
        client_.SetConnectTimeoutMs(connectMs_.load());
        client_.Connect();
        if (reader_) reader_->Signal();
      } else if (want) {
        client_.Write(BuildSASFrame(sas::SAS_GET_DEVSTATUS, {}));
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  // Handles the changes this pass caused. The callback does not signal for the keeper's own
  // thread, so without this call a new link would stay unusable until the next pass.
  RunStatusWork();
  if (!error.empty()) Log(lcError, TrFormat("SAS: %s", {error}));
}

void TIPSASRemote::RunStatusWork() {
  std::vector<std::pair<os::TcpStatus, std::string>> pending;
  {
    std::lock_guard lock(statusMutex_);
    // The swap empties the queue and frees the mutex before the work, because sending in
    // InitializeConsole can report a new status, and the callback takes this same non-recursive
    // mutex.
    pending.swap(pendingStatus_);
  }
  for (const auto& [status, text] : pending) {
    Log(lcInfo, TrFormat("SAS: %s", {text}));
    try {
      Updating(*this, [&, status = status] {
        if (status == os::TcpStatus::Connected) {
          // Set before the start sequence, whose frames SendData would otherwise refuse.
          connected_ = true;
          InitializeConsole();
        } else {
          connected_ = false;
          ClearSources();
        }
      });
    } catch (const std::exception& e) {
      Log(lcError, TrFormat("SAS: %s", {e.what()}));
    }
  }
}

void TIPSASRemote::ReaderLoop(TThreadContext& context) {
  while (!context.Terminated()) {
    std::string bytes;
    try {
      if (!client_.IsOpen()) {
        context.WaitForSignal(readerMs_.load());
        continue;
      }
      // Waits without the connection lock so that senders are not held up for the reader's
      // interval.
      client_.WaitReadable(readerMs_.load());
      std::lock_guard lock(connection_);
      if (client_.Connected()) bytes = client_.TakeInput();
    } catch (const std::exception& e) {
      Log(lcError, TrFormat("SAS Receive: %s", {e.what()}));
    }
    // The connection lock ended with the try block, so ReceiveData can take the remote's lock in
    // the right order.
    if (bytes.empty()) continue;
    try {
      ReceiveData(bytes);
    } catch (const std::exception& e) {
      Log(lcError, TrFormat("SAS Receive: %s", {e.what()}));
    }
  }
}

}  // namespace kes
