#pragma once

#include <QLibrary>
#include <QString>

#include <cstdint>
#include <memory>

// The notification plug-in: a library in the program folder with six exports. When it is
// missing or incomplete, notices fall back to message boxes.
class TPlugin {
 public:
  using TShowdlgInfo = void (*)(const char* text, std::int32_t center, std::uintptr_t owner, std::int32_t ms);
  using TGuideInfo = void (*)(std::uintptr_t owner, const char* text);
  using TCloseGuide = void (*)();
  using TShowWebUrl = void (*)(std::uintptr_t owner, const char* url);
  using THideWebUrl = void (*)(std::uint32_t flag);
  using TDelWebUrl = void (*)();

  // owner: the native handle of the owner window (0 for none). dir: the folder to load
  // from; empty means the program folder.
  explicit TPlugin(std::uintptr_t owner, const QString& dir = QString());
  ~TPlugin();

  // The library's file name in the program folder on this platform.
  static QString LibraryFileName();

  bool Loaded() const { return LibHandle != nullptr; }

  // Shows a notice for itime ms; never blocks with the plug-in, a message box without it.
  void FShowdlgInfo(const QString& sinfo, int itime, bool Center);
  void FGuideInfo(const QString& text);
  void FCloseGuide();
  void FShowWebUrl(const QString& url);
  void FHideWebUrl(bool flag);
  void FDelWebUrl();

  std::unique_ptr<QLibrary> LibHandle;  // none when the plug-in is absent
  std::uintptr_t FOwnen = 0;
  TShowdlgInfo ShowdlgInfo = nullptr;
  TGuideInfo GuideInfo = nullptr;
  TCloseGuide CloseGuide = nullptr;
  TShowWebUrl ShowWebUrl = nullptr;
  THideWebUrl HideWebUrl = nullptr;
  TDelWebUrl DelWebUrl = nullptr;
};
