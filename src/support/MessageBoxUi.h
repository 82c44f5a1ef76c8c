#pragma once

class QString;

// Shows ShowMessageBox's boxes as real message boxes (the window program calls this once
// its QApplication exists). Safe to call again; the last call wins.
void InstallWidgetMessageBoxes();

// Qt's own texts (message-box and file-dialog buttons) in Chinese, as the rest of the
// program: 确定, 取消, 保存. Needs Qt's translations (Debian qt6-translations-l10n); false
// when they are not installed (the buttons then stay in English).
bool InstallQtChineseTexts();

// Closes (as Cancel) every message box on screen that asks text: a question whose
// answer no longer matters.
void RejectOpenMessageBoxes(const QString& text);
