#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef Q_OS_LINUX
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#endif

// While it lives, a file system of its own (tmpfs) of the given size, mounted on a
// temporary folder: a disk that really fills up, so that writes fail as on a full disk
// (ENOSPC), part way through a write included. Mounting needs the right to mount (root
// in the test's environment); where it is missing, Ok() is false and Why() says why, and
// the test skips. Unmounted when it ends.
class TSmallDisk {
 public:
  explicit TSmallDisk(qint64 bytes) {
#ifdef Q_OS_LINUX
    if (!m_dir.isValid()) {
      m_why = QStringLiteral("no temporary folder");
      return;
    }
    const QByteArray options = "size=" + QByteArray::number(bytes);
    if (::mount("qorv-small-disk", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, options.constData()) != 0) {
      m_why = QStringLiteral("cannot mount a small file system here: ") + QString::fromLocal8Bit(std::strerror(errno));
      return;
    }
    m_mounted = true;
#else
    Q_UNUSED(bytes);
    m_why = QStringLiteral("a small file system of its own is mounted only on Linux");
#endif
  }
  ~TSmallDisk() {
#ifdef Q_OS_LINUX
    if (m_mounted) ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
#endif
  }
  TSmallDisk(const TSmallDisk&) = delete;
  TSmallDisk& operator=(const TSmallDisk&) = delete;

  bool Ok() const { return m_mounted; }
  const QString& Why() const { return m_why; }
  QString Path(const QString& name) const { return QDir(m_dir.path()).filePath(name); }
  QStringList Files() const {
    return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  }
  // Fills the disk up to room bytes free (a file of room bytes is kept aside while the
  // rest is filled, then removed).
  void FillUpTo(qint64 room) const {
    QFile spare(Path(QStringLiteral("spare")));
    ASSERT_TRUE(spare.open(QIODevice::WriteOnly));
    ASSERT_EQ(spare.write(QByteArray(room, 'r')), room);
    spare.close();
    QFile filler(Path(QStringLiteral("filler")));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size()) {
    }
    filler.close();
    ASSERT_TRUE(spare.remove());
  }

 private:
  QTemporaryDir m_dir;
  bool m_mounted = false;
  QString m_why;
};
