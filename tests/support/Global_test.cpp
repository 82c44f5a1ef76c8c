/*
 * Checks shared helpers: joining and splitting texts, ending a path in a separator, finding the
 * running program's folder and name, and showing message boxes through a replaceable handler. The
 * text helpers run over tables, where a case struct feeds a parameterized test and PrintTo makes
 * its failures readable. The message box handler is state shared by the whole process, so each of
 * those tests first sets up the handler situation it needs. The tests of the program's folder and
 * name depend on where the test binary is built and what it is called.
 */
#include "support/Global.h"
#include "common/RecordingBox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(JoinWithSep, ThreeItemsOntoAnEmptyListHaveSeparatorsOnlyBetween) {
  QString list;
  JoinWithSep(list, "a", ",");
  JoinWithSep(list, "b", ",");
  QString& returned = JoinWithSep(list, "c", ",");
  EXPECT_EQ(list, "a,b,c");
  EXPECT_EQ(&returned, &list);  // the same list text, also returned
}

struct JoinCase {
  const char* list;
  const char* item;
  const char* sep;
  const char* expected;
};

// GoogleTest finds this overload by the argument's type; without it a failing case would be shown
// as the raw bytes of its pointers.
void PrintTo(const JoinCase& c, std::ostream* os) { *os << '"' << c.list << "\" + \"" << c.item << '"'; }

class JoinWithSepCases : public ::testing::TestWithParam<JoinCase> {};

