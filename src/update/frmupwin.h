#pragma once

#include <QWidget>

class QCloseEvent;
class QLabel;
class QProgressBar;

// The update window: shows the progress of the update's downloads and cannot be closed;
// it stays until the program ends.
class Tfmupwin : public QWidget {
  Q_OBJECT
 public:
  explicit Tfmupwin(QWidget* owner = nullptr);

  // WM_CJ_UPDATE, wParam 2: the progress.
  Q_INVOKABLE void WinMessage(uint msg, int wParam, int lParam);

  QLabel* Label1 = nullptr;
  QProgressBar* pro1 = nullptr;

 protected:
  void closeEvent(QCloseEvent* e) override;  // FormCloseQuery: always refused
};
