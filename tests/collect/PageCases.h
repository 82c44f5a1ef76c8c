#pragma once

#include <QString>

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "collect/PageFetch.h"

// What the tests of the two sites' page readers share: every table of cases has one
// shape and runs through one loop; a site's own rows stay in its own table.

inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Names a case after its name field, for gtest's output.
struct CaseName {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& info) const {
    return info.param.name;
  }
  template <class... T>
  std::string operator()(const ::testing::TestParamInfo<std::tuple<T...>>& info) const {
    return std::get<sizeof...(T) - 1>(info.param).name;
  }
};

// ---- a text rule of a reader: raw text in, the text kept out

using TTextRule = QString (*)(const QString&);

struct TTextCase {
  const char* name;
  const char* raw;
  const char* expected;
};

class TextRuleTest : public ::testing::TestWithParam<std::tuple<TTextRule, TTextCase>> {};

// A table of one rule: INSTANTIATE_TEST_SUITE_P(Name, TextRuleTest, RuleCases(rule, {rows}), CaseName()).
inline auto RuleCases(TTextRule rule, std::vector<TTextCase> cases) {
  return ::testing::Combine(::testing::Values(rule), ::testing::ValuesIn(std::move(cases)));
}

// ---- a whole detail page: made of parts, read into the record's fields

// A page of Parts parts (nullptr: the part is left out) and the Fields fields of the record
// read from it, in the order the site's reader names them, and whether the record goes to
// the window.
template <std::size_t Parts, std::size_t Fields>
struct TPageCase {
  const char* name;
  std::array<const char*, Parts> parts;
  std::array<const char*, Fields> fields;
  bool deliverable;
};

// One site's reader as its tables drive it.
template <class Record, std::size_t Parts, std::size_t Fields>
struct TPageReader {
  const char* url;  // where the page came from
  std::function<QString(const std::array<const char*, Parts>& parts)> page;
  Record (*read)(TRegExp& re, const QString& url, const QString& page);
  std::array<QString Record::*, Fields> fields;
  bool (*deliverable)(const Record& info);
  // What every page of the table gives besides its own fields.
  std::function<void(const Record& info)> alsoExpect;
};

// The one loop: reads the case's page and compares the record's fields and whether it
// goes to the window.
template <class Record, std::size_t Parts, std::size_t Fields>
void ExpectPageReads(const TPageReader<Record, Parts, Fields>& reader, const TPageCase<Parts, Fields>& c) {
  TRegExp re;
  const Record info = reader.read(re, U(reader.url), reader.page(c.parts));
  EXPECT_EQ(info.ID, 0);
  for (std::size_t i = 0; i < Fields; ++i) EXPECT_EQ(info.*(reader.fields[i]), U(c.fields[i])) << "field " << i;
  EXPECT_EQ(reader.deliverable(info), c.deliverable);
  if (reader.alsoExpect) reader.alsoExpect(info);
}
