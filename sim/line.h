#pragma once
// The box's end of the serial line: a pseudo-terminal master, paced at the
// line's bit rate in both directions. A pty moves 100 kB in a millisecond at
// any configured rate, so without pacing no timing the host sees would be real.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace upg::sim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

enum class Parity { None, Odd, Even, Mark, Space };

// The host closed its end of the line; the session starts over.
struct HostClosed : std::runtime_error {
  HostClosed() : std::runtime_error("host closed the line") {}
};
// SIGINT/SIGTERM arrived; unwind and exit cleanly.
struct StopRequested : std::runtime_error {
  StopRequested() : std::runtime_error("stop requested") {}
};

struct LineSettings {
  uint32_t fixedBaud = 0;  // 0: follow the host's rate
  Parity parity = Parity::Even;
  bool pacing = true;
};

class Line {
 public:
  explicit Line(LineSettings settings);
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // Opens the pty pair and returns the slave's path (what the host opens).
  std::string Open();

  // Blocks until the host holds the line again after a close (a pty master
  // reports a hang-up for as long as no one has the slave open).
  void WaitForHost();

  // Next received byte, no earlier than the line would have delivered it.
  // nullopt when the deadline passes first.
  std::optional<uint8_t> ReadByte(TimePoint deadline);
  // Reads n bytes; false when the deadline passes first (the bytes taken so
  // far are gone, as on a real line).
  bool ReadExact(uint8_t* dst, size_t n, TimePoint deadline);
  // Drops everything received so far.
  void DiscardInput();

  // Sends the bytes paced at the line rate; returns when the last one has
  // been handed to the host. Dropped without a word while the host's rate is
  // not ours (a real box would be heard as noise).
  void Write(std::span<const uint8_t> bytes);
  // Waits, still receiving.
  void Sleep(std::chrono::milliseconds ms);
  // Waits without touching the line (the host has closed it); only a stop
  // request ends the wait early.
  void SleepAlone(std::chrono::milliseconds ms);

  // Arrival time of the last byte handed out by ReadByte.
  TimePoint LastArrival() const { return lastTaken_; }

  // Host bit rate as the host set it (0 when unknown).
  uint32_t HostRate() const;
  bool RateMatches() const;
  // One character's time on the line at the current rate.
  Clock::duration CharTime() const;

  // Checked by every wait; set from the signal handler.
  static void RequestStop();

  // Called for every batch of discarded bytes (rate mismatch), for the log.
  std::function<void(const std::string&)> onNote;
  // Asked once for every received byte, when the box is about to take it
  // (not when the pty hands it over, so that a fault's log line tells when
  // the box would have seen it): true loses the byte as if the line had
  // eaten it.
  std::function<bool(uint8_t)> loseIncoming;
  // While set, told of every batch of bytes heard from the host as the pty
  // hands it over, before any of it is taken (or lost to loseIncoming).
  std::function<void(std::span<const uint8_t>)> onHeard;
  // Bytes heard and not taken yet.
  std::vector<uint8_t> Queued() const;

 private:
  void Pump(TimePoint until);  // receive (and stamp) until `until` or input
  void Stamp(const uint8_t* data, size_t n, TimePoint readAt);
  void CheckStop() const;
  // Puts the first n received bytes through loseIncoming; false when one of
  // them was lost (the queue is shorter by it).
  bool Sift(size_t n);

  struct Rx {
    uint8_t byte;
    TimePoint arrival;
    bool sifted = false;  // loseIncoming has kept it
  };

  LineSettings settings_;
  int master_ = -1;
  std::deque<Rx> rx_;
  TimePoint rxFree_{};   // when the receive line is free again
  TimePoint txFree_{};   // when our transmitter has finished its last byte
  TimePoint lastTaken_{};
};

}  // namespace upg::sim
