#include "records/CollectedRecord.h"

namespace {

void Cap(QString& field) {
  if (field.size() <= kRecordFieldMax) return;
  // Never between the two halves of a surrogate pair.
  qsizetype n = kRecordFieldMax;
  if (field.at(n - 1).isHighSurrogate()) --n;
  field.truncate(n);
  field.squeeze();
}

}  // namespace

void CapRecordFields(TCollectedRecord& record) {
  const std::size_t n = RecordFields(record.Kind()).size();
  for (std::size_t i = 0; i < n; ++i) Cap(FieldText(record.value, i));
}
