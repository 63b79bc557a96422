#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>

#include "core/object/InterfacedObject.h"
#include "core/persistence/ProgressIndicator.h"

namespace kes::gui {

/// A small progress window with an item line, a bar and Cancel. Shown modally it runs its
/// work once from its first showing and closes with Accepted, or Rejected when cancelled; shown
/// by StartProgress it is a plain indicator. Its IProgressIndicator face never owns it. GUI
/// thread only; Qt parent ownership.
class TProgressForm final : public QDialog, public TSemiInterfacedObject, public virtual IProgressIndicator {
  Q_OBJECT
 public:
  using Work = std::function<void(TProgressForm&)>;
  explicit TProgressForm(QWidget* parent = nullptr);

  void SetOnWork(Work work) { work_ = std::move(work); }
  bool Working() const noexcept { return working_; }
  QPushButton* CancelButton() const noexcept { return cancel_; }
  QProgressBar* Bar() const noexcept { return bar_; }
  QLabel* ItemLabel() const noexcept { return item_; }

  void StartProgress() override;
  void StopProgress() override;
  void SetMax(std::int32_t value) override;
  /// Advances the bar and lets the application handle its pending events (so Cancel is seen);
  /// callers must bear re-entrance.
  void StepIt() override;
  void SetTitle(const std::string& value) override;
  void SetCurrentItem(const std::string& value) override;
  bool WasCanceled() override { return cancelled_; }
  Ref<IProgressIndicator> CreateSubIndicator() override;

  /// Escape and the close box while the work runs count as Cancel; the window stays until the
  /// work returns, so the modal loop never ends under it.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void RunWork();

  QLabel* item_ = nullptr;
  QLabel* position_ = nullptr;
  QLabel* remaining_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QTimer timer_;
  Work work_;
  bool firstShow_ = true;
  bool cancelled_ = false;
  bool working_ = false;
};

/// A progress window handed out as a self-contained indicator: the wrapper owns its window and
/// frees it with the last reference, in the GUI thread even when the last reference goes on
/// another thread. Its indicator calls belong to the GUI thread.
class TProgressFormWrapper final : public TInterfacedObject, public virtual IProgressIndicator {
 public:
  TProgressFormWrapper();
  ~TProgressFormWrapper() override;

  TProgressForm& Form() { return *form_; }

  void StartProgress() override { form_->StartProgress(); }
  void StopProgress() override { form_->StopProgress(); }
  void SetMax(std::int32_t value) override { form_->SetMax(value); }
  void StepIt() override { form_->StepIt(); }
  void SetTitle(const std::string& value) override { form_->SetTitle(value); }
  void SetCurrentItem(const std::string& value) override { form_->SetCurrentItem(value); }
  bool WasCanceled() override { return form_->WasCanceled(); }
  Ref<IProgressIndicator> CreateSubIndicator() override { return form_->CreateSubIndicator(); }

 private:
  std::unique_ptr<TProgressForm> form_;
};

}  // namespace kes::gui
