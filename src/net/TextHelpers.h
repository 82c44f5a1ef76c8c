#pragma once

#include <QChar>
#include <QString>

// Text helpers of the page readers. Positions count UTF-16 code units; markers are exact
// and found at their first occurrence.

QString TextBetween(const QString& startMarker, const QString& endMarker, const QString& source);
QString TextBetweenAfter(const QString& anchor, const QString& startMarker, const QString& endMarker,
                         const QString& source);
// Splits at the first sep; without sep the left part is empty and the right the whole text.
void SplitAt(const QString& source, QChar sep, QString& left, QString& right);
QString EnsureHttpUrl(const QString& address, bool endWithSlash);
// Removes leading and trailing characters of code 32 or below.
QString TrimLow(const QString& s);
