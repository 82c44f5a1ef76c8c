#pragma once

#include <QStringList>

#include <span>

#include "records/CarInfo.h"
#include "records/HourseInfo.h"

// The columns of the record lists, as the screens show them and the export writes them.
QStringList HouseListColumns();  // "序号", "联系人", "电话", "户型", ...
QStringList CarListColumns();    // "序号", "联系人", "电话", "车型", ...
// A row's sub-items (every column after the running number).
QStringList HouseListCells(const THourseInfo& info);
QStringList CarListCells(const TCarInfo& info);
// The database columns of those sub-items, in the same order: an export straight from
// the table reads them by name.
std::span<const char* const> HouseListFields();
std::span<const char* const> CarListFields();
