#pragma once

#include <string>
#include <vector>

#include "core/factory/Factory.h"
#include "core/interfaces/IPlaylist.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "playout/engine/CoreModule.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TestInstance.h"

namespace kes::test {

/// A test instance whose factory holds the playout layer's real classes (the core module's
/// registrations: item kinds, playlists, storages), a Qt event loop that records unhandled
/// errors, and makers of playlists and file items. GUI thread.
class PlayoutGuiFixture {
 protected:
  PlayoutGuiFixture() {
    loop_.SetUnhandledSink([this](const std::string& text) { errors_.push_back(text); });
    instance_->SetFactory(&factory_);
    Make<TCoreModule>(data_)->Initialize();
  }
  ~PlayoutGuiFixture() {
    instance_->Dispatcher().Stop();
    instance_->SetFactory(nullptr);
  }

  Ref<IPlaylist> NewPlaylist() { return factory_.CreatePlaylist(); }
  /// A file item for `name` (no import step: the file need not exist).
  Ref<IPlaylistItem> FileItem(const std::string& name, const std::string& title) {
    Ref<IPlaylistItem> item(factory_.CreateFilePlaylistItem(name, {}).get());
    item->SetTitle(title);
    return item;
  }
  static Ref<IInterface> Entry(const Ref<IPlaylistItem>& item) { return Ref<IInterface>(item.get()); }
  static std::vector<std::string> Titles(const Ref<IPlaylist>& playlist) {
    std::vector<std::string> titles;
    for (std::int32_t i = 0; i < playlist->GetCount(); ++i)
      titles.push_back(playlist->GetItem(i)->GetTitle());
    return titles;
  }

  gui::QtGuiEventLoop loop_;
  std::vector<std::string> errors_;
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
};

}  // namespace kes::test
