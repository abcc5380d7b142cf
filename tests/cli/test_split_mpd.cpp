// SPDX-License-Identifier: MIT
// `pellora record --split` on real stations started by the test. MPD playing three
// tagged MP3 files through its httpd output (LAME, with ICY titles): every song
// file must decode cleanly (ffmpeg), last as long as its Info frame says
// (ffprobe, within one frame), and carry the artist and title that mutagen reads.
// Icecast 2.4 fed by ffmpeg with the demo station's numbered frames, its titles
// set through its admin interface: every song cut to the frame, and its playlist
// links and refusals.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/loopback_port.h"
#include "tests/support/process.h"
#include "tests/support/song_file.h"

namespace {

namespace fs = std::filesystem;
using pellora::testing_support::ReadFile;
using pellora::testing_support::RunCommand;
using pellora::testing_support::RunPellora;
using pellora::testing_support::SongFile;

constexpr double kFrameSeconds = 1152 / 44100.0;

// What ffmpeg says while decoding a file: nothing when it decodes cleanly.
std::string DecodingErrors(const std::string& path) {
  return RunCommand("ffmpeg -v error -i '" + path + "' -f null - 2>&1").output;
}

// "ARTIST|TITLE\n" as mutagen reads them from a file's ID3v2 tag.
std::string ArtistAndTitle(const std::string& path) {
  return RunCommand("/usr/bin/python3 -c 'import sys, mutagen; t = mutagen.File(sys.argv[1]).tags; "
                    "print(t[\"TPE1\"].text[0], t[\"TIT2\"].text[0], sep=\"|\")' '" + path + "'")
      .output;
}

// Sends MPD protocol commands on one connection; returns the replies.
std::string MpdCommands(unsigned short port, const std::string& commands) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  std::string reply;
  // A socket whose connection was refused is not tried again: each attempt has a
  // new one.
  int fd = -1;
  for (int attempt = 0; attempt < 200 && fd < 0; ++attempt) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    ::close(fd);
    fd = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (fd < 0) return reply;
  const std::string all = "command_list_begin\n" + commands + "command_list_end\nclose\n";
  if (::write(fd, all.data(), all.size()) < 0) return reply;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, std::size_t(n));
  ::close(fd);
  return reply;
}

class MpdStation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunCommand("command -v mpd ffmpeg ffprobe >/dev/null && echo yes").output != "yes\n")
      GTEST_SKIP() << "mpd, ffmpeg or ffprobe missing (scripts/install-deps installs them)";
    dir = fs::path(::testing::TempDir()) / ("split_mpd_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "music");
    fs::create_directories(dir / "playlists");
    for (int i = 1; i <= 3; ++i) {
      const std::string name = (dir / "music" / (std::to_string(i) + ".mp3")).string();
      ASSERT_EQ(RunCommand("ffmpeg -v error -f lavfi -i sine=frequency=" + std::to_string(300 + 100 * i) +
                           ":duration=4 -ac 2 -c:a libmp3lame -b:a 128k -metadata artist='Artist " +
                           std::to_string(i) + "' -metadata title='Song " + std::to_string(i) + "' " + name + " 2>&1")
                    .status,
                0);
    }
    control_port = pellora::testing_support::UnusedLoopbackPort();
    do stream_port = pellora::testing_support::UnusedLoopbackPort();
    while (stream_port == control_port);
    std::ofstream(dir / "mpd.conf") << "music_directory \"" << (dir / "music").string() << "\"\n"
                                    << "playlist_directory \"" << (dir / "playlists").string() << "\"\n"
                                    << "db_file \"" << (dir / "db").string() << "\"\n"
                                    << "pid_file \"" << (dir / "pid").string() << "\"\n"
                                    << "log_file \"" << (dir / "log").string() << "\"\n"
                                    << "bind_to_address \"127.0.0.1\"\nport \"" << control_port << "\"\n"
                                    << "audio_output {\n type \"httpd\"\n name \"test\"\n encoder \"lame\"\n"
                                    << " port \"" << stream_port << "\"\n bitrate \"128\"\n"
                                    << " format \"44100:16:2\"\n always_on \"yes\"\n}\n";
    ASSERT_EQ(std::system(("mpd " + (dir / "mpd.conf").string() + " 2>/dev/null").c_str()), 0);
    MpdCommands(control_port, "update\n");
    for (int i = 0; i < 100 && MpdCommands(control_port, "status\n").find("updating_db") != std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    MpdCommands(control_port, "add \"\"\nrepeat 1\nplay\n");
    // The stream's port opens after the control port, and later still on a loaded machine.
    ASSERT_TRUE(pellora::testing_support::WaitForPort(stream_port)) << ReadFile(dir / "log");
  }
  void TearDown() override {
    if (fs::exists(dir / "pid")) {
      const pid_t pid = std::stoi(ReadFile(dir / "pid"));
      ::kill(pid, SIGTERM);
      for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    fs::remove_all(dir);
  }

  fs::path dir;
  unsigned short control_port = 0, stream_port = 0;
};

TEST_F(MpdStation, SplitSongsDecodeLastAsTheirInfoFrameSaysAndCarryTheirTags) {
  const auto result = RunPellora("record http://127.0.0.1:" + std::to_string(stream_port) + "/ --split -o '" +
                                 (dir / "songs").string() + "' --duration 13 --json-events");
  ASSERT_EQ(result.status, 0) << result.output;
  int complete = 0;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_discarded() || event["event"] != "SongSaved") continue;
    const std::string path = event["path"];
    SCOPED_TRACE(path);
    complete += event["complete"].get<bool>();
    const std::string number = event["title"].get<std::string>().substr(5);
    EXPECT_EQ(event["artist"], "Artist " + number);
    EXPECT_EQ(DecodingErrors(path), "");
    const double duration = std::stod(
        RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'").output);
    const auto tags = nlohmann::json::parse(RunCommand(std::string(PELLORA_CLI) + " tags --json '" + path + "'").output);
    EXPECT_NEAR(duration, tags["VbrFrames"].get<double>() * kFrameSeconds, kFrameSeconds);
    EXPECT_NEAR(duration, event["seconds"].get<double>(), kFrameSeconds);
    EXPECT_EQ(ArtistAndTitle(path), "Artist " + number + "|Song " + number + "\n");
  }
  EXPECT_GE(complete, 2) << result.output;
}

