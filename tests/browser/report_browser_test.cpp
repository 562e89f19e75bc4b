// The HTML report in a real browser: replay-host writes the report of a scenario, headless
// Chromium builds the document (--dump-dom), and the test reads what the browser built:
// one bar per heat bucket, the peak on the bucket the plug-in named, one marker per
// highlight with the barrage-soaring moments on a row of their own, failed windows, and
// hostile texts present as text only. The default report's screenshot is kept in the
// build tree and must not be blank.
#include <gtest/gtest.h>
#include <png.h>

#if defined(__unix__)
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

fs::path OutDir() {
  const fs::path dir = fs::path(REPORT_TEST_OUTPUT_DIR);
  fs::create_directories(dir);
  return dir;
}

// Runs a command line, standard output and error into files; returns the exit status.
int Shell(const std::string& command, const fs::path& out, const fs::path& err) {
  const std::string line = command + " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " </dev/null";
  const int status = std::system(line.c_str());
#if defined(__unix__)
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
#else
  return status;
#endif
}

// Chromium through the one script that knows its headless flags (the README's
// screenshot uses it too); the console goes to standard error.
std::string Chromium(const std::string& name, const std::string& action, const fs::path& page) {
  return "CHROMIUM=" + Quote(CHROMIUM_PROGRAM) + " bash " + Quote(HEADLESS_CHROMIUM_SCRIPT) + " " +
         Quote((OutDir() / ("profile-" + name)).string()) + " --enable-logging=stderr --v=0 " + action + " " +
         Quote("file://" + fs::absolute(page).string());
}

struct Tag {
  std::string name;  // lower case, "/g" for a closing tag
  std::map<std::string, std::string> attrs;
  size_t end = 0;  // offset after '>'
  bool Has(const std::string& cls) const {
    const auto it = attrs.find("class");
    if (it == attrs.end()) return false;
    std::istringstream words(it->second);
    std::string w;
    while (words >> w) {
      if (w == cls) return true;
    }
    return false;
  }
  double Num(const std::string& key) const { return std::stod(attrs.at(key)); }
};

// The tags of a serialised DOM (the browser writes attributes in double quotes).
std::vector<Tag> Tags(const std::string& dom) {
  std::vector<Tag> tags;
  size_t i = 0;
  while ((i = dom.find('<', i)) != std::string::npos) {
    size_t j = i + 1;
    if (dom.compare(i, 4, "<!--") == 0) {
      i = dom.find("-->", i);
      if (i == std::string::npos) break;
      continue;
    }
    Tag t;
    while (j < dom.size() && dom[j] != '>' && dom[j] != ' ' && dom[j] != '/') t.name += static_cast<char>(std::tolower(dom[j++]));
    if (j < dom.size() && dom[j] == '/' && t.name.empty()) {
      ++j;
      while (j < dom.size() && dom[j] != '>') t.name += static_cast<char>(std::tolower(dom[j++]));
      t.name = "/" + t.name;
    }
    while (j < dom.size() && dom[j] != '>') {
      if (dom[j] == ' ' || dom[j] == '/') {
        ++j;
        continue;
      }
      std::string key;
      while (j < dom.size() && dom[j] != '=' && dom[j] != ' ' && dom[j] != '>') key += static_cast<char>(std::tolower(dom[j++]));
      std::string value;
      if (j < dom.size() && dom[j] == '=') {
        j += 2;  // ="
        const size_t close = dom.find('"', j);
        value = dom.substr(j, close - j);
        j = close + 1;
      }
      t.attrs[key] = value;
    }
    t.end = j + 1;
    tags.push_back(t);
    i = j;
  }
  return tags;
}

// The tags inside the element opened at tags[open] (same name, nesting counted).
std::vector<Tag> Inside(const std::vector<Tag>& tags, size_t open) {
  std::vector<Tag> out;
  int depth = 0;
  for (size_t k = open + 1; k < tags.size(); ++k) {
    if (tags[k].name == tags[open].name) ++depth;
    if (tags[k].name == "/" + tags[open].name && depth-- == 0) break;
    out.push_back(tags[k]);
  }
  return out;
}

struct Rendered {
  std::string dom;
  std::string console;
  std::vector<json> events;
  std::string report;
};

