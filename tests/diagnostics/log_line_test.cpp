// Tests of line formats, level names, group names and time texts.
#include "sdk/diagnostics/log_line.h"

#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "sdk/platform/platform.h"

namespace Korvo {
namespace {

// The fixed time 2024-05-01 13:04:09.007 makes every #D expansion predictable, and its one-digit
// fields show the zero padding; the groups default to the debug bit alone.
LogRecord MakeRecord(const char* message, LogLevel level = Warn, LogGroups groups = kLogGroupDebug) {
    LogRecord record{};
    record.time = LogTime{2024, 5, 1, 13, 4, 9, 7};
    record.level = level;
    record.groups = groups;
    record.message = message;
    return record;
}

// Expands format both ways (unparsed and parsed) and checks they agree.
std::string Line(const char* format, const LogRecord& record, size_t size = kLogBufferSize) {
    // The buffer is filled with 0xAA first, so the check below fails unless FormatLine itself
    // wrote the terminating NUL just after the returned length.
    std::string direct(size, '\xAA');
    const size_t length = FormatLine(direct.data(), size, format, record, "host.exe");
    EXPECT_EQ(direct[length], '\0');
    direct.resize(length);
    std::string parsed(size, '\xAA');
    const LineFormat lineFormat(format != nullptr ? format : "");
    const size_t parsedLength = lineFormat.Write(parsed.data(), size, record, "host.exe");
    parsed.resize(parsedLength);
    EXPECT_EQ(direct, parsed) << "format " << format;
    return direct;
}

// The test thread's id as eight upper-case hex digits, zero-padded, which is what #T expands to;
// both ways run on this same thread, so they print the same id.
std::string ThreadIdText() {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(Platform::CurrentThreadId()));
    return text;
}

TEST(FormatLineTest, TimeCode) { EXPECT_EQ(Line("#D", MakeRecord("m")), "2024-05-01T13:04:09.007\n"); }
TEST(FormatLineTest, ModuleCode) { EXPECT_EQ(Line("#E", MakeRecord("m")), "host.exe\n"); }
// 0x41 sets bits 0 and 6, which are named DBG and NET, joined by a semicolon from the lowest bit
// upward.
TEST(FormatLineTest, GroupsCode) { EXPECT_EQ(Line("#G", MakeRecord("m", Warn, 0x41)), "DBG;NET\n"); }
TEST(FormatLineTest, LevelCode) { EXPECT_EQ(Line("[#L]", MakeRecord("m", Error)), "[ ERROR]\n"); }
TEST(FormatLineTest, MessageCode) { EXPECT_EQ(Line("<#M>", MakeRecord("text")), "<text>\n"); }
TEST(FormatLineTest, ThreadCodeIsEightUpperCaseHexDigits) {
    EXPECT_EQ(Line("#T", MakeRecord("m")), ThreadIdText() + "\n");
}
TEST(FormatLineTest, ElapsedCode) {
    // The elapsed time is read when each line is written, so the two ways
    // may straddle a millisecond: each is checked for its shape alone.
    const LogRecord record = MakeRecord("m");
    std::string direct(kLogBufferSize, '\xAA');
    direct.resize(FormatLine(direct.data(), direct.size(), "#H", record, "host.exe"));
    std::string parsed(kLogBufferSize, '\xAA');
    parsed.resize(LineFormat("#H").Write(parsed.data(), parsed.size(), record, "host.exe"));
    // Six digits, a dot, then three: whole seconds padded to six places and milliseconds to three.
    const std::regex shape("[0-9]{6}\\.[0-9]{3}\n");
    EXPECT_TRUE(std::regex_match(direct, shape)) << direct;
    EXPECT_TRUE(std::regex_match(parsed, shape)) << parsed;
}

TEST(FormatLineTest, ConsoleFormat) {
    EXPECT_EQ(Line("#E(#T): #L| #M", MakeRecord("disk full", Error)),
              "host.exe(" + ThreadIdText() + "):  ERROR| disk full\n");
}

TEST(FormatLineTest, DefaultTargetFormat) {
    EXPECT_EQ(Line("#D| #L| #G| #M", MakeRecord("hello", Always, 0x3)),
              "2024-05-01T13:04:09.007| ALWAYS| DBG;GEN| hello\n");
}

// A '#' before any character other than a code letter gives that character, so "####" is two
// escaped hashes and "#d" is a plain d because codes are upper case.
TEST(FormatLineTest, HashBeforeOtherCharactersGivesThatCharacter) {
    EXPECT_EQ(Line("a##b", MakeRecord("m")), "a#b\n");
    EXPECT_EQ(Line("#x#y#M", MakeRecord("m")), "xym\n");
    EXPECT_EQ(Line("####", MakeRecord("m")), "##\n");
    EXPECT_EQ(Line("#d", MakeRecord("m")), "d\n");
}

TEST(FormatLineTest, HashAtTheEndEndsTheFormat) {
    EXPECT_EQ(Line("abc#", MakeRecord("m")), "abc\n");
    EXPECT_EQ(Line("#", MakeRecord("m")), "\n");
}

// A line feed is added only when the text does not already end in one: "two\n\n" is left as it is,
// and an empty or null format still gives a lone line feed.
TEST(FormatLineTest, LineEndsInExactlyOneLineFeed) {
    EXPECT_EQ(Line("#M", MakeRecord("one\n")), "one\n");
    EXPECT_EQ(Line("#M", MakeRecord("two\n\n")), "two\n\n");
    EXPECT_EQ(Line("#M", MakeRecord("")), "\n");
    EXPECT_EQ(Line("", MakeRecord("m")), "\n");
    EXPECT_EQ(Line(nullptr, MakeRecord("m")), "\n");
    EXPECT_EQ(Line("#M", MakeRecord("inner\nline")), "inner\nline\n");
}

// The text keeps at most size minus two characters, so that a line feed and a NUL still fit: size
// 6 leaves "abcd", and size 8 leaves "ab2024". In the fourth case the kept "abc\n" already ends in
// a line feed, so none is added. With the default buffer, the 5000-character message keeps 4094
// characters.
TEST(FormatLineTest, LongLineIsCutSoThatLineFeedAndNulFit) {
    EXPECT_EQ(Line("abcdefgh", MakeRecord("m"), 6), "abcd\n");
    EXPECT_EQ(Line("#M", MakeRecord("abcdefgh"), 6), "abcd\n");
    EXPECT_EQ(Line("ab#D", MakeRecord("m"), 8), "ab2024\n");
    EXPECT_EQ(Line("#M", MakeRecord("abc\nefg"), 6), "abc\n");
    EXPECT_EQ(Line("#M", MakeRecord("ab"), 2), "\n");
    const std::string longMessage(5000, 'x');
    EXPECT_EQ(Line("#M", MakeRecord(longMessage.c_str())), std::string(4094, 'x') + "\n");
}

// Size 0 writes nothing, not even a NUL; size 1 has room only for the NUL and returns 0.
TEST(FormatLineTest, TinyBuffers) {
    char buffer[2] = {'x', 'x'};
    EXPECT_EQ(FormatLine(buffer, 0, "#M", MakeRecord("m"), ""), 0u);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(FormatLine(buffer, 1, "#M", MakeRecord("m"), ""), 0u);
    EXPECT_EQ(buffer[0], '\0');
}

TEST(FormatLineTest, NullMessageAndModulePrintNothing) {
    char buffer[32];
    FormatLine(buffer, sizeof buffer, "[#E|#M]", MakeRecord(nullptr), nullptr);
    EXPECT_STREQ(buffer, "[|]\n");
}

// Level names are right-aligned to six characters, so the columns of a log line line up.
TEST(LogLevelNameTest, SixCharactersWide) {
    EXPECT_STREQ(LogLevelName(Okay), "  OKAY");
    EXPECT_STREQ(LogLevelName(Warn), "  WARN");
    EXPECT_STREQ(LogLevelName(Error), " ERROR");
    EXPECT_STREQ(LogLevelName(Always), "ALWAYS");
}

TEST(LogLevelNameTest, LevelOutsideTheTableHasItsOwnName) {
    EXPECT_STREQ(LogLevelName(static_cast<LogLevel>(4)), "  ????");
    EXPECT_STREQ(LogLevelName(static_cast<LogLevel>(-1)), "  ????");
    EXPECT_STREQ(LogLevelName(static_cast<LogLevel>(INT32_MIN)), "  ????");
    EXPECT_EQ(Line("#L", MakeRecord("m", static_cast<LogLevel>(1000))), "  ????\n");
}

TEST(FormatGroupsTest, NamesFromBitZeroUpward) {
    char buffer[64];
    EXPECT_EQ(FormatGroups(buffer, sizeof buffer, 0), 0u);
    EXPECT_STREQ(buffer, "");
    FormatGroups(buffer, sizeof buffer, 0xFF);
    EXPECT_STREQ(buffer, "DBG;GEN;XTR;PRF;MEM;DSK;NET;TST");
    FormatGroups(buffer, sizeof buffer, LogGroups{1} << 63 | 0x4);
    EXPECT_STREQ(buffer, "XTR;???");
}

// The result is cut to what fits beside the NUL, even in the middle of a name ("DBG;G" in 6
// bytes), and the returned length counts only the characters written. All 64 bits are longer than
// the buffer, so that text stops at 255.
TEST(FormatGroupsTest, CutToTheBuffer) {
    char buffer[6];
    EXPECT_EQ(FormatGroups(buffer, sizeof buffer, 0x3), 5u);
    EXPECT_STREQ(buffer, "DBG;G");
    EXPECT_EQ(FormatGroups(buffer, 1, 0x3), 0u);
    EXPECT_STREQ(buffer, "");
    char all[256];
    EXPECT_EQ(FormatGroups(all, sizeof all, ~LogGroups{0}), 255u);
}

// The year 987 is padded to four digits. The file-time form has no colons and no milliseconds, and
// a 5-byte buffer keeps the first four characters.
TEST(LogTimeTest, TimeTexts) {
    const LogTime time{987, 12, 31, 23, 59, 58, 999};
    char buffer[64];
    EXPECT_EQ(FormatLogTime(buffer, sizeof buffer, time), 23u);
    EXPECT_STREQ(buffer, "0987-12-31T23:59:58.999");
    EXPECT_EQ(FormatLogFileTime(buffer, sizeof buffer, time), 19u);
    EXPECT_STREQ(buffer, "0987-12-31T23-59-58");
    EXPECT_EQ(FormatLogTime(buffer, 5, time), 4u);
    EXPECT_STREQ(buffer, "0987");
}

// The real clock varies from run to run, so only the ranges of the fields are checked.
TEST(LogTimeTest, ReadsTheLocalTime) {
    const LogTime time = ReadLogTime();
    EXPECT_GE(time.year, 2000);
    EXPECT_GE(time.month, 1);
    EXPECT_LE(time.month, 12);
    EXPECT_LE(time.millisecond, 999);
}

TEST(ElapsedSecondsTest, NeverGoesBackwards) {
    const double first = ElapsedSeconds();
    const double second = ElapsedSeconds();
    EXPECT_GE(first, 0.0);
    EXPECT_GE(second, first);
}

}  // namespace
}  // namespace Korvo
