// The station's events as a view receives them. The line program is a shell
// script that speaks a line's side of the channel (station_channel.h), so
// what the station makes of each report is seen without a box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/exit_status.h"
#include "station/line_state.h"
#include "station/station.h"

namespace upg::cli {
namespace {

struct Recorder : StationObserver {
  std::vector<StationEvent> events;
  void onStationEvent(const StationEvent& e) override {
    if (e.kind != StationEventKind::Tick) events.push_back(e);
  }
  // The kinds one line reported, in order.
  std::vector<StationEventKind> kindsOf(size_t line) const {
    std::vector<StationEventKind> kinds;
    for (const StationEvent& e : events)
      if (e.line == line) kinds.push_back(e.kind);
    return kinds;
  }
};

// sh -c SCRIPT --device NAME --station-fd 3: $1 is the line's own device.
// The "good" line succeeds; every other one fails in its burn.
constexpr char kLineScript[] =
    "echo \"{\\\"event\\\":\\\"step\\\",\\\"text\\\":\\\"$1\\\",\\\"bytes\\\":4096}\" >&3\n"
    "echo '{\"event\":\"progress\",\"percent\":50}' >&3\n"
    "[ \"$1\" = good ] && exit 0\n"
    "echo '{\"event\":\"burn\",\"on\":true}' >&3\n"
    "echo 'upgrade-cli: upgrade: failed' >&2\n"
    "echo '{\"event\":\"result\",\"code\":7,\"text\":\"Burn failed\",\"mayStillBurn\":true}' >&3\n"
    "echo '{\"event\":\"burn\",\"on\":false}' >&3\n"
    "echo plan\n"
    "exit 1\n";

TEST(StationEvents, EachLineReportsItsOwnStepsAndTheFailureInItsBurn) {
  StationSettings settings;
  settings.lineProgram = "/bin/sh";
  settings.lineArguments = {"-c", kLineScript};
  settings.lines = {LineName{"good", 0}, LineName{"bad", 0}};
  settings.handOnSignals = false;
  Recorder view;
  EXPECT_EQ(RunStation(settings, view), kExitBoxFailed);

  using K = StationEventKind;
  const std::vector<K> good = view.kindsOf(0);
  const std::vector<K> expectGood = {K::LineStarted, K::Step, K::Progress, K::LineFinished};
  // Rate needs the step to have run a while: not asked for here.
  std::vector<K> goodWithoutRate;
  for (K k : good)
    if (k != K::Rate) goodWithoutRate.push_back(k);
  EXPECT_EQ(goodWithoutRate, expectGood);

  std::vector<K> bad;
  for (K k : view.kindsOf(1))
    if (k != K::Rate && k != K::Output && k != K::Results) bad.push_back(k);
  const std::vector<K> expectBad = {K::LineStarted, K::Step, K::Progress, K::Burn,
                                    K::Result, K::Burn, K::LineFinished};
  EXPECT_EQ(bad, expectBad);

  // What a view builds from the events alone.
  std::vector<LineState> lines = InitialLineStates({"good", "bad"});
  for (const StationEvent& e : view.events) ApplyStationEvent(lines, e);
  EXPECT_EQ(lines[0].status, kExitOk);
  EXPECT_EQ(lines[0].step, "Finished");
  EXPECT_EQ(lines[0].boxesOk, 1);
  EXPECT_EQ(lines[1].status, kExitBoxFailed);
  EXPECT_EQ(lines[1].step, "bad") << "a failed line keeps the step it failed in";
  EXPECT_EQ(lines[1].stepBytes, 0u);
  EXPECT_EQ(lines[1].resultCode, 7);
  EXPECT_TRUE(lines[1].mayStillBurn);
  EXPECT_FALSE(lines[1].burning);
  EXPECT_EQ(lines[1].lastError, "upgrade: failed");
  EXPECT_EQ(lines[1].boxFailures, std::vector<std::string>{"result 7: Burn failed"});
  EXPECT_EQ(lines[1].results, "plan\n");

  const StationEvent& counters = [&]() -> const StationEvent& {
    for (auto it = view.events.rbegin(); it != view.events.rend(); ++it)
      if (it->kind == K::Counters) return *it;
    static const StationEvent none;
    return none;
  }();
  EXPECT_EQ(counters.kind, K::Counters);
  EXPECT_EQ(counters.succeeded, 1);
  EXPECT_EQ(counters.failed, 1);
}

TEST(StationEvents, ALineWhoseProcessCannotStartEndsWithTheReasonAndNoBox) {
  StationSettings settings;  // no line program
  settings.lines = {LineName{"", 3}};
  settings.handOnSignals = false;
  Recorder view;
  EXPECT_EQ(RunStation(settings, view), kExitBoxFailed);
  ASSERT_EQ(view.kindsOf(0), std::vector<StationEventKind>{StationEventKind::LineStarted});
  std::vector<LineState> lines = InitialLineStates({"COM3"});
  for (const StationEvent& e : view.events) ApplyStationEvent(lines, e);
  EXPECT_TRUE(lines[0].finished);
  EXPECT_EQ(lines[0].status, kExitBoxFailed);
  EXPECT_EQ(lines[0].lastError.rfind("the line's process could not be started: ", 0), 0u) << lines[0].lastError;
  // No box was touched: the summary names the line, not a failed box.
  EXPECT_EQ(lines[0].boxesOk, 0);
  EXPECT_TRUE(lines[0].boxFailures.empty());
}

TEST(StationEventQueue, AViewOnAnotherThreadTakesTheEventsInOrder) {
  int wakes = 0;
  StationEventQueue queue([&] { ++wakes; });
  StationEvent a, b;
  a.kind = StationEventKind::Step;
  a.text = "Download";
  b.kind = StationEventKind::Progress;
  b.percent = 40;
  queue.onStationEvent(a);
  queue.onStationEvent(b);
  EXPECT_EQ(wakes, 2);
  const std::vector<StationEvent> taken = queue.takeAll();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].text, "Download");
  EXPECT_EQ(taken[1].percent, 40);
  EXPECT_TRUE(queue.takeAll().empty());
}

}  // namespace
}  // namespace upg::cli