// replay-host with --report and ndjson, then Chromium's --dump-dom of the report.
Rendered Render(const std::string& name, const std::string& scenario) {
  const fs::path dir = OutDir();
  const fs::path report = dir / (name + ".html");
  Rendered r;
  const int host = Shell(Quote(REPLAY_HOST_BINARY) + " --output ndjson --report " + Quote(report.string()) + " " + scenario,
                       dir / (name + ".ndjson"), dir / (name + ".host-err"));
  EXPECT_EQ(host, 0) << ReadAll(dir / (name + ".host-err"));
  std::istringstream lines(ReadAll(dir / (name + ".ndjson")));
  std::string line;
  while (std::getline(lines, line)) r.events.push_back(json::parse(line));
  r.report = ReadAll(report);
  const int browser = Shell(Chromium(name, "--dump-dom", report), dir / (name + ".dom.html"), dir / (name + ".console"));
  EXPECT_EQ(browser, 0) << ReadAll(dir / (name + ".console"));
  r.dom = ReadAll(dir / (name + ".dom.html"));
  r.console = ReadAll(dir / (name + ".console"));
  return r;
}

std::vector<json> Replies(const Rendered& r, int message) {
  std::vector<json> out;
  for (const json& e : r.events) {
    if (e["event"] == "reply" && e["message"] == message) out.push_back(json::parse(e["text"].get<std::string>()));
  }
  return out;
}

// What every rendered report must show: the browser built the page, ran no script error,
// and every heat curve and highlight list is drawn whole.
void ExpectWholePicture(const Rendered& r) {
  ASSERT_NE(r.dom.find("id=\"timeline\""), std::string::npos) << r.dom.substr(0, 400);
  EXPECT_EQ(r.console.find("Uncaught"), std::string::npos) << r.console;
  EXPECT_EQ(r.console.find(":CONSOLE"), std::string::npos) << r.console;  // any console message at all
  const std::vector<Tag> tags = Tags(r.dom);
  size_t scripts = 0;
  for (const Tag& t : tags) {
    if (t.name == "script") {
      ++scripts;
      EXPECT_EQ(t.attrs.count("id") ? t.attrs.at("id") : "", "report-script");
    }
    for (const auto& [key, value] : t.attrs) EXPECT_NE(key.rfind("on", 0), 0u) << t.name << " " << key << "=" << value;
    EXPECT_NE(t.name, "img");
  }
  EXPECT_EQ(scripts, 1u);
  for (size_t i = 0; i < tags.size(); ++i) {
    if (tags[i].name == "g" && tags[i].Has("heat")) {
      const std::vector<Tag> inside = Inside(tags, i);
      std::vector<const Tag*> bars;
      for (const Tag& t : inside) {
        if (t.name == "rect" && t.Has("bar")) bars.push_back(&t);
      }
      EXPECT_EQ(bars.size(), std::stoul(tags[i].attrs.at("data-buckets"))) << tags[i].attrs.at("data-source");
      for (const Tag& t : inside) {
        if (!t.Has("peak")) continue;
        const size_t index = std::stoul(t.attrs.at("data-index"));
        ASSERT_LT(index, bars.size());
        const double centre = bars[index]->Num("x") + bars[index]->Num("width") / 2;
        EXPECT_NEAR(t.Num("data-x"), centre, 0.3);
        EXPECT_TRUE(bars[index]->Has("top"));
      }
    }
    if (tags[i].name == "g" && tags[i].Has("highlights")) {
      std::set<double> service_rows;
      std::set<double> soaring_rows;
      size_t markers = 0;
      for (const Tag& t : Inside(tags, i)) {
        if (!t.Has("hl")) continue;
        // A marker of a list too long for one each stands for data-n of them.
        markers += t.Has("cluster") ? std::stoul(t.attrs.at("data-n")) : 1;
        (t.Has("soaring") ? soaring_rows : service_rows).insert(t.Num("data-y"));
      }
      EXPECT_EQ(markers, std::stoul(tags[i].attrs.at("data-count")));
      for (double y : soaring_rows) EXPECT_EQ(service_rows.count(y), 0u) << "soaring moments share a row";
    }
  }
}

// The heat group and highlight group drawn for `source`.
const Tag* Group(const std::vector<Tag>& tags, const std::string& cls, const std::string& source, size_t* at) {
  for (size_t i = 0; i < tags.size(); ++i) {
    if (tags[i].name == "g" && tags[i].Has(cls) && tags[i].attrs.count("data-source") &&
        tags[i].attrs.at("data-source") == source) {
      *at = i;
      return &tags[i];
    }
  }
  return nullptr;
}