// Icecast 2.4 on loopback with one source: ffmpeg sending, at its pace, the demo
// station's frames (frame k carries k) to /live.mp3.
class IcecastStation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunCommand("command -v icecast2 ffmpeg curl >/dev/null && echo yes").output != "yes\n")
      GTEST_SKIP() << "icecast2, ffmpeg or curl missing (scripts/install-deps installs them)";
    dir = fs::path(::testing::TempDir()) / ("split_icecast_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    port = pellora::testing_support::UnusedLoopbackPort();
    std::string frames;
    pellora::cli::SilentAudioStream(128).Read(60 * 16000, frames);
    pellora::testing_support::WriteFile(dir / "frames.mp3", frames);
    // Icecast refuses to run as root: then it drops to nobody, who must write its logs.
    std::string owner;
    if (::getuid() == 0 && ::getpwnam("nobody")) {
      owner = "<security><changeowner><user>nobody</user><group>nogroup</group></changeowner></security>";
      fs::permissions(dir, fs::perms::all);
    }
    // No burst of past audio to a new listener: its first metadata block carries
    // the title of the moment.
    std::ofstream(dir / "icecast.xml")
        << "<icecast><hostname>127.0.0.1</hostname><location>test</location><admin>test</admin>"
        << "<limits><burst-size>0</burst-size></limits>"
        << "<authentication><source-password>source-pw</source-password><admin-user>admin</admin-user>"
        << "<admin-password>admin-pw</admin-password></authentication>"
        << "<listen-socket><port>" << port << "</port><bind-address>127.0.0.1</bind-address></listen-socket>"
        << "<paths><basedir>" << dir.string() << "</basedir><logdir>" << dir.string() << "</logdir>"
        << "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>"
        << "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog></logging>" << owner
        << "</icecast>";
    icecast.emplace(std::vector<std::string>{"icecast2", "-c", (dir / "icecast.xml").string()});
    ASSERT_TRUE(pellora::testing_support::WaitForPort(port)) << ReadFile(dir / "error.log");
    source.emplace(std::vector<std::string>{
        "ffmpeg", "-re", "-i", (dir / "frames.mp3").string(), "-c", "copy", "-write_xing", "0", "-id3v2_version",
        "0", "-ice_name", "Icecast Test", "-content_type", "audio/mpeg", "-f", "mp3",
        "icecast://source:source-pw@127.0.0.1:" + std::to_string(port) + "/live.mp3"});
    // The mount exists once the source is in: until then Icecast answers 404.
    for (int i = 0; i < 200 && Title("") != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(Title(""), 0) << ReadFile(dir / "error.log");
  }
  void TearDown() override {
    source.reset();
    icecast.reset();
    fs::remove_all(dir);
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // Sets the mount's title through the admin interface; curl's status (22: refused).
  int Title(const std::string& title) const {
    return RunCommand("curl -sf -o /dev/null -u admin:admin-pw --data-urlencode 'song=" + title + "' -G '" +
                      Url("/admin/metadata?mount=/live.mp3&mode=updinfo") + "'")
        .status;
  }

  fs::path dir;
  unsigned short port = 0;
  std::optional<pellora::testing_support::ChildProcess> icecast, source;
};

// Each title set through the admin interface opens a song at the frame in which
// its metadata block fell: one connection's blocks lie `metaint` audio bytes
// apart, from a first byte at most a frame before the first song's first frame.
TEST_F(IcecastStation, SplitsAtAdminTitlesFollowsPlaylistLinksAndRefusesMissingMounts) {
  const std::vector<std::string> titles = {"Artist 1 - Song 1", "Artist 2 - Song 2", "Artist 3 - Song 3", ""};
  std::size_t next = 0;
  ASSERT_EQ(Title(titles[0]), 0);
  int output = -1;
  const pid_t pellora = pellora::testing_support::SpawnReadingOutput(
      {PELLORA_CLI, "record", Url("/live.mp3"), "--split", "--tag", "-o", (dir / "songs").string(), "--duration",
       "40", "--json-events"},
      output);
  ASSERT_GT(pellora, 0);
  FILE* events = ::fdopen(output, "r");
  std::uint64_t metaint = 0;
  std::vector<nlohmann::json> saved;
  char* line = nullptr;
  std::size_t capacity = 0;
  while (::getline(&line, &capacity, events) > 0) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_discarded()) continue;
    if (event["event"] == "GotHeader") {
      const std::string header = event["Header"];
      const auto at = header.find("icy-metaint:");
      if (at != std::string::npos) metaint = std::stoull(header.substr(at + 12));
    } else if (event["event"] == "MetaChanged") {
      // Each title, once it has come, is followed by the next; the empty one (a
      // station's advert, never saved) ends the third song and the recording.
      if (next < titles.size() && event["meta"] == "StreamTitle='" + titles[next] + "';") {
        if (++next < titles.size())
          EXPECT_EQ(Title(titles[next]), 0);
        else
          ::kill(pellora, SIGTERM);
      }
    } else if (event["event"] == "SongSaved") {
      saved.push_back(event);
    }
  }
  std::free(line);
  std::fclose(events);
  int status = 0;
  ::waitpid(pellora, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(saved.size(), 3u);
  ASSERT_GT(metaint, 0u);

  std::vector<SongFile> songs;
  for (std::size_t n = 0; n < saved.size(); ++n) {
    const std::string path = saved[n]["path"], number = std::to_string(n + 1);
    SCOPED_TRACE(path);
    EXPECT_EQ(saved[n]["complete"], n > 0);
    EXPECT_EQ(DecodingErrors(path), "");
    EXPECT_EQ(ArtistAndTitle(path), "Artist " + number + "|Song " + number + "\n");
    songs.push_back(pellora::testing_support::ParseSong(path));
    ASSERT_FALSE(songs.back().frames.empty());
    EXPECT_EQ(songs.back().info_frames, songs.back().frames.size());
    for (std::size_t i = 1; i < songs.back().frames.size(); ++i)
      EXPECT_EQ(songs.back().frames[i], songs.back().frames[i - 1] + 1);
  }
  // Where the connection's first byte may lie, relative to the first song's first
  // frame: narrowed by each cut, it must stay possible.
  using pellora::testing_support::FrameStart;
  const std::uint32_t first = songs[0].frames.front();
  const std::int64_t origin = FrameStart(first), interval = std::int64_t(metaint);
  std::int64_t low = first == 0 ? 0 : std::int64_t(FrameStart(first - 1)) + 1 - origin, high = 0;
  for (std::size_t n = 1; n < songs.size(); ++n) {
    const std::uint32_t cut = songs[n].frames.front();
    EXPECT_EQ(cut, songs[n - 1].frames.back() + 1);
    const std::int64_t at = std::int64_t(FrameStart(cut)) - origin;
    const std::int64_t block = (at + interval - 1) / interval * interval;  // the first block at or after it
    low = std::max(low, at - block);
    high = std::min(high, std::int64_t(FrameStart(cut + 1)) - 1 - origin - block);
  }
  EXPECT_LE(low, high) << "no first byte puts every title's block in the frame that opens its song";

  ASSERT_EQ(Title("Artist 4 - Café"), 0);
  const auto probe = RunPellora("probe " + Url("/live.mp3.xspf"));
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(probe.output, "URL:        " + Url("/live.mp3") +
                              "\nStatus:     HTTP/1.0 200 OK\nStation:    Icecast Test\nPublic:     no\n"
                              "Metadata:   every " + std::to_string(metaint) + " bytes\n"
                              "Title:      Artist 4 - Café\n");
  const std::string missing = "\"HTTP/1.0 404 File Not Found\"";
  const auto refused = RunPellora("record " + Url("/missing.mp3") + " -o " + (dir / "x.mp3").string());
  EXPECT_EQ(refused.status, 4);
  EXPECT_EQ(refused.output, "pellora record: " + Url("/missing.mp3") + ": the server answered " + missing + "\n");
  const auto listed = RunPellora("record " + Url("/missing.mp3.m3u") + " -o " + (dir / "x.mp3").string());
  EXPECT_EQ(listed.status, 4);
  EXPECT_EQ(listed.output, "pellora record: " + Url("/missing.mp3.m3u") + ": no entry of the playlist " +
                               Url("/missing.mp3.m3u") + " answered (the only one, " + Url("/missing.mp3") +
                               ": the server answered " + missing + ")\n");
  EXPECT_FALSE(fs::exists(dir / "x.mp3"));
}

}  // namespace
