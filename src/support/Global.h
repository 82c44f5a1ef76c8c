#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// Small utilities shared by the whole program.

// The program folder: the folder of the executable, ending in the platform separator.
QString AppDir();
// The path with the platform separator appended unless it ends in one; a path that is
// empty or only blanks is returned unchanged.
QString WithTrailingBackslash(const QString& path);
// The executable's file name without its folder, with its extension.
QString ExeFileName();

// Buttons a question box answers with (the Windows numbers; windows.h has them as macros).
#ifndef IDOK
constexpr int IDOK = 1;
#endif
#ifndef IDCANCEL
constexpr int IDCANCEL = 2;
#endif

// The kinds of message box, by the numbers the plug-in and the handlers know them.
enum TBoxKind : std::uint8_t {
  kBoxInformation = 1,
  kBoxWarning = 2,
  kBoxError = 3,     // OK only, result 0
  kBoxQuestion = 4,  // OK/Cancel, result IDOK or IDCANCEL
};

// A modal message box without owner, always on top; a kind outside the four shows
// nothing and returns 0. May be called from a worker thread.
int ShowMessageBox(const QString& text, const QString& caption, TBoxKind kind);

// How message boxes are shown. The window program installs real boxes; without a
// handler the text goes to standard error and a question is answered Cancel, so nothing
// destructive happens unasked. Tests install recorders. Returns the previous handler.
using TMessageBoxHandler = std::function<int(const QString& text, const QString& caption, TBoxKind kind)>;
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler);

// A further button of a non-blocking box, beside 确定: its text, and what pressing it does
// (on the window thread, once the box has closed and onClosed has run).
struct TBoxAction {
  QString text;
  std::function<void()> run;
  bool Offered() const { return !text.isEmpty() && run != nullptr; }
};

// A message box that leaves the program's windows usable while it is open: returns at once;
// onClosed (may be empty) runs once the user closed it, on the thread that runs the boxes
// (the window thread). Without a handler of its own it goes through ShowMessageBox's
// handler and calls onClosed when that returns (a further button is then not offered: such
// a box has no way to press it). May be called from any thread.
using TOnBoxClosed = std::function<void()>;
void ShowMessageBoxNonBlocking(const QString& text, const QString& caption, TBoxKind kind, TOnBoxClosed onClosed = {},
                               TBoxAction action = {});
using TNonBlockingBoxHandler = std::function<void(const QString& text, const QString& caption, TBoxKind kind,
                                                  TOnBoxClosed onClosed, TBoxAction action)>;
TNonBlockingBoxHandler SetNonBlockingBoxHandler(TNonBlockingBoxHandler handler);

// Appends item to list with sep between; an empty list becomes the item. Returns the list.
QString& JoinWithSep(QString& list, const QString& item, const QString& sep);
// The part after the last ch; def when ch does not occur.
QString TextAfterLast(const QString& text, QChar ch, const QString& def = QString());
// The part before the last ch; the whole text when ch does not occur.
QString TextBeforeLast(const QString& text, QChar ch);

// Ends (SIGKILL; on Windows TerminateProcess) every process of the current user whose
// executable file name (on Windows with or without ".exe") or command name equals name,
// ignoring ASCII case. True when the last attempt succeeded;
// false when no process matched.
bool KillProcessByName(const QString& name);

// Ends (SIGKILL; on Windows TerminateProcess) every process of the current user whose
// executable (/proc/<pid>/exe; on Windows the process's image path, in any case) is the
// file program, also when that file has been replaced or deleted since it started; a
// process of another program that merely carries the same name is left alone. The caller
// itself is skipped unless includeSelf. True when the last attempt succeeded; false when
// no process matched.
bool KillProcessByFile(const QString& program, bool includeSelf = false);

// Whether a process of the current user other than the caller runs the file program,
// also when that file has been replaced or deleted since it started.
bool ProcessRunsFile(const QString& program);

// The file version a program binary carries (the stamp the build puts into it), as
// "a.b.c.d"; "1.0.0.0" for a missing file or one without a stamp.
QString FileVersionText(const QString& path);
