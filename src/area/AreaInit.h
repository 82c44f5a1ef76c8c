#pragma once

#include <QString>

#include "support/WorkerThread.h"

class TProCity;

// Reads an area data file as text: a UTF-8 or UTF-16 byte-order mark chooses that
// encoding; without one the file is taken as GBK, the code page of the systems the data
// files come from. A missing or unreadable file, one that is no plain file or one larger
// than kAreaFileMaxBytes gives empty text.
QString ReadAreaFileText(const QString& path);
// The largest area file read (the cities' file is some 30 KB).
inline constexpr qint64 kAreaFileMaxBytes = 4 * 1024 * 1024;

// Fills catalogue from Provinces.xml and then Cities.xml in folder. A missing province
// file leaves the catalogue empty; a missing city file leaves the provinces without
// cities. Nothing is reported. The caller makes sure nobody reads the catalogue meanwhile.
void LoadAreaCatalogue(TProCity& catalogue, const QString& folder);

// The area loader: fills the catalogue once, at start, on its own thread. Started with
// TThreadKeeper::Launch, which frees it; whoever waits for the catalogue connects to
// QThread::finished before launching and reads the catalogue only after that.
class TAreaInit : public TWorkerTh {
  Q_OBJECT
 public:
  // folder: where the data files are; empty means the program folder's data/.
  explicit TAreaInit(TProCity* catalogue, const QString& folder = QString());

  const QString& Folder() const { return m_folder; }

 protected:
  void Execute() override;

 private:
  TProCity* m_catalogue;
  QString m_folder;
};
