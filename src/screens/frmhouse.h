#pragma once

#include <QString>

#include "screens/RecordScreen.h"

// The house-owner screen: choose a province and a city (or all its cities), collect,
// watch the records arrive, reopen, delete and export earlier searches. It looks the
// cities up in the engine's house city table.
class Tfmhouse : public TRecordScreen {
  Q_OBJECT
 public:
  Tfmhouse(QWidget* parent, TCollectionEngine* engine, THisManager* his, TProCity* catalogue, TPlugin* plugin,
           QFileDialog* SaveDialog1);
  ~Tfmhouse() override;
};