TEST(ReportInBrowser, DefaultScenarioDrawsEveryBucketPeakAndHighlight) {
  const Rendered r = Render("default", "");
  ExpectWholePicture(r);
  const std::vector<Tag> tags = Tags(r.dom);
  const std::vector<json> heat = Replies(r, 35);
  ASSERT_EQ(heat.size(), 1u);
  size_t at = 0;
  const Tag* g = Group(tags, "heat", "message 35", &at);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(std::stoul(g->attrs.at("data-buckets")), heat[0]["barrage_list"].size());
  ASSERT_EQ(heat[0]["has_max_barrage"], true);
  size_t peaks = 0;
  for (const Tag& t : Inside(tags, at)) {
    if (t.Has("peak")) {
      ++peaks;
      EXPECT_EQ(std::stoul(t.attrs.at("data-index")), heat[0]["max_barrage_index"].get<size_t>());
    }
  }
  EXPECT_EQ(peaks, 1u);

  const std::vector<json> highlights = Replies(r, 36);
  ASSERT_EQ(highlights.size(), 1u);
  const Tag* h = Group(tags, "highlights", "message 36", &at);
  ASSERT_NE(h, nullptr);
  size_t soaring = 0;
  size_t drawn_soaring = 0;
  for (const json& item : highlights[0]["highlight_list"]) soaring += item["type"] == 1001 ? 1 : 0;
  for (const Tag& t : Inside(tags, at)) drawn_soaring += t.Has("soaring") ? 1 : 0;
  EXPECT_EQ(std::stoul(h->attrs.at("data-count")), highlights[0]["highlight_list"].size());
  EXPECT_GE(soaring, 1u);
  EXPECT_EQ(drawn_soaring, soaring);
  for (const Tag& t : tags) EXPECT_FALSE(t.name == "g" && t.Has("failed"));

  // Nothing of the picture comes from the script: without it the browser builds the same
  // bars, markers and windows (headless Chromium cannot dump a page with scripts switched
  // off, so the script is taken out of a copy instead).
  std::string without = r.report;
  const size_t script = without.find("<script id=\"report-script\">");
  ASSERT_NE(script, std::string::npos);
  without.erase(script, without.find("</script>", script) + 9 - script);
  std::ofstream(OutDir() / "default-noscript.html", std::ios::binary) << without;
  ASSERT_EQ(Shell(Chromium("noscript", "--dump-dom", OutDir() / "default-noscript.html"),
                  OutDir() / "default-noscript.dom.html", OutDir() / "default-noscript.console"),
            0);
  const std::string plain = ReadAll(OutDir() / "default-noscript.dom.html");
  EXPECT_EQ(plain.find("<script"), std::string::npos);
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (const char* what : {"<rect class=\"bar", "class=\"hl", "class=\"peak\"", "<g class=\"window", "<details"}) {
    EXPECT_EQ(count(plain, what), count(r.dom, what)) << what;
    EXPECT_GT(count(plain, what), 0u) << what;
  }

  // The screenshot: a build artefact, and not blank.
  const fs::path shot = OutDir() / "report-default.png";
  fs::remove(shot);
  const int browser = Shell(Chromium("shot", "--hide-scrollbars --window-size=1400,1700 --screenshot=" + Quote(shot.string()),
                                   OutDir() / "default.html"),
                          OutDir() / "shot.out", OutDir() / "shot.console");
  ASSERT_EQ(browser, 0) << ReadAll(OutDir() / "shot.console");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, shot.string().c_str()), 0) << image.message;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0) << image.message;
  EXPECT_EQ(image.width, 1400u);
  std::set<unsigned> colours;
  size_t differing = 0;
  const size_t n = pixels.size() / 3;
  for (size_t p = 0; p < n; ++p) {
    const unsigned c = pixels[3 * p] << 16 | pixels[3 * p + 1] << 8 | pixels[3 * p + 2];
    colours.insert(c);
    const unsigned bottom_right = pixels[3 * (n - 1)] << 16 | pixels[3 * (n - 1) + 1] << 8 | pixels[3 * (n - 1) + 2];
    differing += c != bottom_right ? 1 : 0;
  }
  EXPECT_GT(colours.size(), 50u);
  EXPECT_GT(differing, n / 10);
  // The heat colour and the highlight colour are on the picture.
  EXPECT_TRUE(colours.count(0xF59E0B) || colours.count(0xDC2626));
  EXPECT_TRUE(colours.count(0x2563EB));
}

