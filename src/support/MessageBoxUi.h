#pragma once

// Shows ShowMessageBox's boxes as real message boxes (the window program calls this once
// its QApplication exists). Safe to call again; the last call wins.
void InstallWidgetMessageBoxes();
