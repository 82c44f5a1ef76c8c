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
  if (auto* h = std::get_if<THourseInfo>(&record.value)) {
    for (QString* f : {&h->HName, &h->UName, &h->Tel, &h->hx, &h->mj, &h->xq, &h->lx, &h->cx, &h->lc, &h->dz}) Cap(*f);
  } else if (auto* c = std::get_if<TCarInfo>(&record.value)) {
    for (QString* f : {&c->CarName, &c->UName, &c->Tel, &c->price, &c->safedate, &c->checkdate, &c->StartDate,
                       &c->licheng, &c->pailang})
      Cap(*f);
  }
}
