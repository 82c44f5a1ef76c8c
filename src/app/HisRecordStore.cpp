/*
 * Tallies each store result; a failure also emits the manager's error, read right after the
 * failing call.
 */
#include "app/HisRecordStore.h"

void THisRecordStore::Count(TStoreResult r) {
  switch (r) {
    case TStoreResult::Stored:
      ++stored;
      break;
    case TStoreResult::Duplicate:
      ++duplicates;
      break;
    case TStoreResult::Failed:
      ++failed;
      emit StoreFailed(m_his->LastError());
      break;
  }
}
