#pragma once

#include <QString>

#include <QtGlobal>

#include <functional>

// The most an archive may unpack to: a compressed bomb must not fill the disk.
inline constexpr qint64 kMaxUnpackedBytes = 512LL * 1024 * 1024;

// Unpacks every entry of a zip archive below folder, re-creating the entries' folders and
// replacing existing files; a file's permission bits (without set-id bits) are kept.
// The archive is looked at whole before anything is written: an entry whose path is
// absolute, holds "..", is a link, or would land outside folder (also through a link that
// already exists there) refuses the archive, and nothing of it is written. So does an
// archive whose entries add up to more than maxBytes or to more than the free space of
// folder's file system; an entry that unpacks to more than its stated size stops the
// unpacking. Entries are unpacked into a staging folder inside folder and moved into place
// only when the whole archive has been read: a refused or damaged archive changes nothing.
// Returns false with the reason in error on any failure.
// beforeReplacing, when given, runs once the whole archive has been unpacked aside, just
// before the first file goes into place (never for a refused archive).
bool UnpackZip(const QString& archive, const QString& folder, QString* error = nullptr,
               qint64 maxBytes = kMaxUnpackedBytes, const std::function<void()>& beforeReplacing = {});
