#include "app/RulesRepair.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <utility>

#include "app/ProgramRules.h"
#include "collect/PageFetch.h"
#include "collect/RateGate.h"
#include "records/RecordFields.h"
#include "support/FileCommit.h"
#include "support/PlainFile.h"

namespace {

// Writes bytes as the file at path, whole or not at all.
bool WriteWhole(const QString& path, const QByteArray& bytes, QString* why) {
  const QString shown = QDir::toNativeSeparators(path);
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) {
    if (why) *why = QStringLiteral("无法写入 %1：%2").arg(shown, out.errorString());
    return false;
  }
  if (!WriteAll(out, bytes)) {
    const QString reason = WriteFailureText(out);
    out.cancelWriting();
    if (why) *why = QStringLiteral("无法写入 %1：%2").arg(shown, reason);
    return false;
  }
  QString reason;
  if (!CommitSaveFile(out, &reason)) {
    if (why) *why = QStringLiteral("无法写入 %1：%2").arg(shown, reason);
    return false;
  }
  return true;
}

// A rules file the program replaces may be anything the user put there; the copy kept of
// it is taken whole up to a size no rules file comes near.
constexpr qint64 kReplacedFileMaxBytes = 16 * 1024 * 1024;

}  // namespace

// ---- fetching a page

TDetailPageTh::TDetailPageTh(TDetailRateGate& gate, QString url) : m_gate(gate), m_url(std::move(url)) {}

void TDetailPageTh::Execute() {
  THttpClient http(&StopFlag());
  const TFetchResult result = FetchDetailPageResult(*this, m_gate, http, m_url);
  if (Terminated()) return;  // nobody waits for it any more
  if (result.Fetched())
    emit Fetched(m_url, result.page, QString());
  else
    emit Fetched(m_url, QString(), FetchFailureText(result, m_url));
}

TDetailPageJob::TDetailPageJob(TDetailRateGate& gate, QObject* parent) : QObject(parent), m_gate(gate) {}

TDetailPageJob::~TDetailPageJob() { Stop(); }

bool TDetailPageJob::Start(const QString& url) {
  if (Running()) return false;
  auto* worker = new TDetailPageTh(m_gate, url);
  connect(worker, &TDetailPageTh::Fetched, this, &TDetailPageJob::Fetched, Qt::QueuedConnection);
  m_worker = worker;
  // Without a keeper the program is closing: the worker is already freed.
  return TThreadKeeper::Launch(worker);
}

void TDetailPageJob::Stop() {
  if (m_worker) m_worker->Terminate();
}

bool TDetailPageJob::Running() const { return m_worker && !m_worker->isFinished() && !m_worker->Terminated(); }

// ---- the preview

int TRulesPreview::Differing() const {
  int n = 0;
  for (const auto& row : cells)
    n += static_cast<int>(std::count_if(row.begin(), row.end(), [](const TPreviewCell& c) { return c.Differs(); }));
  return n;
}

TRulesPreview PreviewRules(const TSiteRules& rules, const std::vector<TLearnSample>& samples,
                           const QStringList& names) {
  TRulesPreview preview;
  for (const TRecordField& f : RecordFields(rules.kind)) {
    preview.fields << QString::fromLatin1(f.column);
    preview.captions << QString::fromUtf8(f.caption);
  }
  preview.cells.assign(static_cast<std::size_t>(preview.fields.size()), {});
  TRegExp re;
  for (std::size_t s = 0; s < samples.size(); ++s) {
    const TLearnSample& sample = samples[s];
    preview.pages << (static_cast<qsizetype>(s) < names.size() ? names[static_cast<qsizetype>(s)]
                                                               : QString::number(s + 1));
    preview.urls << sample.url;
    std::optional<TRecordValue> record;
    try {
      record = ReadDetailPage(rules, re, sample.url, sample.page);
    } catch (const TRegExpError&) {
      // Rules whose pattern cannot be used read nothing: every known value shows as missed.
    }
    for (qsizetype f = 0; f < preview.fields.size(); ++f) {
      TPreviewCell cell;
      if (record) cell.read = FieldText(*record, static_cast<std::size_t>(f));
      // An empty value says nothing of what the page must read.
      cell.known = sample.known.value(preview.fields[f]);
      cell.hasKnown = !cell.known.isEmpty();
      preview.cells[static_cast<std::size_t>(f)].push_back(cell);
    }
  }
  return preview;
}

