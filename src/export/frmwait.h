#pragma once

#include <QWidget>

class QLabel;

// The please-wait window: borderless and always on top.
class Tfmwait : public QWidget {
  Q_OBJECT
 public:
  explicit Tfmwait(QWidget* owner = nullptr);

  QLabel* Panel1;  // fills the window: "正在处理，请稍后..."
};
