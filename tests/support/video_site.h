// The loopback video site (integration/video_site.py) with its pages and media, made once.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "support/media.h"
#include "support/test_support.h"

namespace serinota::testing_support {

inline std::string page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// The site, its media and pages, made once for all tests.
class VideoSite {
 public:
  VideoSite() {
    const auto& root = folder_.path();
    // The speech comes first because the longer file below is made by copying it.
    make_speech_m4a(root, kSpokenSentence, "speech.m4a");
    // A longer file for the slow path: the speech repeated.
    run_tool({"ffmpeg", "-loglevel", "error", "-y", "-stream_loop", "40", "-i", (root / "speech.m4a").string(), "-c",
              "copy", (root / "long.m4a").string()});
    // One subtitle file serves several pages; the language a page claims comes from its srclang,
    // not from this text.
    write_bytes(root / "id.vtt",
                "WEBVTT\n\n00:00.000 --> 00:03.000\nHalo semua, selamat datang.\n\n"
                "00:03.500 --> 00:06.000\nHari ini kita membahas cuaca di Jakarta.\n");
    write_bytes(root / "sub.html",
                page("Video Uji",
                     R"(<video controls src="speech.m4a"><track kind="subtitles" srclang="id" src="id.vtt"></video>)"));
    // The same Indonesian cues labelled "fr", so a choice made by label sees French here.
    write_bytes(root / "fr.html",
                page("Video Prancis",
                     R"(<video controls src="speech.m4a"><track kind="subtitles" srclang="fr" src="id.vtt"></video>)"));
    write_bytes(root / "nosub.html", page("Tanpa Subtitle", R"(<video controls src="speech.m4a"></video>)"));
    // The query makes the second address differ from the first while naming the same file, which
    // gives one page two videos.
    write_bytes(root / "playlist.html",
                page("Daftar Putar",
                     R"(<video controls src="speech.m4a"></video><video controls src="speech.m4a?zwei"></video>)"));
    write_bytes(root / "slow.html", page("Video Lambat", R"(<video controls src="slow/long.m4a"></video>)"));
    // The segment that the live stream repeats.
    run_tool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac",
              "-f", "mpegts", (root / "live.ts").string()});

    write_bytes(root / "sub2.html",
                page("Video Kedua",
                     R"(<video controls src="speech.m4a"><track kind="subtitles" srclang="id" src="id.vtt"></video>)"));
    write_bytes(root / "sub3.html",
                page("Video Ketiga",
                     R"(<video controls src="speech.m4a"><track kind="subtitles" srclang="id" src="id.vtt"></video>)"));

    server_ = std::make_unique<platform::ChildProcess>(
        venv_python(), std::vector<std::string>{SERINOTA_TEST_SOURCE "/integration/video_site.py", root.string()});
    server_->start();
    // Without a first line the port stays empty and url() gives an address with no port number.
    port_ = server_->read_line().value_or("");
    // A channel's feed: its videos as links, which a flat listing gives without reading them.
    write_bytes(root / "feed.xml",
                "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Kanal Uji</title>"
                "<item><title>Kedua</title><link>" +
                    url("sub2.html") +
                    "</link></item>"
                    "<item><title>Ketiga</title><link>" +
                    url("sub3.html") +
                    "</link></item>"
                    "</channel></rss>");
  }

  const std::filesystem::path& folder() const { return folder_.path(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + port_ + "/" + path; }
  std::vector<std::string> requested() const {
    return nlohmann::json::parse(run_capture({"curl", "-s", url("__requests")})).get<std::vector<std::string>>();
  }

 private:
  // Declared before server_, so it is destroyed after it: the folder is still there while the
  // server object goes away.
  TempDir folder_;
  std::unique_ptr<platform::ChildProcess> server_;
  std::string port_;
};

}  // namespace serinota::testing_support
