#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

// The export format question: Excel workbook or text file. A fresh dialog for every
// export, so the workbook is the choice at first each time.
class Tfmformat : public QDialog {
  Q_OBJECT
 public:
  explicit Tfmformat(QWidget* owner = nullptr);

  QLabel* Label1;
  QRadioButton* rbexcel;       // "Excel格式", chosen at open
  QRadioButton* RadioButton2;  // "文本格式"
  QCheckBox* chknoagents;      // "不导出疑似中介", off at open
  QPushButton* Button2;        // "保   存": accept
  QPushButton* Button3;        // "取   消": reject
};
