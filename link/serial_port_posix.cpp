// Placeholder until the termios port lands: refuses every open.
#include "link/serial_port.h"

namespace upg {
namespace {
class ClosedPort : public SerialPort {
 public:
  bool open(const std::string&, const LineSettings&) override { return false; }
  bool close() override { return true; }
  bool isOpen() const override { return false; }
  size_t write(const uint8_t*, size_t, uint32_t) override { return 0; }
  size_t queuedCount() override { return 0; }
  size_t read(uint8_t*, size_t) override { return 0; }
  bool readExact(uint8_t*, size_t n, uint32_t) override { return n == 0; }
  bool waitReadable(uint32_t) override { return false; }
  bool purgeTx() override { return false; }
  bool purgeRx() override { return false; }
  const LineSettings& line() const override { return line_; }
  std::string deviceName() const override { return {}; }
 private:
  LineSettings line_;
};
}  // namespace
std::unique_ptr<SerialPort> MakePlatformSerialPort() { return std::make_unique<ClosedPort>(); }
}  // namespace upg
