/*
 * Tests the result-code message table and the library front end. Each code's text must come back
 * unchanged, both as a buffer copy and as a bare optional text. Only recorded codes may answer,
 * and an unknown code must leave the caller's buffer untouched. The version, protocol and
 * log-callback settings must take effect, with Capture keeping the last formatted log line and
 * level in two globals.
 */
#include "link/result_codes.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "link/library.h"

namespace upg {
namespace {

TEST(ResultCodes, LookupKeepsTheTextsLetterForLetter) {
  const struct { ResultCode code; const char* text; } cases[] = {
      {0, "Success!"},
      {6, "User canceled the operate"},
      {17, "User canceled the operate"},
      {10, "Target return error when oprate!"},
      {19, "Malloc memory error!"},
      {39, "Malloc memory error"},
      {25, "Send Packet data error!"},
      {40, "Send Packet Error!Please Check serial port device"},
      {42, "Command Executed"},
      {0x10001, "STB set address  overflow!"},
      {0x10006, "STB not dump all data!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    char buffer[kMessageBufferSize];
    ASSERT_TRUE(LookupMessage(c.code, buffer));
    // LookupMessage writes the text followed by "\r\n", so code 0 gives "Success!\r\n", while
    // MessageText returns the text without it.
    EXPECT_STREQ(buffer, (std::string(c.text) + "\r\n").c_str());
    EXPECT_EQ(MessageText(c.code), c.text);
  }
}

TEST(ResultCodes, EveryRecordAndNothingElseAnswers) {
  int records = 0;
  for (ResultCode code = -2; code <= 0x10010; ++code) {
    // Codes 100 through 0xFFEF are skipped, so the scan covers -2 to 99 and 0xFFF0 to 0x10010.
    if (code == 100) code = 0xFFF0;  // skip the empty middle
    if (MessageText(code)) ++records;
  }
  EXPECT_EQ(records, 49);
}

TEST(ResultCodes, CodeWithoutRecordLeavesBufferAlone) {
  for (ResultCode code : {41, 43, -1, 0x10007}) {
    SCOPED_TRACE(code);
    char buffer[kMessageBufferSize];
    // Filling with 'z' makes any write into the buffer show up in buffer[0].
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_FALSE(LookupMessage(code, buffer));
    EXPECT_EQ(buffer[0], 'z');
    EXPECT_FALSE(MessageText(code).has_value());
  }
}

TEST(LibraryFront, VersionAndProtocolSettings) {
  EXPECT_STREQ(GetLibraryVersion(), "3.0.0e");
  SetProtocolVersion(0x21);
  EXPECT_EQ(CurrentProtocolVersion(), 0x21u);
  EXPECT_EQ(ProtocolVersionP2(), 0x21u);
  // kProtocol3 reads back as 0x30.
  SetProtocolVersion(kProtocol3);
  EXPECT_EQ(CurrentProtocolVersion(), 0x30u);
}

std::string g_lastLog;
uint32_t g_lastLevel = 99;
void Capture(uint32_t level, const char* fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  g_lastLevel = level;
  g_lastLog = text;
}

TEST(LibraryFront, LogReachesTheCallbackFormattedAndStopsWhenRemoved) {
  SetLogCallback(&Capture);
  LibLog(2, "\r\n->Warning:download packet:%u Error! Retry.", 17u);
  EXPECT_EQ(g_lastLevel, 2u);
  EXPECT_EQ(g_lastLog, "\r\n->Warning:download packet:17 Error! Retry.");
  SetLogCallback(nullptr);
  LibLog(0, "%s", "gone");
  // With the callback removed, "gone" never reaches Capture, so g_lastLog still holds the earlier
  // line.
  EXPECT_NE(g_lastLog, "gone");
}

}  // namespace
}  // namespace upg
