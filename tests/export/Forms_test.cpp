/*
 * Checks the export format dialog and the wait window as a user meets them: captions, sizes,
 * window flags, the preselected format and what each way of leaving the dialog returns. The dialog
 * answers in two parts: exec() tells accepted from rejected, and the checked state of rbexcel
 * tells the format.
 */
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "export/frmformat.h"
#include "export/frmwait.h"

namespace {

TEST(FormatDialog, CaptionsSizeAndDefaultChoice) {
  Tfmformat f;
  EXPECT_EQ(f.windowTitle(), QStringLiteral("导出格式选择"));
  EXPECT_EQ(f.size(), QSize(280, 125));
  EXPECT_TRUE(f.windowFlags().testFlag(Qt::Tool));
  EXPECT_EQ(f.Label1->text(), QStringLiteral("保存格式："));
  EXPECT_EQ(f.rbexcel->text(), QStringLiteral("Excel格式"));
  EXPECT_EQ(f.RadioButton2->text(), QStringLiteral("文本格式"));
  EXPECT_EQ(f.Button2->text(), QStringLiteral("保   存"));
  EXPECT_EQ(f.Button3->text(), QStringLiteral("取   消"));
  EXPECT_TRUE(f.rbexcel->isChecked());
  EXPECT_FALSE(f.RadioButton2->isChecked());
  EXPECT_EQ(f.chknoagents->text(), QStringLiteral("不导出疑似中介"));
  EXPECT_FALSE(f.chknoagents->isChecked());
}

TEST(FormatDialog, ButtonsAndCloseGiveTheirResults) {
  struct Case {
    const char* what;
    bool text;  // choose the text format first
    std::function<void(Tfmformat&)> act;
    int result;
    bool excel;
  };
  const Case cases[] = {
      {"save", false, [](Tfmformat& f) { f.Button2->click(); }, QDialog::Accepted, true},
      {"save text", true, [](Tfmformat& f) { f.Button2->click(); }, QDialog::Accepted, false},
      {"cancel", false, [](Tfmformat& f) { f.Button3->click(); }, QDialog::Rejected, true},
      {"close", true, [](Tfmformat& f) { f.close(); }, QDialog::Rejected, false},
  };
  for (const Case& c : cases) {
    Tfmformat f;
    // exec() blocks in its own event loop, so the clicks are queued first and the zero timer fires
    // once that loop runs. Capturing by reference holds because f and c outlive exec().
    QTimer::singleShot(0, &f, [&] {
      if (c.text) f.RadioButton2->click();
      c.act(f);
    });
    EXPECT_EQ(f.exec(), c.result) << c.what;
    // The choice stays readable after the dialog has ended, on rejection too: "close" picks the
    // text format first and still finds rbexcel unchecked.
    EXPECT_EQ(f.rbexcel->isChecked(), c.excel) << c.what;
    EXPECT_EQ(f.RadioButton2->isChecked(), !c.excel) << c.what;
  }
}

TEST(FormatDialog, EveryDialogStartsWithExcel) {
  {
    Tfmformat first;
    // A choice kept in static or saved state would carry over to the second dialog.
    first.RadioButton2->click();
    EXPECT_FALSE(first.rbexcel->isChecked());
  }
  Tfmformat second;
  EXPECT_TRUE(second.rbexcel->isChecked());
}

TEST(WaitWindow, FramelessOnTopWithItsText) {
  Tfmwait w;
  EXPECT_TRUE(w.isWindow());
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(w.size(), QSize(255, 73));
  EXPECT_EQ(w.Panel1->text(), QStringLiteral("正在处理，请稍后..."));
  EXPECT_EQ(w.Panel1->geometry(), QRect(0, 0, 255, 73));
}

}  // namespace
