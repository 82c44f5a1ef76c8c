#include "export/RecordColumns.h"

QStringList HouseListColumns() {
  return {QStringLiteral("序号"), QStringLiteral("联系人"), QStringLiteral("电话"), QStringLiteral("户型"),
          QStringLiteral("面积"), QStringLiteral("小区"),   QStringLiteral("类型"), QStringLiteral("朝向"),
          QStringLiteral("楼层"), QStringLiteral("地址")};
}

QStringList CarListColumns() {
  return {QStringLiteral("序号"),     QStringLiteral("联系人"),   QStringLiteral("电话"),
          QStringLiteral("车型"),     QStringLiteral("价格(万)"), QStringLiteral("保险到期"),
          QStringLiteral("年检到期"), QStringLiteral("里程"),     QStringLiteral("排量")};
}

QStringList HouseListCells(const THourseInfo& info) {
  return {info.UName, info.Tel, info.hx, info.mj, info.xq, info.lx, info.cx, info.lc, info.dz};
}

QStringList CarListCells(const TCarInfo& info) {
  return {info.UName, info.Tel, info.CarName, info.price, info.safedate, info.checkdate, info.licheng, info.pailang};
}

std::span<const char* const> HouseListFields() {
  static const char* const fields[] = {"UName", "Tel", "hx", "mj", "xq", "lx", "cx", "lc", "dz"};
  return fields;
}

std::span<const char* const> CarListFields() {
  static const char* const fields[] = {"UName",     "Tel",     "CarName", "price",
                                       "safedate", "checkdate", "licheng", "pailang"};
  return fields;
}
