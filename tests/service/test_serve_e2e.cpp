// SPDX-License-Identifier: MIT
// `pellora serve` end to end: the built binary records the demo station (run in
// this process) on schedule, whole or split into songs, answers its API and event
// stream, reloads on SIGHUP, keeps the history across a restart, closes its files
// on SIGTERM, and guards its HTTP side.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "cli/silent_frames.h"
#include "tests/service/serve_client.h"
#include "tests/support/process.h"
#include "tests/support/song_file.h"
#include "tests/support/station_runner.h"
#include "tests/support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pellora::cli::StationOptions;
using pellora::testing_support::EventReader;
using pellora::testing_support::Http;
using pellora::testing_support::ReadWholeFile;
using pellora::testing_support::ServeProcess;
using pellora::testing_support::StationRunner;
using pellora::testing_support::TestFolder;
using pellora::testing_support::WaitFor;

std::string ExpectedAudio(std::size_t bytes) {
  pellora::cli::SilentAudioStream stream(128);
  std::string out;
  stream.Read(bytes, out);
  return out;
}

// "Mon 20:00:03-20:00:07": a window of `length` seconds opening `start_in` seconds from now.
std::string WindowFromNow(int start_in, int length) {
  const std::time_t start = std::time(nullptr) + start_in, end = start + length;
  std::tm a{}, b{};
  ::localtime_r(&start, &a);
  ::localtime_r(&end, &b);
  char text[64], end_text[16];
  std::strftime(text, sizeof text, "%a %H:%M:%S", &a);
  std::strftime(end_text, sizeof end_text, "%H:%M:%S", &b);
  return std::string(text) + "-" + (std::string(end_text) == "00:00:00" ? "24:00:00" : end_text);
}

std::string StationBlock(const std::string& name, const std::string& url, const std::string& when) {
  return "[[station]]\nname = \"" + name + "\"\nurl = \"" + url + "\"\nfolder = \"" + name + "\"\nwhen = \"" +
         when + "\"\n";
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class Serve : public ::testing::Test {
 protected:
  Serve() : station_(Options()) {}
  static StationOptions Options() {
    StationOptions options;
    options.title_seconds = 1;
    return options;
  }
  std::string Config(const std::string& stations) {
    const std::string path = folder_ / "pellora.toml";
    Write(path, "state_dir = \"state\"\n" + stations);
    return path;
  }
  std::unique_ptr<ServeProcess> Launch(const std::string& config, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"--config", config, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), more.begin(), more.end());
    auto serve = std::make_unique<ServeProcess>(args, folder_ / "stderr");
    port_ = serve->Port();
    return serve;
  }
  json Stations() {
    const auto answer = Http(port_, "GET", "/api/stations");
    return answer.status == 200 ? json::parse(answer.body)["stations"] : json::array();
  }
  json StationNamed(const std::string& name) {
    for (const auto& s : Stations())
      if (s["name"] == name) return s;
    return json::object();
  }
  json Songs(const std::string& query = "") { return json::parse(Http(port_, "GET", "/api/songs" + query).body); }
  // The recordings in a station's folder (its cue sheets left out).
  std::vector<fs::path> Recordings(const std::string& name) const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder_.Path() / name))
      if (entry.path().extension() != ".cue") files.push_back(entry.path());
    return files;
  }
  // Every recording in a station's folder is the start of the stream, byte for byte.
  void ExpectExactRecordings(const std::string& name, std::size_t expected_files) {
    const auto files = Recordings(name);
    for (const auto& path : files) {
      const std::string audio = ReadWholeFile(path);
      EXPECT_GT(audio.size(), 0u) << path;
      EXPECT_TRUE(audio == ExpectedAudio(audio.size())) << path;
    }
    EXPECT_EQ(files.size(), expected_files) << name;
  }

  TestFolder folder_{"serve-"};
  StationRunner station_;
  unsigned short port_ = 0;
};

