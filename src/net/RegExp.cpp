#include "net/RegExp.h"

#include <QRegularExpressionMatchIterator>

namespace {

// The collectors' "any character, line breaks too" is written (?:.|[\r\n]). Repeated over a
// long stretch, that alternation runs the engine out of its working stack, which reports
// "no match" and ends a global scan: every match after a long block was lost. The single
// class [\s\S] matches the same characters without that cost.
QString EngineForm(QString pattern) {
  return pattern.replace(QLatin1String("(?:.|[\\r\\n])"), QLatin1String("[\\s\\S]"));
}

// A match that ended in an engine failure (its working stack or match limit exceeded, a text
// that is not valid UTF-16) rather than in "no match": the scan cannot go on, and whatever
// stands after that point would be lost without a word.
[[noreturn]] void ThrowMatchFailure(const QString& pattern) {
  throw TRegExpError(QStringLiteral("the pattern engine failed while matching (limit exceeded or invalid text): %1")
                         .arg(pattern.left(200))
                         .toStdString());
}

}  // namespace

const QRegularExpression& TRegExp::Compiled() {
  if (m_valid && m_pattern == Pattern && m_ignoreCase == IgnoreCase) return m_re;
  m_valid = false;
  m_pattern = Pattern;
  m_ignoreCase = IgnoreCase;
  // Never multiline: "^" and "$" keep to the whole text; "." stops only at "\n".
  m_re.setPattern(EngineForm(m_pattern));
  m_re.setPatternOptions(m_ignoreCase ? QRegularExpression::CaseInsensitiveOption
                                      : QRegularExpression::NoPatternOption);
  if (!m_re.isValid()) {
    throw TRegExpError(
        QStringLiteral("bad pattern at %1: %2").arg(m_re.patternErrorOffset()).arg(m_re.errorString()).toStdString());
  }
  m_re.optimize();
  m_valid = true;
  return m_re;
}

QStringList TRegExp::Execute(const QString& text) {
  const QRegularExpression& re = Compiled();
  QStringList result;
  if (!Global) {
    const QRegularExpressionMatch m = re.match(text);
    if (!m.isValid()) ThrowMatchFailure(m_pattern);
    if (m.hasMatch()) result.append(m.captured(0));
    return result;
  }
  QRegularExpressionMatchIterator it = re.globalMatch(text);
  while (it.hasNext()) result.append(it.next().captured(0));
  // The iterator stops at a failure as at the end; only its validity tells them apart.
  if (!it.isValid()) ThrowMatchFailure(m_pattern);
  return result;
}

QString TRegExp::FirstMatch(const QString& text, int group) {
  const QRegularExpression& re = Compiled();
  const QRegularExpressionMatch m = re.match(text);
  if (!m.isValid()) ThrowMatchFailure(m_pattern);
  if (!m.hasMatch()) return {};
  return m.captured(re.captureCount() >= group ? group : 0);
}

QString TRegExp::Replace(const QString& text, const QString& with) {
  const QRegularExpression& re = Compiled();
  // Built by hand so that "with" stays literal (QString::replace would read "\1" in it).
  QString result;
  qsizetype copied = 0;
  bool replacedOne = false;
  QRegularExpressionMatchIterator it = re.globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    result += QStringView(text).mid(copied, m.capturedStart(0) - copied);
    result += with;
    copied = m.capturedEnd(0);
    replacedOne = true;
    if (!Global) break;
  }
  // Without Global the scan ends after one match; what the iterator holds beyond it is unused.
  if ((Global || !replacedOne) && !it.isValid()) ThrowMatchFailure(m_pattern);
  if (copied == 0 && result.isEmpty()) return text;
  result += QStringView(text).mid(copied);
  return result;
}
