#include "support/DllImport.h"

#include "support/Global.h"
#include "support/TextCodec.h"

namespace {

// The plug-in takes NUL-terminated text in the Chinese ANSI code page.
QByteArray ToGbk(const QString& text) {
  TTextCodec enc = TTextCodec::Gbk();
  if (!enc.isValid()) return text.toLocal8Bit();
  QByteArray bytes = enc.Encode(text);
  return bytes;  // QByteArray keeps a NUL after its data
}

template <typename Fn>
bool Resolve(QLibrary& lib, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(lib.resolve(name));
  return fn != nullptr;
}

}  // namespace

TPlugin::TPlugin(std::uintptr_t owner, const QString& dir) : FOwnen(owner) {
  const QString folder = dir.isEmpty() ? AppDir() : WithTrailingBackslash(dir);
  auto lib = std::make_unique<QLibrary>(folder + LibraryFileName());
  if (!lib->load()) return;
  bool complete = Resolve(*lib, "showdlgInfo", ShowdlgInfo);
  complete = Resolve(*lib, "GuideInfo", GuideInfo) && complete;
  complete = Resolve(*lib, "CloseGuide", CloseGuide) && complete;
  complete = Resolve(*lib, "ShowWebUrl", ShowWebUrl) && complete;
  complete = Resolve(*lib, "HideWebUrl", HideWebUrl) && complete;
  complete = Resolve(*lib, "DelWebUrl", DelWebUrl) && complete;
  if (!complete) {
    // A library without every export is not the plug-in: notices go to message boxes.
    ShowdlgInfo = nullptr;
    GuideInfo = nullptr;
    CloseGuide = nullptr;
    ShowWebUrl = nullptr;
    HideWebUrl = nullptr;
    DelWebUrl = nullptr;
    lib->unload();
    return;
  }
  LibHandle = std::move(lib);
}

// The library stays mapped: a notice still on screen runs the plug-in's code until its
// timer closes it, so unloading here could pull the code from under it.
TPlugin::~TPlugin() = default;

QString TPlugin::LibraryFileName() {
#ifdef Q_OS_WIN
  return QStringLiteral("MsgDlg.dll");
#else
  return QStringLiteral("libMsgDlg.so");
#endif
}

void TPlugin::FShowdlgInfo(const QString& sinfo, int itime, bool Center) {
  if (LibHandle && ShowdlgInfo) {
    const QByteArray text = ToGbk(sinfo);
    ShowdlgInfo(text.constData(), Center ? 1 : 0, FOwnen, itime);
    return;
  }
  ShowMessageBox(sinfo, QStringLiteral("提示"), kBoxInformation);
}

void TPlugin::FGuideInfo(const QString& text) {
  if (LibHandle && GuideInfo) GuideInfo(FOwnen, ToGbk(text).constData());
}

void TPlugin::FCloseGuide() {
  if (LibHandle && CloseGuide) CloseGuide();
}

void TPlugin::FShowWebUrl(const QString& url) {
  if (LibHandle && ShowWebUrl) ShowWebUrl(FOwnen, ToGbk(url).constData());
}

void TPlugin::FHideWebUrl(bool flag) {
  if (LibHandle && HideWebUrl) HideWebUrl(flag ? 1u : 0u);
}

void TPlugin::FDelWebUrl() {
  if (LibHandle && DelWebUrl) DelWebUrl();
}