TEST_F(Serve, AnswersTheApiStreamsLiveTitlesAndObeysStartAndStop) {
  auto serve = Launch(Config(StationBlock("Always", station_.url(), "always")));
  ASSERT_NE(port_, 0);
  EventReader events(port_, "/api/events");
  EXPECT_NE(events.header().find("text/event-stream"), std::string::npos);
  const auto first = events.Next();
  ASSERT_EQ(first.first, "stations");
  EXPECT_EQ(json::parse(first.second)["stations"][0]["name"], "Always");

  // The live title changes (a new one every second of audio) and reaches the stream.
  std::set<std::string> titles;
  for (int i = 0; i < 200 && titles.size() < 2; ++i) {
    const auto [name, data] = events.Next();
    ASSERT_FALSE(name.empty()) << "the event stream ended";
    if (name != "station") continue;
    const auto view = json::parse(data);
    if (view["state"] == "recording" && !view["title"].get<std::string>().empty()) titles.insert(view["title"]);
  }
  EXPECT_EQ(titles.size(), 2u);

  EXPECT_TRUE(WaitFor([&] { return StationNamed("Always")["bytes"].get<std::uint64_t>() > 0; }));
  const auto health = Http(port_, "GET", "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
  const auto metrics = Http(port_, "GET", "/metrics");
  EXPECT_EQ(metrics.fields.at("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(metrics.body.find("pellora_station_recording{station=\"Always\"} 1\n"), std::string::npos);
  EXPECT_NE(metrics.body.find("pellora_station_errors_total{station=\"Always\",kind=\"socket\"} 0\n"),
            std::string::npos);
  EXPECT_EQ(metrics.body.find("pellora_station_bytes_total{station=\"Always\"} 0\n"), std::string::npos);

  const auto stopped = Http(port_, "POST", "/api/stations/Always/stop");
  EXPECT_EQ(stopped.status, 200);
  EXPECT_EQ(json::parse(stopped.body)["state"], "stopped");
  EXPECT_EQ(StationNamed("Always")["state"], "stopped");
  EXPECT_EQ(json::parse(Http(port_, "POST", "/api/stations/Always/start").body)["state"], "recording");
  EXPECT_EQ(Http(port_, "POST", "/api/stations/Nobody/start").status, 404);
  EXPECT_TRUE(WaitFor([&] { return Songs()["total"] == 2; }));

  serve->Signal(SIGTERM);
  EXPECT_EQ(serve->Wait(), 0);
  ExpectExactRecordings("Always", 2);
}

TEST_F(Serve, RecordsAWindowWhenItOpensAndEndsItWhenItCloses) {
  auto serve = Launch(Config(StationBlock("Soon", station_.url(), WindowFromNow(3, 4)) + "cue = true\n"));
  ASSERT_NE(port_, 0);
  const auto waiting = StationNamed("Soon");
  EXPECT_EQ(waiting["state"], "waiting");
  EXPECT_GT(waiting["window"]["start"].get<std::time_t>(), std::time(nullptr));
  EXPECT_EQ(waiting["window"]["end"].get<std::time_t>() - waiting["window"]["start"].get<std::time_t>(), 4);
  EXPECT_TRUE(WaitFor([&] { return StationNamed("Soon")["state"] == "recording"; }));
  EXPECT_TRUE(WaitFor([&] { return StationNamed("Soon")["state"] == "waiting"; }));
  const auto songs = Songs("?station=Soon");
  ASSERT_EQ(songs["total"], 1);
  const auto& saved = songs["songs"][0];
  EXPECT_GT(saved["ended"].get<std::time_t>(), 0);
  EXPECT_GT(saved["bytes"].get<std::uint64_t>(), 0u);
  EXPECT_FALSE(saved["title"].get<std::string>().empty());
  // The saved file is served to the dashboard's player.
  const auto file = Http(port_, "GET", saved["url"]);
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.fields.at("content-type"), "audio/mpeg");
  EXPECT_EQ(file.body.size(), saved["bytes"].get<std::size_t>());
  serve->Signal(SIGTERM);
  EXPECT_EQ(serve->Wait(), 0);
  ExpectExactRecordings("Soon", 1);
  // Its cue sheet marks every title change at the frame where it fell.
  const fs::path cue = fs::path(folder_.Path() / "Soon" / saved["file"].get<std::string>()).replace_extension(".cue");
  const std::string breaks = pellora::testing_support::RunCommand("cuebreakpoints '" + cue.string() + "'").output;
  const auto changes = int(std::count(breaks.begin(), breaks.end(), '\n'));
  EXPECT_GE(changes, 2) << breaks;
  EXPECT_EQ(breaks, pellora::testing_support::CueBreakpoints(changes, 8192));
  EXPECT_NE(ReadWholeFile(cue).find("FILE \"" + saved["file"].get<std::string>() + "\" MP3"), std::string::npos);
}

// The cue sheet keeps the first run's tracks and goes on after them: the second
// run's first title begins where the first run's whole frames end.
TEST_F(Serve, ARestartInsideAWindowGoesOnWithItsRecording) {
  const std::string config = Config(StationBlock("Show", station_.url(), WindowFromNow(0, 600)) + "cue = true\n");
  std::size_t first_run = 0;
  std::string cue_sheet;
  const auto title = [&] { return StationNamed("Show")["title"].get<std::string>(); };
  {
    auto serve = Launch(config);
    ASSERT_NE(port_, 0);
    ASSERT_TRUE(WaitFor([&] { return !title().empty(); }));
    const std::string first_title = title();
    ASSERT_TRUE(WaitFor([&] { return title() != first_title; }));  // two tracks
    serve->Signal(SIGTERM);
    ASSERT_EQ(serve->Wait(), 0);
    ASSERT_EQ(Recordings("Show").size(), 1u);
    first_run = fs::file_size(Recordings("Show")[0]);
    cue_sheet = ReadWholeFile(fs::path(Recordings("Show")[0]).replace_extension(".cue"));
    ASSERT_NE(cue_sheet.find("TRACK 02"), std::string::npos) << cue_sheet;
  }
  auto serve = Launch(config);
  ASSERT_TRUE(WaitFor([&] { return !title().empty(); }));
  serve->Signal(SIGTERM);
  ASSERT_EQ(serve->Wait(), 0);

  // One file: the first run's audio, then the second run's, each the stream from its start.
  const auto files = Recordings("Show");
  ASSERT_EQ(files.size(), 1u);
  const fs::path cue = fs::path(files[0]).replace_extension(".cue");
  const std::string sheet = ReadWholeFile(cue);
  EXPECT_EQ(sheet.substr(0, cue_sheet.size()), cue_sheet);
  const std::string breaks = pellora::testing_support::RunCommand("cuebreakpoints '" + cue.string() + "'").output;
  // cuebreakpoints prints a line for every track after the first.
  std::size_t first_run_breaks = 0;
  for (auto at = cue_sheet.find("TRACK "); at != std::string::npos; at = cue_sheet.find("TRACK ", at + 1))
    ++first_run_breaks;
  std::size_t line_start = 0;
  for (std::size_t line = 1; line < first_run_breaks && line_start != std::string::npos; ++line)
    line_start = breaks.find('\n', line_start) + 1;
  const std::string base = pellora::testing_support::CueBreakpoints(0, 8192, pellora::testing_support::FrameAt(first_run), 0);
  EXPECT_EQ(breaks.substr(line_start, base.size()), base) << breaks;
  const std::string audio = ReadWholeFile(files[0]);
  ASSERT_GT(audio.size(), first_run);
  EXPECT_TRUE(audio.substr(0, first_run) == ExpectedAudio(first_run));
  EXPECT_TRUE(audio.substr(first_run) == ExpectedAudio(audio.size() - first_run));
  auto again = Launch(config);
  const auto songs = Songs();
  EXPECT_EQ(songs["total"], 1);
  EXPECT_GE(songs["songs"][0]["bytes"].get<std::size_t>(), audio.size());
}

// A split station's songs, each exactly the frames of its title's span (the
// stream starts afresh with every connection, titles change every second).
class SplitServe : public Serve {
 protected:
  static constexpr std::uint32_t kMetaint = 4096;
  static StationOptions SongStation() {
    StationOptions options;
    options.titles = {"Alpha - One", "Beta - Two", "Gamma - Three", "Station Jingle"};
    options.title_seconds = 1;
    options.metaint = kMetaint;
    return options;
  }
  // The song files in the station's folder, by name.
  std::set<std::string> SongFiles() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.Path() / "Split"))
      if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), folder_.Path() / "Split").string());
    return names;
  }
  // The first frame of the song that title change `n` began.
  static std::uint64_t CutFrame(int n) {
    return pellora::testing_support::FrameAt(pellora::testing_support::CutPosition(n, kMetaint));
  }
  // `path` holds the frames from the cut of its title to the next cut, no more, no less.
  static void ExpectTitleSpan(const fs::path& path) {
    const auto song = pellora::testing_support::ParseSong(path);
    ASSERT_FALSE(song.frames.empty()) << path;
    int n = 1;
    while (CutFrame(n) < song.frames.front()) ++n;
    EXPECT_EQ(song.frames.front(), CutFrame(n)) << path;
    EXPECT_EQ(song.frames.back() + 1, CutFrame(n + 1)) << path;
    EXPECT_EQ(song.frames.size(), song.frames.back() - song.frames.front() + 1) << path;
    EXPECT_EQ(path.filename().string(), SongStation().titles[std::size_t(n) % 4] + ".mp3");
  }
  static std::string SplitBlock(const std::string& url) {
    return StationBlock("Split", url, "always") + "mode = \"split\"\ncomplete_only = true\nskip_existing = true\n";
  }
};

