// What a rules text may be before it is parsed at all (how large, how deeply nested), what
// a rules file may be (a plain file), and patterns that must find text.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

#include "collect/SiteRules.h"

namespace {

QByteArray Shipped() {
  QFile f(QStringLiteral(QORV_SOURCE_DIR "/data/rules/house.toml"));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int LineCount(const QByteArray& text) { return static_cast<int>(text.count('\n')); }

QByteArray Repeat(const QByteArray& part, int times) {
  QByteArray out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// Nesting beyond the bound is refused with its line before the parser sees it; texts that
// only look deep (dots and brackets inside strings and comments) are not.
TEST(RulesBounds, NestingBeyondTheBoundIsRefusedWithItsLine) {
  const QByteArray shipped = Shipped();
  ASSERT_FALSE(shipped.isEmpty());
  const int after = LineCount(shipped) + 1;  // a line added at the end
  const QString nesting = QStringLiteral("键或表的嵌套超过 %1 层").arg(kRulesMaxNesting);
  struct TCase {
    const char* name;
    QByteArray text;
    int line;  // 0: not refused for its nesting
  };
  const TCase cases[] = {
      {"thirty thousand dotted keys", "k" + Repeat(".k", 29999) + "=1\n", 1},
      {"a dotted key at the end", shipped + "k" + Repeat(".k", 40) + " = 1\n", after},
      {"a table header", Repeat("\n", 4) + "[t" + Repeat(".t", 40) + "]\nx = 1\n", 5},
      {"an array of tables", "[[t" + Repeat(".t", kRulesMaxNesting - 1) + "]]\n", 1},
      {"nested arrays", "kind = \"house\"\nx = " + Repeat("[", 40) + Repeat("]", 40) + "\n", 2},
      {"nested arrays over lines", "x = [\n" + Repeat("[\n", 40) + Repeat("]\n", 40) + "]\n", kRulesMaxNesting + 1},
      {"nested inline tables", "x = " + Repeat("{ a = ", 40) + "1" + Repeat(" }", 40) + "\n", 1},
      {"a key in a table below the header", "[t" + Repeat(".t", 20) + "]\n" + "k" + Repeat(".k", 20) + " = 1\n", 2},
      // Not too deep: refused for what the parser or the checker says, if at all.
      {"the shipped file", shipped, 0},
      {"dots inside a quoted key", shipped + "\"" + Repeat("k.", 40) + "k\" = 1\n", 0},
      {"just within the bound", "k" + Repeat(".k", kRulesMaxNesting - 1) + " = 1\n", 0},
      {"dots and brackets in strings and comments",
       shipped + "# " + Repeat("[{.", 100) + "\nx = '" + Repeat(".[{", 100) + "'\ny = \"" + Repeat(".\\\"[", 100) +
           "\"\nz = '''\n" + Repeat("[[a.b.c\n", 100) + "'''\nw = \"\"\"" + Repeat("{.\n", 100) + "\"\"\"\n",
       0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TRulesLoad load = ParseSiteRules(c.text, QStringLiteral("deep.toml"));
    if (c.line == 0) {
      if (load.error) {
        EXPECT_NE(load.error->what, nesting) << load.error->Text().toStdString();
      }
      continue;
    }
    ASSERT_FALSE(load.rules);
    ASSERT_TRUE(load.error);
    EXPECT_EQ(load.error->Text(), QStringLiteral("deep.toml:%1: ").arg(c.line) + nesting);
  }
  // What loads is the shipped file itself.
  EXPECT_TRUE(ParseSiteRules(shipped, QStringLiteral("house.toml")).rules);
}

// A text larger than a rules file may be is refused unparsed; a file of that size unread.
TEST(RulesBounds, ATextLargerThanTheBoundIsRefused) {
  QByteArray big = Shipped();
  ASSERT_FALSE(big.isEmpty());
  const QByteArray comment = "# " + QByteArray(98, 'x') + "\n";
  while (big.size() <= kRulesFileMaxBytes) big += comment;
  const TRulesLoad parsed = ParseSiteRules(big, QStringLiteral("big.toml"));
  ASSERT_TRUE(parsed.error);
  EXPECT_TRUE(parsed.error->what.contains(QStringLiteral("大于 256 KB"))) << parsed.error->Text().toStdString();

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile f(dir.filePath("big.toml"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_EQ(f.write(big), big.size());
  f.close();
  const TRulesLoad loaded = LoadSiteRulesFile(f.fileName());
  ASSERT_TRUE(loaded.error);
  EXPECT_EQ(loaded.error->line, 0);
  EXPECT_EQ(loaded.error->what, QStringLiteral("无法读取：大于 256 KB"));
}

// Only a plain file is read as rules: a folder, a device, a named pipe nobody writes to are
// refused at once (the pipe's opening would otherwise wait for a writer for ever).
TEST(RulesBounds, WhatIsNoPlainFileIsRefusedUnread) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QStringList paths{dir.path()};
#ifdef Q_OS_WIN
  paths << QStringLiteral("NUL");
#else
  const QString pipe = dir.filePath("pipe.toml");
  ASSERT_EQ(QProcess::execute("mkfifo", {pipe}), 0);
  paths << pipe << QStringLiteral("/dev/null");
#endif
  for (const QString& path : paths) {
    SCOPED_TRACE(path.toStdString());
    auto load = std::async(std::launch::async, [path] { return LoadSiteRulesFile(path); });
    if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
#ifndef Q_OS_WIN
      // The load waits in the pipe's opening: a writer that comes and goes lets it end.
      const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
#endif
      ADD_FAILURE() << "the load waited";
    }
    const TRulesLoad r = load.get();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->line, 0);
    EXPECT_EQ(r.error->what, QStringLiteral("无法读取：不是普通文件"));
  }
}

// A pattern whose every match is taken as a link or a block must hold text: one that can
// match nothing would make an empty link or block at every position of a page.
TEST(RulesBounds, ALinkOrBlockPatternThatCanMatchNothingIsRefused) {
  const QByteArray shipped = Shipped();
  ASSERT_FALSE(shipped.isEmpty());
  struct TCase {
    const char* name;
    QByteArray from, to;
    const char* key;  // empty: accepted
  };
  const TCase cases[] = {
      {"optional listing link", "listing_link = '<a[^>]*(", "listing_link = '(a)?' #", "walk.listing_link"},
      {"starred city link", "link = '<a[^>]*>(?:.|[\\r\\n])*?</a>'", "link = 'x*'", "cities.link"},
      {"a city block that only looks ahead", "block = '<dt>", "block = '(?=<dt>)' #", "cities.block"},
      {"an alternative of nothing", "block = '<dl[^>]*>", "block = '<dl>|' #", "detail.facts.block"},
      {"a word boundary", "block = '<dl[^>]*>", "block = '\\b' #", "detail.facts.block"},
      // A pattern step may find nothing: its field is then empty.
      {"a pattern step", "{ op = \"floor\" }", "{ op = \"pattern\", pattern = '(x)?' }", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray text = shipped;
    const qsizetype at = text.indexOf(c.from);
    ASSERT_GE(at, 0);
    text.replace(at, c.from.size(), c.to);
    const TRulesLoad load = ParseSiteRules(text, QStringLiteral("house.toml"));
    if (!*c.key) {
      EXPECT_TRUE(load.rules) << load.error->Text().toStdString();
      continue;
    }
    ASSERT_TRUE(load.error);
    EXPECT_EQ(load.error->line, LineCount(text.left(at)) + 1);
    EXPECT_EQ(load.error->key, QString::fromLatin1(c.key));
    EXPECT_EQ(load.error->what, QStringLiteral("正则表达式能匹配空文字：此处每个匹配都必须含有文字"));
  }
}

}  // namespace
