#include "update/DownIdHttp.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>

#include <cmath>

#include "net/HttpClient.h"
#include "net/TextHelpers.h"
#include "support/FileCommit.h"
#include "support/Global.h"
#include "update/Crc32.h"
#include "update/Unzip.h"

namespace {

// Downloads come from the maker's service: plain or secure web addresses only.
bool IsWebAddress(const QString& address) {
  const QString lower = address.toLower();
  return lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"));
}

TDownloadFailure FailureOf(const THttpError& e) {
  switch (e.Failure()) {
    case THttpFailure::Gone:
      return TDownloadFailure::NotFound;
    case THttpFailure::ServerError:
      return TDownloadFailure::ServerError;
    case THttpFailure::TooLarge:
      return TDownloadFailure::TooLarge;
    case THttpFailure::Refused:
      return TDownloadFailure::BadAddress;
    case THttpFailure::Stopped:
      return TDownloadFailure::Stopped;
    case THttpFailure::Unreachable:
    case THttpFailure::TooSlow:
    case THttpFailure::NoAnswer:
    case THttpFailure::Certificate:
    case THttpFailure::RedirectLoop:
    case THttpFailure::Other:
      break;
  }
  return TDownloadFailure::Unreachable;
}

}  // namespace

TDownIdHttp* TDownIdHttp::Create(const QString& strurl, const QString& SavePath, bool BRef, std::uint32_t CrcCode,
                                 TDownloadUnpack unpack, bool bExec, QObject* context, TOnEnded onEnd,
                                 TOnProgress onProgress, TDownloadRules rules) {
  qRegisterMetaType<TDownloadProgress>();
  auto* th = new TDownIdHttp;
  th->m_rules = std::move(rules);
  th->_strurl = strurl;
  th->_SavePath = SavePath;
  th->_BRef = BRef;
  th->_CrcCode = CrcCode;
  th->m_unpack = unpack;
  th->_bExec = bExec;
  // Both handlers are attached before the thread starts, so neither misses anything. The
  // end handler is connected before the keeper's own end notice, so it runs before the
  // keeper frees the download; the guard covers a download already freed by a stop of the
  // whole program.
  if (context && onProgress)
    QObject::connect(th, &TDownIdHttp::ProgressChanged, context, std::move(onProgress), Qt::QueuedConnection);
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

void TDownIdHttp::WorkProgress(std::int64_t total, std::int64_t now) {
  if (Terminated() || total <= 0) return;  // without a total there is no percentage
  const int percent = static_cast<int>(std::nearbyint(static_cast<double>(now) / static_cast<double>(total) * 100.0));
  if (percent == m_lastPercent) return;  // the bar only moves on a new value
  m_lastPercent = percent;
  emit ProgressChanged(TDownloadProgress{now, total, percent});
}

void TDownIdHttp::Fail(TDownloadFailure why, const QString& detail) {
  m_failure = why;
  m_failureDetail = detail;
}

QString TDownIdHttp::FailureText() const {
  const QString detail = m_failureDetail.isEmpty() ? QString() : QStringLiteral("（%1）").arg(m_failureDetail);
  switch (m_failure) {
    case TDownloadFailure::None:
      return {};
    case TDownloadFailure::BadAddress:
      return QStringLiteral("升级文件的地址无效") + detail;
    case TDownloadFailure::NotFound:
      return QStringLiteral("服务器上没有升级文件") + detail;
    case TDownloadFailure::ServerError:
      return QStringLiteral("升级服务器出错") + detail;
    case TDownloadFailure::TooLarge:
      return QStringLiteral("升级文件超过了 %1 MB 的上限").arg(m_rules.maxBytes / (1024 * 1024)) + detail;
    case TDownloadFailure::Unreachable:
      return QStringLiteral("无法从升级服务器下载") + detail;
    case TDownloadFailure::CannotWrite:
      return QStringLiteral("升级文件无法保存") + detail;
    case TDownloadFailure::CrcMismatch:
      return QStringLiteral("下载的升级文件与公布的校验值（CRC）不符") + detail;
    case TDownloadFailure::Unsigned:
      return QStringLiteral("下载的升级文件没有有效的签名") + detail;
    case TDownloadFailure::CannotUnpack:
      return QStringLiteral("升级文件无法解压") + detail;
    case TDownloadFailure::Stopped:
      return QStringLiteral("下载已停止");
  }
  return {};
}

void TDownIdHttp::Execute() {
  QString address = _strurl;
  try {
    THttpClient http(&StopFlag());
    http.SetProgress([this](std::int64_t total, std::int64_t now) { WorkProgress(total, now); });

    if (_BRef) {
      const QString text = TrimLow(http.Get(_strurl));
      if (!IsWebAddress(text)) {
        Fail(TDownloadFailure::BadAddress, text.left(200));
        SetStat(TDownloadState::Rejected);
        return;
      }
      SetStat(TDownloadState::Referenced);
      address = text;
    }
    if (address.isEmpty() || !IsWebAddress(address)) return Fail(TDownloadFailure::BadAddress, address.left(200));

    {
      // Written as it arrives: a package may be larger than any page. Nothing takes the
      // file's name before the whole of it is on the disk.
      QSaveFile out(_SavePath);
      if (!out.open(QIODevice::WriteOnly)) return Fail(TDownloadFailure::CannotWrite, out.errorString());
      try {
        http.GetToDevice(address, out, m_rules.maxBytes);
      } catch (const THttpError& e) {
        if (out.error() != QFileDevice::NoError) return Fail(TDownloadFailure::CannotWrite, WriteFailureText(out));
        throw;
      }
      if (Terminated()) return Fail(TDownloadFailure::Stopped);
      QString why;
      if (!CommitSaveFile(out, &why)) return Fail(TDownloadFailure::CannotWrite, why);
    }
    const QString fileName = TextAfterLast(_SavePath, QLatin1Char('/'), _SavePath);

    if (FileCrc32(_SavePath) != _CrcCode) {
      Fail(TDownloadFailure::CrcMismatch);
      SetStat(TDownloadState::Rejected);  // the rejected file stays; nothing of it is unpacked or started
      return;
    }
    if (Terminated()) return Fail(TDownloadFailure::Stopped);

    // The maker's signature, beside the file at its address. Without a valid one the file
    // is removed: nothing unsigned is left where the updater looks for a package.
    QByteArray signature;
    if (!m_rules.publicKey.trimmed().isEmpty()) {
      http.SetProgress(nullptr);  // the signature's bytes are no part of the bar
      http.SetMaxBodyBytes(kMaxSignatureBytes);
      try {
        signature = http.GetBytes(address + QLatin1String(kSignatureSuffix));
      } catch (const THttpError&) {
        if (Terminated()) return Fail(TDownloadFailure::Stopped);  // no signature: refused below
      }
    }
    if (Terminated()) return Fail(TDownloadFailure::Stopped);
    const TSignatureCheck check = VerifyMinisign(_SavePath, signature, m_rules.publicKey);
    if (!check.Valid()) {
      m_signatureRefusal = check;
      Fail(TDownloadFailure::Unsigned, check.why);
      QFile::remove(_SavePath);
      SetStat(TDownloadState::Rejected);
      return;
    }

    if (m_unpack == TDownloadUnpack::ByExtension)
      m_unpack = TextAfterLast(fileName, QLatin1Char('.')).toLower() == QLatin1String("zip") ? TDownloadUnpack::Unpack
                                                                                             : TDownloadUnpack::Keep;
    if (Terminated()) return Fail(TDownloadFailure::Stopped);

    if (m_unpack == TDownloadUnpack::Unpack) {
      // The program the archive replaces stops only once its replacement has passed every
      // check and lies unpacked beside it.
      const auto stopReplaced = [this] {
        if (!m_rules.replacesProgram.isEmpty() && QFileInfo::exists(m_rules.replacesProgram))
          KillProcessByFile(m_rules.replacesProgram);
      };
      QString why;
      if (!UnpackZip(_SavePath, QFileInfo(_SavePath).absolutePath(), &why, kMaxUnpackedBytes, stopReplaced))
        return Fail(TDownloadFailure::CannotUnpack, why);
      QFile::remove(_SavePath);
    }
    if (Terminated()) return Fail(TDownloadFailure::Stopped);

    if (_bExec) {
      // The program unpacked from "x.zip" is "x" here (no ".exe").
      _SavePath.chop(4);
      QProcess::startDetached(_SavePath, {}, QFileInfo(_SavePath).absolutePath());
    }
    SetStat(TDownloadState::Done);
  } catch (const THttpError& e) {
    const TDownloadFailure why = Terminated() ? TDownloadFailure::Stopped : FailureOf(e);
    // The limit is in the text of TooLarge already; the others say what the server or the
    // connection said.
    Fail(why, e.Status() > 0                      ? QStringLiteral("HTTP %1").arg(e.Status())
              : why == TDownloadFailure::TooLarge ? QString()
                                                  : QString::fromUtf8(e.what()));
  } catch (const std::exception& e) {
    // File or archive errors end the download with its state as it was.
    Fail(Terminated() ? TDownloadFailure::Stopped : TDownloadFailure::CannotWrite, QString::fromUtf8(e.what()));
  }
}
