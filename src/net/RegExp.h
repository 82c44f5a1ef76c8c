#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <stdexcept>

// The pattern matcher of the page readers: one per thread.

class TRegExpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TRegExp {
 public:
  bool Global = false;
  bool IgnoreCase = false;
  QString Pattern;

  // Whole texts of the matches: all of them with Global, else the first. Throws TRegExpError.
  QStringList Execute(const QString& text);
  // Replaces the matches (all with Global) by with. Throws TRegExpError.
  QString Replace(const QString& text, const QString& with);
  // The first match's group (the whole match when the pattern has fewer groups); empty
  // without a match. Throws TRegExpError.
  QString FirstMatch(const QString& text, int group);

 private:
  const QRegularExpression& Compiled();
  QRegularExpression m_re;
  QString m_pattern;
  bool m_ignoreCase = false;
  bool m_valid = false;
};
