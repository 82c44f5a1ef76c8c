#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>

#include "common/Platform.h"

// The real minisign tool, run by the tests to make keys and signatures exactly as the
// maker makes them: a passwordless key pair in a folder, and signatures of files. The
// Windows tests under Wine run the build machine's minisign (RunHostTool).
class TMinisignTool {
 public:
  // Makes the key pair folder/name.pub and folder/name.key (no password).
  TMinisignTool(const QString& folder, const QString& name = QStringLiteral("test"))
      : m_pub(QDir(folder).filePath(name + ".pub")), m_sec(QDir(folder).filePath(name + ".key")) {
    m_ok = Run({"-G", "-W", "-p", m_pub, "-s", m_sec});
  }

  bool Ok() const { return m_ok; }
  const QString& SecretKeyFile() const { return m_sec; }
  const QString& PublicKeyFile() const { return m_pub; }

  // The base64 line of the public key (the second line of the .pub file).
  QString PublicKey() const {
    QFile f(m_pub);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> lines = f.readAll().split('\n');
    return lines.size() > 1 ? QString::fromLatin1(lines[1]).trimmed() : QString();
  }

  enum class TForm { Prehashed, Legacy };
  // Writes file + ".minisig" (or sigFile); true when minisign succeeded.
  bool Sign(const QString& file, TForm form = TForm::Prehashed, const QString& trustedComment = QString(),
            const QString& sigFile = QString()) const {
    QStringList args{"-S", "-s", m_sec, "-m", file};
    if (form == TForm::Legacy) args << "-l";
    if (!trustedComment.isEmpty()) args << "-t" << trustedComment;
    if (!sigFile.isEmpty()) args << "-x" << sigFile;
    return Run(args);
  }

  // minisign's own verdict, to check that a test vector is what it claims to be.
  bool ToolVerifies(const QString& file, const QString& sigFile = QString()) const {
    QStringList args{"-V", "-q", "-p", m_pub, "-m", file};
    if (!sigFile.isEmpty()) args << "-x" << sigFile;
    return Run(args);
  }

  static bool Available() { return RunHostTool(QStringLiteral("minisign"), {QStringLiteral("-v")}, 10000).Ok(); }

 private:
  static bool Run(const QStringList& args) {
    const THostRun r = RunHostTool(QStringLiteral("minisign"), args, 30000);
    if (!r.err.isEmpty()) std::fputs(r.err.constData(), stderr);
    return r.Ok();
  }

  QString m_pub, m_sec;
  bool m_ok = false;
};
