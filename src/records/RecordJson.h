#pragma once

#include <QByteArray>
#include <QJsonObject>

#include "records/RecordFields.h"

// A record as qorv-cli prints it: its fields under their JSON keys (RecordFields).
QJsonObject RecordJsonObject(const TRecordValue& record);

// The same record with "ID": id as one line of compact JSON (UTF-8, without the line's
// end), byte for byte what QJsonDocument writes for RecordJsonObject plus the ID, made
// without building the document: for printing many records.
QByteArray RecordJsonLine(const TRecordValue& record, int id);
// The same line appended to out: for a page of lines written at once.
void AppendRecordJsonLine(QByteArray& out, const TRecordValue& record, int id);

// What the user noted about a record and whether its number is a suspected agent's, as
// qorv-cli records prints them beside the fields: "state" (未联系, 已联系, ...), "note",
// "next_contact" (YYYY-MM-DD or empty) and "agent" (true or false).
struct TLeadJson {
  QString state;
  QString note;
  QString nextContact;
  bool agent = false;
};
// The record's line with those keys as well, in QJsonDocument's order of keys.
void AppendRecordJsonLine(QByteArray& out, const TRecordValue& record, int id, const TLeadJson& lead);