// Checks the returned text and the list itself, since the helper changes its argument in place.
TEST_P(JoinWithSepCases, AppendsWithSeparatorUnlessListIsEmpty) {
  const JoinCase& c = GetParam();
  QString list = QString::fromUtf8(c.list);
  EXPECT_EQ(JoinWithSep(list, QString::fromUtf8(c.item), QString::fromUtf8(c.sep)), QString::fromUtf8(c.expected));
  EXPECT_EQ(list, QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Table, JoinWithSepCases,
                         ::testing::Values(JoinCase{"", "x", ",", "x"}, JoinCase{"", "", ",", ""},  // stays empty ...
                                           JoinCase{"a", "", ",", "a,"},  // ... but an empty item on a list counts
                                           JoinCase{"a,b", "c", ",", "a,b,c"}, JoinCase{"a", "b", "\t", "a\tb"},
                                           JoinCase{"甲", "乙", "、", "甲、乙"},
                                           JoinCase{" ", "b", ",", " ,b"}));  // a space place holder counts

// Whether a separator is due depends on the list's text alone, not on how many items were added.
// After the empty item the list is still empty, so the result is "second" and not ",second".
TEST(JoinWithSep, EmptyFirstItemLetsTheSecondStartTheList) {
  QString list;
  JoinWithSep(list, "", ",");
  JoinWithSep(list, "second", ",");
  EXPECT_EQ(list, "second");
}

struct SplitCase {
  const char* text;
  char16_t ch;
  const char* def;
  const char* after;
  const char* before;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << '"' << c.text << "\" at U+" << int(c.ch); }

class TextAtLastCases : public ::testing::TestWithParam<SplitCase> {};

// Runs both halves on the same text. Where the character is missing they differ: the part after
// falls back to the default, the part before to the whole text.
TEST_P(TextAtLastCases, SplitAtTheLastOccurrence) {
  const SplitCase& c = GetParam();
  const QString text = QString::fromUtf8(c.text);
  EXPECT_EQ(TextAfterLast(text, QChar(c.ch), QString::fromUtf8(c.def)), QString::fromUtf8(c.after));
  EXPECT_EQ(TextBeforeLast(text, QChar(c.ch)), QString::fromUtf8(c.before));
}

// The default stands for a missing character, not for an empty part: "trailing." has its dot, so
// the part after is empty although the default is "d". In "qorv.tar.gz" the second dot splits,
// which leaves "qorv.tar" before it.
INSTANTIATE_TEST_SUITE_P(
    Table, TextAtLastCases,
    ::testing::Values(SplitCase{"qorv.tar.gz", u'.', "", "gz", "qorv.tar"},
                      SplitCase{"update.exe", u'.', "", "exe", "update"},
                      SplitCase{"qorv", u'.', "none", "none", "qorv"},  // missing: default / whole text
                      SplitCase{"qorv", u'.', "", "", "qorv"}, SplitCase{"", u'.', "d", "d", ""},
                      SplitCase{"dir\\sub\\file.txt", u'\\', "", "file.txt", "dir\\sub"},
                      SplitCase{"trailing.", u'.', "d", "", "trailing"}, SplitCase{".hidden", u'.', "d", "hidden", ""},
                      SplitCase{"广东-深圳-南山", u'-', "", "南山", "广东-深圳"}));

TEST(TextAfterLast, DefaultArgumentIsEmpty) { EXPECT_EQ(TextAfterLast("abc", u'/'), QString()); }

struct SlashCase {
  const char* path;
  const char* expected;
};

void PrintTo(const SlashCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class WithTrailingBackslashCases : public ::testing::TestWithParam<SlashCase> {};

TEST_P(WithTrailingBackslashCases, AppendsTheSeparatorOnce) {
  EXPECT_EQ(WithTrailingBackslash(QString::fromUtf8(GetParam().path)), QString::fromUtf8(GetParam().expected));
}

// Despite the helper's name, the separator expected here is a forward slash. Empty or blank text
// comes back unchanged, so it does not turn into the root folder. Other text keeps its spaces: " a
// " becomes " a /".
INSTANTIATE_TEST_SUITE_P(Table, WithTrailingBackslashCases,
                         ::testing::Values(SlashCase{"", ""}, SlashCase{"   ", "   "}, SlashCase{"\t \n", "\t \n"},
                                           SlashCase{"/tmp", "/tmp/"}, SlashCase{"/tmp/", "/tmp/"},
                                           SlashCase{"data", "data/"}, SlashCase{"/", "/"}, SlashCase{" a ", " a /"},
                                           SlashCase{"数据", "数据/"}));

TEST(AppDir, IsTheTestExecutablesFolderEndingInTheSeparator) {
  const QString dir = AppDir();
  ASSERT_TRUE(dir.endsWith(u'/'));
  // The kernel's link to the running binary gives the folder independently of the working
  // directory and of the name the test was started by.
  const QString exe = QFile::symLinkTarget("/proc/self/exe");
  EXPECT_EQ(dir, QFileInfo(exe).absolutePath() + "/");
  // Tests run from build/tests, beside the program folder.
  EXPECT_EQ(QDir(dir).canonicalPath(), QDir(QStringLiteral(QORV_BIN_DIR "/../tests")).canonicalPath());
  // Joins without a slash in between, which works because AppDir already ends in one.
  EXPECT_TRUE(QFileInfo::exists(dir + ExeFileName()));
}

// Tied to the name of the test binary: renaming that build target means changing this text too.
TEST(ExeFileName, IsTheBareFileName) { EXPECT_EQ(ExeFileName(), "test_support"); }

TEST(ShowMessageBox, KindsOneToFourReachTheHandlerOthersShowNothing) {
  // The handler's answer IDOK differs from 0, so a 0 below shows that the call returned without
  // asking it.
  RecordingBox boxes(IDOK);
  EXPECT_EQ(ShowMessageBox("t0", "c", static_cast<TBoxKind>(0)), 0);
  EXPECT_EQ(ShowMessageBox("t5", "c", static_cast<TBoxKind>(5)), 0);
  EXPECT_EQ(ShowMessageBox("t255", "c", static_cast<TBoxKind>(255)), 0);
  EXPECT_TRUE(boxes.Boxes().empty());

  for (std::uint8_t kind = 1; kind <= 4; ++kind)
    EXPECT_EQ(ShowMessageBox(QString("text%1").arg(kind), "提示", static_cast<TBoxKind>(kind)), IDOK);
  // The boxes are expected in the order shown, so kind 1 is at index 0, and the handler gets the
  // kind's number unchanged.
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 4u);
  for (std::uint8_t kind = 1; kind <= 4; ++kind) {
    EXPECT_EQ(shown[kind - 1].text, QString("text%1").arg(kind));
    EXPECT_EQ(shown[kind - 1].caption, "提示");
    EXPECT_EQ(shown[kind - 1].kind, kind);
  }
}

// With nobody to answer, a question such as the deletion one here counts as refused, while a plain
// notice gives 0. An unknown kind gives 0 as well, not IDCANCEL.
TEST(ShowMessageBox, WithoutHandlerQuestionsAreAnsweredCancel) {
  NoBoxHandler none;
  EXPECT_EQ(ShowMessageBox("删除这条记录吗？", "提示", kBoxQuestion), IDCANCEL);
  EXPECT_EQ(ShowMessageBox("done", "提示", kBoxInformation), 0);
  EXPECT_EQ(ShowMessageBox("odd", "提示", static_cast<TBoxKind>(7)), 0);
}

TEST(SetMessageBoxHandler, ReturnsThePreviousHandler) {
  // Has to come first: the EXPECT_FALSE below holds only if no handler is set when the test
  // installs its own.
  NoBoxHandler none;
  int calls = 0;
  EXPECT_FALSE(SetMessageBoxHandler([&](const QString&, const QString&, std::uint8_t) { return ++calls; }));
  // Passing nullptr hands back the counting handler and leaves none installed. That handler refers
  // to the local counter, so it must not stay installed after the test. Called directly it returns
  // 1, and the later box must not raise the count.
  TMessageBoxHandler previous = SetMessageBoxHandler(nullptr);
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous("", "", kBoxInformation), 1);
  EXPECT_EQ(ShowMessageBox("x", "y", kBoxQuestion), IDCANCEL);  // default again
  EXPECT_EQ(calls, 1);
}

// Four workers ask 200 times each while this thread keeps replacing the handler with an equal one.
// All 800 answers must be IDOK; a caller that met a moment without a handler would get IDCANCEL
// and lower the count.
TEST(ShowMessageBox, WorkerThreadsMayCallWhileTheHandlerChanges) {
  const auto ok = [](const QString&, const QString&, std::uint8_t) { return IDOK; };
  TMessageBoxHandler outer = SetMessageBoxHandler(ok);
  std::atomic<int> okAnswers{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (ShowMessageBox("w", "c", kBoxQuestion) == IDOK) ++okAnswers;
    });
  for (int i = 0; i < 200; ++i) SetMessageBoxHandler(ok);  // swapped under the callers
  // The workers must end before the outer handler goes back, or their last questions could reach
  // that one and get another answer.
  for (auto& w : workers) w.join();
  SetMessageBoxHandler(std::move(outer));
  EXPECT_EQ(okAnswers.load(), 800);
}

}  // namespace