// Songs saved as files of their own, listed by the API and pushed as events;
// after a restart the songs the history holds are not saved again, even though
// their files were moved away.
TEST_F(SplitServe, SavesEverySongOnceAcrossRestarts) {
  StationRunner songs(SongStation());
  const std::string config = Config(SplitBlock(songs.url()));
  std::set<std::string> first_run;
  {
    auto serve = Launch(config);
    ASSERT_NE(port_, 0);
    EventReader events(port_, "/api/events");
    json song;
    for (int i = 0; i < 400 && song.is_null(); ++i) {
      const auto [name, data] = events.Next();
      ASSERT_FALSE(name.empty()) << "the event stream ended";
      if (name == "song") song = json::parse(data);
    }
    EXPECT_EQ(song["kind"], "song");
    EXPECT_EQ(song["artist"], "Beta");
    EXPECT_EQ(song["title"], "Two");
    EXPECT_EQ(song["complete"], true);
    EXPECT_EQ(song["file"], "Beta - Two.mp3");
    const auto served = Http(port_, "GET", song["url"]);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, ReadWholeFile(folder_ / "Split/Beta - Two.mp3"));
    EXPECT_EQ(served.body.size(), song["bytes"].get<std::size_t>());
    ASSERT_TRUE(WaitFor([&] { return Songs("?station=Split")["total"] == 2; }));
    const auto listed = Songs("?station=Split")["songs"];
    EXPECT_EQ(listed[0]["file"], "Gamma - Three.mp3");
    EXPECT_EQ(listed[1], song);
    serve->Signal(SIGTERM);
    ASSERT_EQ(serve->Wait(), 0);
    first_run = SongFiles();
  }
  ASSERT_TRUE(first_run.count("Beta - Two.mp3") && first_run.count("Gamma - Three.mp3"));
  fs::create_directories(folder_.Path() / "archive");
  for (const auto& name : first_run) {
    ExpectTitleSpan(folder_.Path() / "Split" / name);
    fs::rename(folder_.Path() / "Split" / name, folder_.Path() / "archive" / name);
  }

  // The second run hears the same songs from the start; the first new one comes after them.
  auto serve = Launch(config);
  ASSERT_NE(port_, 0);
  ASSERT_TRUE(WaitFor([&] { return Songs("?station=Split")["total"] == first_run.size() + 1; }));
  const auto metrics = Http(port_, "GET", "/metrics").body;
  const auto total = Songs("?station=Split")["total"].get<std::size_t>();
  const std::string counter = "pellora_station_songs_total{station=\"Split\"} ";
  const auto at = metrics.find(counter);
  ASSERT_NE(at, std::string::npos);
  const auto counted = std::stoul(metrics.substr(at + counter.size()));
  EXPECT_GE(counted, 1u);
  EXPECT_LE(counted, total - first_run.size());
  serve->Signal(SIGTERM);
  ASSERT_EQ(serve->Wait(), 0);
  const auto second_run = SongFiles();
  ASSERT_FALSE(second_run.empty());
  for (const auto& name : second_run) {
    EXPECT_FALSE(first_run.count(name)) << name << " was saved again";
    ExpectTitleSpan(folder_.Path() / "Split" / name);
  }
}

