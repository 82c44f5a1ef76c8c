#pragma once

#include <QString>

#include "screens/RecordScreen.h"

// The car-owner screen: the house-owner screen's twin for the used-car site. The main
// window keeps it on a page the user does not see.
class Tfmcar : public TRecordScreen {
  Q_OBJECT
 public:
  Tfmcar(QWidget* parent, TCollectionEngine* engine, THisManager* his, TProCity* catalogue, TPlugin* plugin,
         QFileDialog* SaveDialog1);
  ~Tfmcar() override;
};
