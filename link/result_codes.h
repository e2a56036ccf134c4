#pragma once
// Every outcome of the Upgrade Library is a ResultCode: 0 success, 1..42 the
// tool's own failures, 0x10000..0x10006 failures the box reports itself.
#include <cstdint>
#include <optional>
#include <string>

namespace upg {

using ResultCode = int32_t;

namespace rc {
constexpr ResultCode kSuccess = 0;
constexpr ResultCode kGenericError = 1;
constexpr ResultCode kCannotConnect = 2;          // "Can not connect serial port!"
constexpr ResultCode kSendDataError = 3;
constexpr ResultCode kEchoMismatch = 4;
constexpr ResultCode kSendCommandError = 5;
constexpr ResultCode kUserCancelled = 6;
constexpr ResultCode kTargetNotConnected = 7;
constexpr ResultCode kTimeout = 8;                 // "Time out when read data!"
constexpr ResultCode kCrcError = 9;
constexpr ResultCode kTargetError = 10;            // "Target return error when oprate!"
constexpr ResultCode kNotRecognized = 11;
constexpr ResultCode kOverrunRetries = 12;
constexpr ResultCode kBurnError = 13;
constexpr ResultCode kDumpLenError = 14;           // "Error dump len"
constexpr ResultCode kReadDataError = 23;
constexpr ResultCode kSendHeadError = 24;
constexpr ResultCode kSendPacketDataError = 25;
constexpr ResultCode kSendPacketCrcError = 26;
constexpr ResultCode kNoPacket = 27;
constexpr ResultCode kReceiveHeadError = 28;
constexpr ResultCode kHeadCrcError = 29;
constexpr ResultCode kReceiveDataError = 30;
constexpr ResultCode kDataCrcError = 31;
constexpr ResultCode kPacketNotRecognized = 32;
constexpr ResultCode kFileNotOpen = 36;
constexpr ResultCode kReadFileError = 37;
constexpr ResultCode kWriteFileError = 38;
constexpr ResultCode kMallocError = 39;
constexpr ResultCode kSendPacketError = 40;
constexpr ResultCode kEncoderNotStarted = 41;      // has no text on purpose
constexpr ResultCode kCommandExecuted = 42;
constexpr ResultCode kStbParamError = 0x10000;
constexpr ResultCode kStbAddressOverflow = 0x10001;
constexpr ResultCode kStbAddressNotInit = 0x10002;
constexpr ResultCode kStbChunkNotFound = 0x10003;
constexpr ResultCode kStbNothingToBurn = 0x10004;
constexpr ResultCode kStbNotEnoughBuffer = 0x10005;
constexpr ResultCode kStbNotDumpAll = 0x10006;
}  // namespace rc

// Room a LookupMessage destination needs: 256 bytes of text plus CR LF.
constexpr int kMessageBufferSize = 258;

// Copies the code's text followed by "\r\n" into dest (kMessageBufferSize
// bytes) and returns true; returns false and leaves dest alone when the code
// has no record.
bool LookupMessage(ResultCode code, char* dest);

// The code's text without the line break, or nothing for a code without record.
std::optional<std::string> MessageText(ResultCode code);

}  // namespace upg
