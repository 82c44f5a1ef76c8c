#pragma once

#include <QWidget>

class QCloseEvent;
class QLabel;
class QProgressBar;
struct TDownloadProgress;

// The update window: shows the progress of the update's downloads. The user cannot close
// it; the program closes it when the update stops, and otherwise it stays until the
// program ends for the hand-over.
class Tfmupwin : public QWidget {
  Q_OBJECT
 public:
  explicit Tfmupwin(QWidget* owner = nullptr);

  // The running download's progress.
  void ShowProgress(const TDownloadProgress& progress);

  QLabel* Label1 = nullptr;
  QProgressBar* pro1 = nullptr;

 protected:
  void closeEvent(QCloseEvent* e) override;  // FormCloseQuery: always refused
};