// ---- learning from taught pages

TLearnOutcome LearnFromTaughtPages(const TSiteRules& current, const std::vector<TLearnSample>& taught,
                                   const QString& learntOn) {
  TLearnOutcome out;
  out.samples = taught;
  if (taught.empty()) {
    out.end = TLearnEnd::NothingFetched;
    return out;
  }
  out.detail = LearnDetailRules(current, taught);
  const bool anyLearnt = std::any_of(out.detail.fields.begin(), out.detail.fields.end(),
                                     [](const TFieldLesson& f) { return f.result == TFieldLearnt::Learnt; });
  out.end = DetailLearningEnd(out.detail, current.delivery);
  if (!anyLearnt) return out;  // nothing to write rules from
  WriteLearntRulesFile(
      out, WithLearntDetail(current, out.detail, learntOn),
      {QStringLiteral("qorv 的规则向导于 %1 从用户在 %2 个页面上指出的内容学得的规则，不是官方提供的规则。")
           .arg(learntOn)
           .arg(taught.size()),
       QStringLiteral("城市与列表页部分沿用学习时所用的规则；详情页部分为学得。说明见 docs/rules.md。")},
      QStringLiteral("指点的页面"));
  return out;
}

QStringList OutcomeLines(const TLearnOutcome& outcome, TSiteKind kind) {
  QStringList lines = outcome.Lines();
  for (QString& line : lines)
    for (const TRecordField& f : RecordFields(kind))
      if (const QString head = QString::fromLatin1(f.column) + QStringLiteral("："); line.startsWith(head)) {
        line.replace(0, head.size(), QString::fromUtf8(f.caption) + QStringLiteral("："));
        break;
      }
  return lines;
}

QString TaughtValue(const QString& selected) {
  QString text = selected;
  // The shown page gives its line and paragraph ends and no-break spaces as characters of
  // their own; in the markup they are spaces, entities or tags.
  for (const QChar c : {QChar(QChar::Nbsp), QChar(QChar::ParagraphSeparator), QChar(QChar::LineSeparator), QChar(u'\t'),
                        QChar(u'\n'), QChar(u'\r')})
    text.replace(c, QLatin1Char(' '));
  return text.simplified();
}

// ---- saving

bool SaveLearntRules(const QString& appDir, TSiteKind kind, const QByteArray& text, QString* why) {
  const QString path = RulesFileOf(appDir, kind);
  const QString shown = QLatin1String(kRulesFolder) + QFileInfo(path).fileName();
  const TRulesLoad check = ParseSiteRules(text, shown);
  if (!check.rules || check.rules->kind != kind) {
    if (why)
      *why = QStringLiteral("学得的规则无法使用：") +
             (check.error ? check.error->Text() : QStringLiteral("是另一类网站的规则"));
    return false;
  }
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    if (why) *why = QStringLiteral("无法建立文件夹 %1").arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
    return false;
  }
  switch (FileTargetOf(path)) {
    case TFileTarget::NotAFile:
      if (why) *why = QStringLiteral("%1 不是普通文件").arg(QDir::toNativeSeparators(path));
      return false;
    case TFileTarget::PlainFile:
    case TFileTarget::Link: {
      // The file replaced is kept first: without its copy nothing is replaced.
      const TPlainFileRead old = ReadPlainFile(path, kReplacedFileMaxBytes);
      if (!old.Ok()) {
        if (why) *why = old.Why();
        return false;
      }
      if (!WriteWhole(path + QStringLiteral(".bak"), old.bytes, why)) return false;
      break;
    }
    case TFileTarget::Free:
      break;
  }
  return WriteWhole(path, text, why);
}
