// qorv: the program entry. One instance per user; a second start shows the first
// instance's window and ends.

#include <QApplication>

#include "app/SingleInstance.h"
#include "app/frmcjmain.h"
#include "support/Global.h"
#include "support/MessageBoxUi.h"
#include "support/ProgramEnd.h"

namespace {

int Run(int argc, char** argv) {
  QApplication app(argc, argv);
  TSingleInstance instance;
  if (!instance.TryBecomeFirst()) {
    instance.SendShowMe(TShowMeRequest::ShowWindow);
    return 0;
  }
  InstallQtChineseTexts();
  InstallWidgetMessageBoxes();
  // Hidden in the notification area, the program keeps running without a window.
  QApplication::setQuitOnLastWindowClosed(false);

  std::unique_ptr<Tfmcjmain> window;
  try {
    window = std::make_unique<Tfmcjmain>();
  } catch (const std::exception& e) {
    ShowMessageBox(QString::fromUtf8(e.what()), QStringLiteral("提示"), kBoxError);
    return 1;
  }
  instance.OnShowMe = [w = window.get()](TShowMeRequest request) { return w->ShowMe(request); };
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) { return EndProgram(Run(argc, argv)); }
