/*
 * Builds a modal dialog that ends in accept or reject and stores no choice itself: the answer
 * stays in its public widgets, to be read before the dialog is destroyed.
 */
#include "export/frmformat.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

Tfmformat::Tfmformat(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Label1(new QLabel(QStringLiteral("保存格式："), this)),
      rbexcel(new QRadioButton(QStringLiteral("Excel格式"), this)),
      RadioButton2(new QRadioButton(QStringLiteral("文本格式"), this)),
      chknoagents(new QCheckBox(QStringLiteral("不导出疑似中介"), this)),
      Button2(new QPushButton(QStringLiteral("保   存"), this)),
      Button3(new QPushButton(QStringLiteral("取   消"), this)) {
  setObjectName(QStringLiteral("fmformat"));
  setWindowTitle(QStringLiteral("导出格式选择"));
  setModal(true);
  setFixedSize(280, 125);
  Label1->setObjectName(QStringLiteral("Label1"));
  rbexcel->setObjectName(QStringLiteral("rbexcel"));
  RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
  chknoagents->setObjectName(QStringLiteral("chknoagents"));
  Button2->setObjectName(QStringLiteral("Button2"));
  Button3->setObjectName(QStringLiteral("Button3"));

  // No layout is used, so positions must fit the fixed 280 by 125: the check box ends at 86 + 180
  // = 266.
  Label1->setGeometry(20, 20, 64, 17);
  rbexcel->setGeometry(86, 18, 88, 21);
  RadioButton2->setGeometry(180, 18, 88, 21);
  chknoagents->setGeometry(86, 46, 180, 21);
  Button2->setGeometry(56, 86, 75, 25);
  Button3->setGeometry(150, 86, 75, 25);
  // Both radio buttons share this parent, so Qt keeps them exclusive: checking one clears the
  // other.
  rbexcel->setChecked(true);
  Button2->setDefault(true);

  connect(Button2, &QPushButton::clicked, this, &QDialog::accept);
  // Escape and the title bar's close button reject too.
  connect(Button3, &QPushButton::clicked, this, &QDialog::reject);
}
