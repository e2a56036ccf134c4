/*
 * Maps each ResultCode to the box vendor's message text through one constant table. FindText scans
 * the table in order and gives nullptr for a code that has no record, such as 41. LookupMessage
 * copies the text into a C buffer the caller supplies and adds a line break. MessageText returns
 * the bare text as a std::string. Codes 40 and 42 come after the 0x10000 block in the table, but
 * lookup does not depend on that order.
 */
#include "link/result_codes.h"

#include <cstring>

namespace upg {
namespace {

struct MessageRecord {
  ResultCode code;
  const char* text;
};

// The order matters only to the scan; the codes are unique. The texts are the
// box vendor's, kept letter for letter (typos and the double blank included)
// because technicians search logs for them.
constexpr MessageRecord kMessages[] = {
    {0, "Success!"},
    {1, "Generic error!"},
    {2, "Can not connect serial port!"},
    {3, "Send data error!"},
    {4, "Return command not equal to send command!"},
    {5, "Send command error!"},
    {6, "User canceled the operate"},
    {7, "Target not connect or target is error status!"},
    {8, "Time out when read data!"},
    {9, "CRC check error!"},
    {10, "Target return error when oprate!"},
    {11, "Target return is not recognize!"},
    {12, "Overrun retry times"},
    {13, "Burn error!"},
    {14, "Error dump len"},
    {15, "Load sdram ini file error!"},
    {16, "Can not open serial port!"},
    {17, "User canceled the operate"},
    {18, "Open file error!"},
    {19, "Malloc memory error!"},
    {20, "Read file error!"},
    {21, "Dump error!"},
    {22, "Command comtest error!"},
    {23, "Read data error!"},
    {24, "Send packet head error!"},
    {25, "Send Packet data error!"},
    {26, "Send packet data CRC error!"},
    {27, "No Packet receive!"},
    {28, "Receive packet head error!"},
    {29, "Check packet head CRC error!"},
    {30, "Receive packet data error!"},
    {31, "Check packet data CRC error!"},
    {32, "Packet not recognize!"},
    {33, "Command not recognize!"},
    {34, "STB compress transfer data error!"},
    {35, "STB not receive all data!"},
    {36, "File not open!"},
    {37, "Read file data error!"},
    {38, "Write file data error!"},
    {39, "Malloc memory error"},
    {0x10000, "STB check command line parameter error!"},
    {0x10001, "STB set address  overflow!"},
    {0x10002, "STB address not init!"},
    {0x10003, "STB chunk not found!"},
    {0x10004, "STB nothing can burn!"},
    {0x10005, "STB not enough buffer!"},
    {0x10006, "STB not dump all data!"},
    {40, "Send Packet Error!Please Check serial port device"},
    {42, "Command Executed"},
};
// Pins the record count at 49, so adding or removing a record without updating this line breaks
// the build.
static_assert(sizeof kMessages / sizeof kMessages[0] == 49);

const char* FindText(ResultCode code) {
  for (const MessageRecord& record : kMessages) {
    if (record.code == code) return record.text;
  }
  return nullptr;
}

}  // namespace

bool LookupMessage(ResultCode code, char* dest) {
  const char* text = FindText(code);
  if (text == nullptr) return false;
  // Example: code 2 writes "Can not connect serial port!" followed by CR LF; code 41 returns false
  // and leaves dest untouched.
  const size_t len = std::strlen(text);  // every text is far below 256 bytes
  std::memcpy(dest, text, len);
  // Three bytes are copied: CR, LF and the string terminator, so dest receives len + 3 bytes.
  std::memcpy(dest + len, "\r\n", 3);
  return true;
}

std::optional<std::string> MessageText(ResultCode code) {
  const char* text = FindText(code);
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace upg
