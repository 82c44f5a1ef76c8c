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
  static const char* const fields[] = {"UName",    "Tel",       "CarName", "price",
                                       "safedate", "checkdate", "licheng", "pailang"};
  return fields;
}

double ListColumnWidth(const QString& caption) {
  // A Chinese character takes about two units, a digit one.
  static const struct {
    const char* caption;
    double width;
  } kWidths[] = {
      {"序号", 8},      {"联系人", 12},   {"电话", 15}, {"户型", 12}, {"面积", 10}, {"小区", 22},
      {"类型", 12},     {"朝向", 8},      {"楼层", 18}, {"地址", 52}, {"车型", 34}, {"价格(万)", 10},
      {"保险到期", 12}, {"年检到期", 12}, {"里程", 12}, {"排量", 8},
  };
  for (const auto& w : kWidths)
    if (caption == QString::fromUtf8(w.caption)) return w.width;
  return 0;
}
