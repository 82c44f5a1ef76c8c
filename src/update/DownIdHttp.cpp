#include "update/DownIdHttp.h"

#include "support/WindowMessages.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>

#include <cmath>

#include "collect/PageFetch.h"
#include "support/Global.h"
#include "update/Crc32.h"
#include "update/Unzip.h"

namespace {

// Downloads come from the maker's service: plain or secure web addresses only.
bool IsWebAddress(const QString& address) {
  const QString lower = address.toLower();
  return lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"));
}

}  // namespace

void PostWinMessage(QObject* receiver, unsigned msg, int wParam, int lParam) {
  if (!receiver) return;
  QMetaObject::invokeMethod(receiver, "WinMessage", Qt::QueuedConnection, Q_ARG(uint, msg), Q_ARG(int, wParam),
                            Q_ARG(int, lParam));
}

TDownIdHttp* TDownIdHttp::Create(QObject* msghandle, const QString& strurl, const QString& SavePath, bool BRef,
                                 unsigned WinMsg, std::uint32_t CrcCode, std::int8_t bUnZip, bool bExec,
                                 QObject* context, TOnEnded onEnd, TDownloadRules rules) {
  auto* th = new TDownIdHttp;
  th->m_rules = std::move(rules);
  th->_msghandle = msghandle;
  th->_strurl = strurl;
  th->_SavePath = SavePath;
  th->_BRef = BRef;
  th->_WinMsg = WinMsg;
  th->_CrcCode = CrcCode;
  th->_bUnZip = bUnZip;
  th->_bExec = bExec;
  // The end handler is attached before the thread starts, so it cannot miss the end. It is
  // connected before the keeper's own end notice, so it runs before the keeper frees the
  // download; the guard covers a download already freed by a stop of the whole program.
  if (context && onEnd) {
    QPointer<TDownIdHttp> guard(th);
    QObject::connect(
        th, &QThread::finished, context,
        [guard, onEnd] {
          if (guard) onEnd(*guard);
        },
        Qt::QueuedConnection);
  }
  return TThreadKeeper::Launch(th) ? th : nullptr;
}

void TDownIdHttp::WorkBegin(std::int64_t total) {
  if (!Terminated()) iallsize = total;
}

void TDownIdHttp::WorkProgress(std::int64_t now) {
  if (Terminated() || !_msghandle || iallsize <= 0) return;  // without a total there is no percentage
  const int percent =
      static_cast<int>(std::nearbyint(static_cast<double>(now) / static_cast<double>(iallsize) * 100.0));
  if (percent == m_lastPercent) return;  // the bar only moves on a new value
  m_lastPercent = percent;
  PostWinMessage(_msghandle, _WinMsg, kUpdateProgress, percent);
}

void TDownIdHttp::Execute() {
  try {
    THttpClient http(&StopFlag());
    http.SetProgress([this](std::int64_t total, std::int64_t now) {
      if (total != iallsize) WorkBegin(total);
      WorkProgress(now);
    });

    QString address = _strurl;
    if (_BRef) {
      const QString text = TrimLow(http.Get(_strurl));
      if (!IsWebAddress(text)) {
        SetStat(kDownloadRejected);
        return;
      }
      SetStat(kDownloadReferenced);
      address = text;
    }
    if (address.isEmpty() || !IsWebAddress(address)) return;

    {
      // Written as it arrives: a package may be larger than any page.
      QSaveFile out(_SavePath);
      if (!out.open(QIODevice::WriteOnly)) return;
      http.GetToDevice(address, out, m_rules.maxBytes);
      if (Terminated() || !out.commit()) return;
    }
    const QString fileName = TextAfterLast(_SavePath, QLatin1Char('/'), _SavePath);

    if (FileCrc32(_SavePath) != _CrcCode) {
      SetStat(kDownloadRejected);  // the rejected file stays; nothing of it is unpacked or started
      return;
    }
    if (Terminated()) return;

    // The maker's signature, beside the file at its address. Without a valid one the file
    // is removed: nothing unsigned is left where the updater looks for a package.
    QByteArray signature;
    if (!m_rules.publicKey.trimmed().isEmpty()) {
      http.SetProgress(nullptr);  // the signature's bytes are no part of the bar
      http.SetMaxBodyBytes(kMaxSignatureBytes);
      try {
        signature = http.GetBytes(address + QLatin1String(kSignatureSuffix));
      } catch (const THttpError&) {
        if (Terminated()) return;  // no signature: refused below
      }
    }
    if (Terminated()) return;
    const TSignatureCheck check = VerifyMinisign(_SavePath, signature, m_rules.publicKey);
    if (!check.Valid()) {
      m_signatureRefusal = check;
      QFile::remove(_SavePath);
      SetStat(kDownloadRejected);
      return;
    }

    if (_bUnZip == 0) _bUnZip = TextAfterLast(fileName, QLatin1Char('.')).toLower() == QLatin1String("zip") ? 2 : 1;
    if (Terminated()) return;

    if (_bUnZip == 2) {
      if (!UnpackZip(_SavePath, QFileInfo(_SavePath).absolutePath())) return;
      QFile::remove(_SavePath);
    }
    if (Terminated()) return;

    if (_bExec) {
      // The program unpacked from "x.zip" is "x" here (no ".exe").
      _SavePath.chop(4);
      QProcess::startDetached(_SavePath, {}, QFileInfo(_SavePath).absolutePath());
    }
    SetStat(kDownloadDone);
  } catch (const std::exception&) {
    // Network, file or archive errors end the download with its outcome as it was.
  }
}