TEST_F(Serve, ReloadChangesOnlyWhatChangedAndKeepsTheRunningConfigWhenTheFileIsBad) {
  const std::string config = Config(StationBlock("Kept", station_.url(), "always") +
                                    StationBlock("Removed", station_.url() + "r", "always"));
  auto serve = Launch(config);
  ASSERT_NE(port_, 0);
  ASSERT_TRUE(WaitFor([&] { return !StationNamed("Kept")["file"].get<std::string>().empty(); }));
  const std::string kept_file = StationNamed("Kept")["file"];

  Config(StationBlock("Kept", station_.url(), "always") + StationBlock("Added", station_.url() + "a", "always"));
  serve->Signal(SIGHUP);
  ASSERT_TRUE(WaitFor([&] {
    const auto list = Stations();
    return list.size() == 2 && list[1]["name"] == "Added" && list[1]["state"] == "recording";
  }));
  EXPECT_EQ(StationNamed("Kept")["file"], kept_file);  // not disturbed
  EXPECT_EQ(StationNamed("Kept")["recordings"], 1);

  Write(config, "state_dir = \"state\"\n[[station]\n");
  serve->Signal(SIGHUP);
  EXPECT_TRUE(WaitFor([&] { return ReadWholeFile(folder_ / "stderr").find("reload refused") != std::string::npos; }));
  const auto refused = Http(port_, "POST", "/api/reload");
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(json::parse(refused.body)["error"].get<std::string>().find("pellora.toml:2:"), std::string::npos);
  EXPECT_EQ(Stations().size(), 2u);
  EXPECT_EQ(StationNamed("Kept")["file"], kept_file);

  serve->Signal(SIGTERM);
  EXPECT_EQ(serve->Wait(), 0);
  ExpectExactRecordings("Kept", 1);
  ExpectExactRecordings("Removed", 1);
  ExpectExactRecordings("Added", 1);
}

