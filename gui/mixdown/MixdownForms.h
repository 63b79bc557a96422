#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <memory>

#include "core/interfaces/IAudio.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/messaging/MessageQueue.h"
#include "gui/mixdown/MixdownPresenter.h"

namespace kes::gui {

/// The window that picks the output profile of a mixdown, and whether (and for which item types)
/// a cue sheet is written; it keeps the two cue sheet choices in the preferences when it goes.
/// GUI thread only; Qt parent ownership.
class TMixdownSelectProfileForm final : public QDialog {
  Q_OBJECT
 public:
  TMixdownSelectProfileForm(QWidget* owner, Ref<IInstanceData> instance);
  ~TMixdownSelectProfileForm() override;

  /// -1 for the built-in WAV profile, else the index among the configured profiles.
  int GetSelectedProfile() const;
  bool GetCueSheet() const;
  TPlaylistItemTypes GetCueSheetItemTypes() const;
  const std::vector<MixdownProfile>& Profiles() const noexcept { return profiles_; }

  QTreeWidget* ProfileList() const noexcept { return profilesView_; }
  QCheckBox* CueSheetBox() const noexcept { return cueSheet_; }
  QListWidget* ItemTypeList() const noexcept { return itemTypes_; }
  QPushButton* OkButton() const noexcept { return ok_; }

 private:
  void UpdateControls();

  Ref<IInstanceData> instance_;
  std::vector<MixdownProfile> profiles_;
  QTreeWidget* profilesView_ = nullptr;
  QCheckBox* cueSheet_ = nullptr;
  QListWidget* itemTypes_ = nullptr;
  QPushButton* ok_ = nullptr;
};

/// The window that renders one item (a container of the mixed items) through the mixdown
/// engine and shows its progress; the engine renders on its own thread, the window only polls
/// the source's position and the engine's error every 100 ms. At the end it releases the source
/// and the engine (which completes the file) and writes the cue sheet when asked. GUI thread
/// only; Qt parent ownership; holds the engine and source until the end or the window goes.
class TMixdownForm final : public QDialog {
  Q_OBJECT
 public:
  TMixdownForm(QWidget* owner, Ref<IInstanceData> instance, Ref<IPlaylistItem> item, std::string fileName,
               std::string commandLine, bool cueSheet, TPlaylistItemTypes itemTypes);
  ~TMixdownForm() override;

  /// Creates the engine, prepares the output, builds and starts the item's source. Raises
  /// "Mixdown: Source is not cueable." and the engine's errors, after releasing the engine.
  void Start();
  /// Whether the whole item was rendered and the output completed.
  bool Finished() const noexcept { return finished_; }
  /// Why the output failed; empty unless it did.
  const std::string& Error() const noexcept { return error_; }
  /// The length being rendered.
  TTimeValue Duration() const noexcept { return duration_; }
  /// Reads the source's position and title into the window (the 100 ms tick).
  void UpdateProgress();

  QProgressBar* Progress() const noexcept { return progress_; }
  QLabel* TitleLabel() const noexcept { return title_; }
  QLabel* DurationLabel() const noexcept { return durationLabel_; }
  QLabel* DynamicTitle() const noexcept { return dynamicTitle_; }
  QLabel* PositionLabel() const noexcept { return position_; }
  QPushButton* CloseButton() const noexcept { return close_; }

 public slots:
  void reject() override;

 private:
  void HandleMessage(const Ref<IBaseMessage>& message);
  void Finish();
  /// The engine's output failed: the window shows why and offers Close, never "Done".
  void Fail(const std::string& text);
  void Release();

  Ref<IInstanceData> instance_;
  Ref<IPlaylistItem> item_;
  std::string fileName_;
  std::string commandLine_;
  bool cueSheet_;
  TPlaylistItemTypes itemTypes_;
  Ref<IAudioDevice> device_;
  Ref<IMixdownEngine> engine_;
  Ref<ICueableAudioSource> source_;
  TTimeValue duration_ = 0;
  bool finished_ = false;
  std::string error_;
  std::unique_ptr<GuiMessageQueue> queue_;
  QTimer timer_;
  QLabel* title_ = nullptr;
  QLabel* durationLabel_ = nullptr;
  QLabel* dynamicTitle_ = nullptr;
  QLabel* position_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace kes::gui
