#pragma once

#include <QString>

// Unpacks every entry of a zip archive below folder, re-creating the entries' folders and
// replacing existing files; a file's permission bits (without set-id bits) are kept.
// The archive is looked at whole before anything is written: an entry whose path is
// absolute, holds "..", is a link, or would land outside folder (also through a link that
// already exists there) refuses the archive, and nothing of it is written. Returns false
// with the reason in error on any failure.
bool UnpackZip(const QString& archive, const QString& folder, QString* error = nullptr);