TEST_F(Serve, RefusesABadConfigurationAtStartWithTheLineAndTheReason) {
  auto serve = Launch(Config(StationBlock("A", station_.url(), "Mon 20:00-20:00")));
  EXPECT_EQ(port_, 0);
  EXPECT_EQ(serve->Wait(), 1);
  EXPECT_NE(ReadWholeFile(folder_ / "stderr").find("pellora.toml:6: when: the window \"20:00-20:00\" is empty"),
            std::string::npos);
}

TEST_F(Serve, BeyondLoopbackEveryRequestNeedsTheToken) {
  const std::string config = Config(StationBlock("A", station_.url(), "Mon 20:00-21:00"));
  {
    auto refused = std::make_unique<ServeProcess>(
        std::vector<std::string>{"--config", config, "--listen", "0.0.0.0:0"}, folder_ / "stderr");
    EXPECT_EQ(refused->Wait(), 1);
    EXPECT_NE(ReadWholeFile(folder_ / "stderr").find("needs a token file"), std::string::npos);
  }
  Write(folder_ / "token", "s3cret-token-0123456789\n");
  auto serve = std::make_unique<ServeProcess>(
      std::vector<std::string>{"--config", config, "--listen", "0.0.0.0:0", "--token-file", folder_ / "token"},
      folder_ / "stderr");
  port_ = serve->Port();
  ASSERT_NE(port_, 0);
  const std::pair<std::map<std::string, std::string>, bool> cases[] = {
      {{}, false},
      {{{"Authorization", "Bearer wrong-token-0123456789"}}, false},
      {{{"Authorization", "Bearer s3cret-token-0123456789"}}, true},
      {{{"Authorization", "bearer s3cret-token-0123456789"}}, true},
      {{{"Cookie", "a=b; pellora_token=s3cret-token-0123456789"}}, true},
      {{{"Cookie", "pellora_token=s3cret-token-012345678"}}, false},
  };
  const std::pair<std::string, int> targets[] = {
      {"/api/stations", 200}, {"/metrics", 200}, {"/healthz", 200}, {"/", 200}, {"/files/A/x.mp3", 404}};
  for (const auto& [target, answered] : targets)
    for (const auto& [fields, authorised] : cases)
      EXPECT_EQ(Http(port_, "GET", target, fields).status, authorised ? answered : 401) << target;
  const auto by_query = Http(port_, "GET", "/?token=s3cret-token-0123456789");
  EXPECT_EQ(by_query.status, 200);
  EXPECT_EQ(by_query.fields.at("set-cookie"),
            "pellora_token=s3cret-token-0123456789; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_EQ(Http(port_, "POST", "/api/stations/A/start").status, 401);
}

TEST_F(Serve, OnLoopbackAnswersOnlyLoopbackNamesAndSameOriginButtons) {
  auto serve = Launch(Config(StationBlock("A", station_.url(), "Mon 20:00-21:00")));
  ASSERT_NE(port_, 0);
  const std::pair<std::string, int> hosts[] = {
      {"localhost:8716", 200},          {"127.0.0.2", 200},           {"[::1]:8716", 200},
      {"rebound.example:8716", 403},    {"127.0.0.1.rebound.example:8716", 403},
      {"localhost.rebound.example", 403}, {"[::1].rebound.example", 403},
  };
  for (const auto& [host, status] : hosts)
    EXPECT_EQ(Http(port_, "GET", "/api/stations", {{"Host", host}}).status, status) << host;
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  EXPECT_EQ(Http(port_, "POST", "/api/stations/A/stop", {{"Origin", "http://" + host}}).status, 200);
  EXPECT_EQ(Http(port_, "POST", "/api/stations/A/stop", {{"Origin", "http://evil.example"}}).status, 403);
}

TEST_F(Serve, KeepsItsLimitsOnConnectionsAndRequests) {
  auto serve = Launch(Config(StationBlock("A", station_.url(), "Mon 20:00-21:00")));
  ASSERT_NE(port_, 0);
  constexpr int kLimit = 256;
  boost::asio::io_context io;
  std::vector<boost::asio::ip::tcp::socket> open;
  const std::string request = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // What a connection is answered: the first bytes, or "" when it was closed.
  const auto answer = [&](boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ec;
    boost::asio::write(socket, boost::asio::buffer(request), ec);
    char head[12] = {};
    boost::asio::read(socket, boost::asio::buffer(head), ec);
    return ec ? std::string() : std::string(head, sizeof head);
  };
  for (int i = 0; i <= kLimit; ++i) {
    open.emplace_back(io);
    open.back().connect({boost::asio::ip::make_address("127.0.0.1"), port_});
  }
  EXPECT_EQ(answer(open.back()), "");
  EXPECT_EQ(answer(open.front()), "HTTP/1.1 200");
  open.clear();
  EXPECT_TRUE(WaitFor([&] { return Http(port_, "GET", "/healthz").status == 200; }));
  // A header beyond 8 KiB is refused with the reason.
  EXPECT_EQ(Http(port_, "GET", "/healthz", {{"Cookie", std::string(9000, 'c')}}).status, 431);
}

TEST_F(Serve, TakesTheDescriptorsItMayHave) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_max, 64);
  ::setrlimit(RLIMIT_NOFILE, &low);
  auto serve = Launch(Config(StationBlock("A", station_.url(), "Mon 20:00-21:00")));
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_NE(port_, 0);
  const std::string limits = ReadWholeFile("/proc/" + std::to_string(serve->pid()) + "/limits");
  const auto line = limits.find("Max open files");
  ASSERT_NE(line, std::string::npos);
  std::istringstream fields(limits.substr(line + 14));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, hard == "unlimited" || std::stoull(hard) > 65536 ? "65536" : hard);
}

