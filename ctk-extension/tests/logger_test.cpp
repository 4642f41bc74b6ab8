// Both log outputs of the extension and their formats.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "custom_logger.h"
#include "ctk_build_config.h"
#include "support/extension_logs.h"

using namespace ctk;
using namespace ctk_test;

namespace {

std::string fileContent() {
  // The whole file is read as raw bytes, so the regex sees the exact line endings.
  std::ifstream in(LogFilePath(), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

TEST(CustomLogger, FirstLineCreatesTheFileAndLaterLinesAreAppended) {
  ClearLogs();
  CustomLogger logger("Util");
  logger.debug("first message");
  // Each file line holds the date and time with offset +0000, the process id, the subsystem in
  // brackets, the logger's category and then the message, separated by bars; no level appears.
  const std::string line = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \+0000 \| )" + std::to_string(getpid()) +
                           R"( \|\| \[com\.quendar\.tavrin-desktop\.ctk-helper\.extension\] \| Util \| )";
  EXPECT_TRUE(std::regex_match(fileContent(), std::regex(line + "first message\n"))) << fileContent();
  // The second line is appended after the first; it does not replace it.
  logger.info("second");
  EXPECT_TRUE(std::regex_match(fileContent(), std::regex(line + "first message\n" + line + "second\n")))
      << fileContent();
}

TEST(CustomLogger, EachLevelHasItsPrefixAndTypeOnTheUnifiedLogAndNoLevelInTheFile) {
  struct Case {
    void (CustomLogger::*method)(const std::string&) noexcept;
    const char* prefix;
    OSLogType type;
  };
  // warn and error both map to the Error type, so on the unified log only the prefix tells them
  // apart.
  const Case cases[] = {
      {&CustomLogger::debug, "[DEBUG] | ", OSLogType::Debug},
      {&CustomLogger::info, "[INFO] | ", OSLogType::Info},
      {&CustomLogger::warn, "[WARNING] | ", OSLogType::Error},
      {&CustomLogger::error, "[ERROR] | ", OSLogType::Error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    ClearLogs();
    CustomLogger logger("levels");
    (logger.*c.method)("hello");
    const auto entries = UnifiedEntries("levels");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, std::string(c.prefix) + "hello");
    EXPECT_EQ(entries[0].type, c.type);
    EXPECT_EQ(entries[0].format, "%{public}s");
    EXPECT_EQ(entries[0].subsystem, "com.quendar.tavrin-desktop.ctk-helper.extension");
    // The file holds only the message, with no level prefix.
    EXPECT_EQ(LogFileMessages(), std::vector<std::string>{"hello"});
  }
}

TEST(CustomLogger, AUnifiedLogTypeThatIsNotEnabledStillReachesTheFile) {
  ClearLogs();
  // This turns off Debug entries on the unified log only; the file write does not depend on it. It
  // is turned back on before the checks, so a failed check cannot leave it off for later tests.
  unified_log::SetTypeEnabled(OSLogType::Debug, false);
  CustomLogger("quiet").debug("kept in the file");
  unified_log::SetTypeEnabled(OSLogType::Debug, true);
  EXPECT_TRUE(UnifiedEntries("quiet").empty());
  EXPECT_EQ(LogFileMessages(), std::vector<std::string>{"kept in the file"});
}

TEST(LegacyLogger, WritesEveryLevelWithTheObjectFormat) {
  ClearLogs();
  // LegacyLogger takes a subsystem and a category, and its entries use the "%@" format rather than
  // "%{public}s".
  LegacyLogger legacy("sub", "legacy");
  legacy.warn("w");
  legacy.debug("d");
  const auto entries = UnifiedEntries("legacy");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].format, "%@");
  // warn maps to the Error type here as well.
  EXPECT_EQ(entries[0].type, OSLogType::Error);
  EXPECT_EQ(entries[1].type, OSLogType::Debug);
}

TEST(CustomLogger, WithoutAContainerTheFailureGoesOnceToTheUnifiedLogOnly) {
  ClearLogs();
  // Copied before unsetenv, because the pointer getenv returns need not stay valid once the
  // environment changes.
  const std::string home = std::getenv("HOME");
  unsetenv("HOME");
  CustomLogger("nocontainer").info("lost line");
  setenv("HOME", home.c_str(), 1);
  EXPECT_FALSE(std::filesystem::exists(LogFilePath()));
  const auto entries = UnifiedEntries("nocontainer");
  // Exactly two entries: the line itself, then one Error entry about the failed write. Nothing is
  // thrown.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].message, "[INFO] | lost line");
  EXPECT_EQ(entries[1].type, OSLogType::Error);
  EXPECT_EQ(entries[1].message.rfind("Error on write log file: ", 0), 0u) << entries[1].message;
  const std::string end = "| nocontainer | Unable to open log directory";
  // The failure text ends with the logger's category and the reason.
  EXPECT_EQ(entries[1].message.substr(entries[1].message.size() - end.size()), end);
}

TEST(CustomLogger, AFileThatCannotBeOpenedIsReportedNotThrown) {
  ClearLogs();
  // A directory in place of the log file makes opening the file fail with "Is a directory".
  std::filesystem::create_directories(LogFilePath());  // a folder where the file should be
  CustomLogger("blocked").error("lost line");
  // Removed before the checks, so a failed check cannot leave the directory behind for later
  // tests.
  std::filesystem::remove(LogFilePath());
  const auto messages = UnifiedMessages("blocked");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].rfind("Error on write log file: ", 0), 0u) << messages[1];
  EXPECT_NE(messages[1].find("Is a directory"), std::string::npos) << messages[1];
}