TEST(ReportInBrowser, FailuresShowAtTheirWindowsAndHostileTextStaysText) {
  const Rendered r = Render("failures", Quote(std::string(SIM_SCENARIO_DIR) + "/report_failures.json"));
  ExpectWholePicture(r);
  const std::vector<Tag> tags = Tags(r.dom);
  std::set<std::string> failed;
  std::set<std::string> wraps;
  for (const Tag& t : tags) {
    if (t.name == "g" && t.Has("window") && t.Has("failed")) failed.insert(t.attrs.at("data-index"));
    if (t.name == "g" && t.Has("window") && t.Has("wraps")) wraps.insert(t.attrs.at("data-index"));
  }
  // #2 playback (transport error), #5 the window that ends before it starts, #6 bad parameters.
  EXPECT_EQ(failed, (std::set<std::string>{"2", "5", "6"}));
  EXPECT_EQ(wraps, (std::set<std::string>{"5"}));
  // The hostile texts are there, as text, and nothing of them ran or became an element.
  for (const char* text : {"&lt;script&gt;console.error(\"xss-1\")&lt;/script&gt;",
                           "\"&gt;&lt;svg onload=console.error(\"xss-2\")&gt;",
                           "&lt;img src=x onerror=console.error(\"xss-3\")&gt;", "&lt;b&gt;nick&lt;/b&gt;"}) {
    EXPECT_NE(r.dom.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(r.console.find("xss-"), std::string::npos) << r.console;
  // The timeline and the latency histograms are the page's only pictures.
  size_t svgs = 0;
  for (const Tag& t : tags) svgs += t.name == "svg" && !t.Has("histogram") ? 1 : 0;
  EXPECT_EQ(svgs, 1u);
  size_t at = 0;
  const Tag* h = Group(tags, "highlights", "message 36", &at);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->attrs.at("data-count"), "3");  // two highlights and the soaring moment
  const Tag* heat = Group(tags, "heat", "message 35", &at);
  ASSERT_NE(heat, nullptr);
  EXPECT_EQ(heat->attrs.at("data-buckets"), "6");
}

TEST(ReportInBrowser, AFailedAnswerOfTheServiceHead) {
  const Rendered r = Render("head-code", Quote(std::string(SIM_SCENARIO_DIR) + "/head_code.json"));
  ExpectWholePicture(r);
  std::set<std::string> failed;
  for (const Tag& t : Tags(r.dom)) {
    if (t.name == "g" && t.Has("window") && t.Has("failed")) failed.insert(t.attrs.at("data-message"));
  }
  EXPECT_EQ(failed, (std::set<std::string>{"35", "36"}));
  EXPECT_EQ(r.dom.find("class=\"heat\""), std::string::npos);  // no heat curve came back
}

TEST(ReportInBrowser, AnEmptyScenarioStillGivesAPage) {
  const fs::path file = OutDir() / "empty.json";
  std::ofstream(file) << "{}";
  const Rendered r = Render("empty", Quote(file.string()));
  ExpectWholePicture(r);
  EXPECT_NE(r.dom.find("no message was sent"), std::string::npos);
  EXPECT_NE(r.dom.find("id=\"summary\""), std::string::npos);
}

// 2,880 buckets and 1,000 highlights: the file stays small, every bucket and highlight is
// drawn, and the labels are thinned instead of piled up.
TEST(ReportInBrowser, ScalesToALongCurveAndManyHighlights) {
  json items = json::array();
  for (int i = 0; i < 2880; ++i) items.push_back({{"from", i * 30}, {"to", i * 30 + 30}, {"count", (i * 37) % 50 + (i == 2000 ? 900 : 0)}});
  json highlights = json::array();
  for (int i = 0; i < 1000; ++i) {
    highlights.push_back({{"type", 1}, {"vid", i}, {"title", "moment " + std::to_string(i)}, {"eventName", "e"},
                          {"eventTime", "now-" + std::to_string(86000 - i * 86) + "s"}});
  }
  const json scenario = {
      {"services",
       {{"getLiveBarrageThermodynamic", {{"reply", {{"head", {{"code", 0}, {"msg", ""}}}, {"items", items}}}}},
        {"getHighlightReplay", {{"reply", {{"head", {{"code", 0}, {"msg", ""}}}, {"items", highlights}}}}}}},
      {"messages",
       {{{"id", 35}, {"text", "{\"start_time\":{now-24h},\"end_time\":{now},\"interval\":30}"}},
        {{"id", 36}, {"text", "{\"start_time\":{now-24h},\"end_time\":{now}}"}}}}};
  const fs::path file = OutDir() / "scale.json";
  std::ofstream(file) << scenario.dump();
  const Rendered r = Render("scale", Quote(file.string()));
  ExpectWholePicture(r);
  EXPECT_LT(r.report.size(), 2u * 1024 * 1024);
  std::cout << "scale report: " << r.report.size() << " bytes\n";
  const std::vector<Tag> tags = Tags(r.dom);
  size_t at = 0;
  const Tag* heat = Group(tags, "heat", "message 35", &at);
  ASSERT_NE(heat, nullptr);
  EXPECT_EQ(heat->attrs.at("data-buckets"), "2880");
  const Tag* h = Group(tags, "highlights", "message 36", &at);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->attrs.at("data-count"), "1000");
  size_t labels = 0;
  for (const Tag& t : Inside(tags, at)) labels += t.Has("hl-label") ? 1 : 0;
  EXPECT_GT(labels, 5u);
  EXPECT_LT(labels, 100u);
  size_t ticks = 0;
  for (const Tag& t : tags) ticks += t.name == "text" && t.Has("tick") && !t.Has("rel") ? 1 : 0;
  EXPECT_LE(ticks, 12u);
}

}  // namespace