TEST_F(Serve, ServesTheRecordingsWholeOrInRangesAndNoFileOutside) {
  auto serve = Launch(Config(StationBlock("A", station_.url(), "Mon 20:00-21:00")));
  ASSERT_NE(port_, 0);
  fs::create_directories(folder_.Path() / "A" / "sub");
  Write(folder_ / "A/inside.mp3", "inside");
  Write(folder_ / "A/sub/deeper.mp3", "deeper");
  Write(folder_ / "outside.mp3", "secret");
  fs::create_symlink(folder_.Path() / "outside.mp3", folder_.Path() / "A" / "link.mp3");
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const std::string absolute = "%2F" + (folder_.Path() / "outside.mp3").relative_path().string();
  const Case cases[] = {
      {"/files/A/inside.mp3", 200, "inside"},
      {"/files/A/sub/deeper.mp3", 200, "deeper"},
      {"/files/A/sub%2Fdeeper.mp3", 200, "deeper"},
      {"/files/A/../outside.mp3", 403, ""},
      {"/files/A/..%2Foutside.mp3", 403, ""},
      {"/files/A/%2E%2E/outside.mp3", 403, ""},
      {"/files/A/..%2Fnothing-there.mp3", 403, ""},
      {"/files/A/link.mp3", 403, ""},
      {"/files/A/" + absolute, 403, ""},
      {"/files/A/", 403, ""},
      {"/files/A/sub", 404, ""},
      {"/files/A/missing.mp3", 404, ""},
      {"/files/A/bad%zz", 400, ""},
      {"/files/Nobody/inside.mp3", 404, ""},
  };
  for (const auto& c : cases) {
    const auto answer = Http(port_, "GET", c.target);
    EXPECT_EQ(answer.status, c.status) << c.target;
    if (c.status == 200) {
      EXPECT_EQ(answer.body, c.body) << c.target;
    }
    EXPECT_EQ(answer.body.find("secret"), std::string::npos) << c.target;
  }

  // The ranges a player that seeks asks for; anything else gets the whole file.
  std::string big;
  for (int i = 0; i < 100000; ++i) big += char(i % 251);
  Write(folder_ / "A/big.mp3", big);
  struct RangeCase {
    std::string file, range;
    int status;
    std::string body, content_range;
  };
  const RangeCase ranges[] = {
      {"inside.mp3", "bytes=1-3", 206, "nsi", "bytes 1-3/6"},
      {"inside.mp3", "bytes=4-", 206, "de", "bytes 4-5/6"},
      {"inside.mp3", "bytes=-2", 206, "de", "bytes 4-5/6"},
      {"inside.mp3", "bytes=2-99", 206, "side", "bytes 2-5/6"},
      {"inside.mp3", "bytes=6-", 416, "", "bytes */6"},
      {"inside.mp3", "bytes=0-0,2-3", 200, "inside", ""},
      {"inside.mp3", "bytes=3-1", 200, "inside", ""},
      {"inside.mp3", "lines=1-2", 200, "inside", ""},
      {"big.mp3", "bytes=1000-70000", 206, big.substr(1000, 69001), "bytes 1000-70000/100000"},
      {"big.mp3", "", 200, big, ""},
  };
  for (const auto& c : ranges) {
    std::map<std::string, std::string> fields;
    if (!c.range.empty()) fields["Range"] = c.range;
    const auto answer = Http(port_, "GET", "/files/A/" + c.file, fields);
    EXPECT_EQ(answer.status, c.status) << c.range;
    EXPECT_TRUE(answer.body == c.body) << c.range << ": " << answer.body.size() << " bytes";
    const auto content_range = answer.fields.find("content-range");
    EXPECT_EQ(content_range == answer.fields.end() ? "" : content_range->second, c.content_range) << c.range;
    if (c.status != 416) {
      EXPECT_EQ(answer.fields.count("accept-ranges") ? answer.fields.at("accept-ranges") : "", "bytes") << c.range;
    }
  }
  // HEAD: the header GET would get, without the body.
  auto head = Http(port_, "HEAD", "/files/A/big.mp3", {{"Range", "bytes=1000-70000"}});
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.fields["content-length"], "69001");
  EXPECT_EQ(head.fields["content-range"], "bytes 1000-70000/100000");
}

}  // namespace
