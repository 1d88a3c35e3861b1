// The program run for real on private Xvfb screens and driven with xdotool,
// in a working directory laid out like the generated one: bin/ (started
// there), models/, caches/, movies/.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CubeModel.h"
#include "Files.h"
#include "GLWindow.h"

using namespace zolt::test;

namespace {

std::string chomp(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Waits may use the test's own timeout (one test per process) but a margin.
const double kProcessStart = monotonicSeconds();
double patience() {
  return std::max(10.0, kProcessStart + ZOLT_TEST_TIMEOUT - 20.0 - monotonicSeconds());
}

template <class Cond>
bool eventually(Cond cond) {
  for (double end = monotonicSeconds() + patience(); !cond() && monotonicSeconds() < end;)
    sleepSeconds(0.1);
  return cond();
}

// A private Xvfb server with a screen "<width>x<height>x<depth>"; -noreset (a
// reset drops a program connecting meanwhile), replaced when no client reaches it.
struct XServer {
  std::unique_ptr<Program> server;
  std::string display;  // ":N"; empty when the server did not start
  explicit XServer(const std::string& screen = "1280x1024x24") {
    const double end = monotonicSeconds() + patience();
    for (int i = 0; i < 10 && display.empty() && monotonicSeconds() < end; ++i) {
      server = std::make_unique<Program>(
          "/", std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", screen,
                                        "-nolisten", "tcp", "-noreset"});
      // The server writes its display number once it listens.
      std::string n;
      while (!server->exited() && monotonicSeconds() < end &&
             (n = server->out()).find('\n') == n.npos)
        sleepSeconds(0.025);
      if (n.find('\n') == n.npos) continue;
      Program probe("/", {"xdotool", "getdisplaygeometry"}, {"DISPLAY=:" + chomp(n)});
      if (probe.waitForExit(std::max(1.0, end - monotonicSeconds())) && probe.status == 0)
        display = ":" + chomp(n);
    }
    if (display.empty()) ADD_FAILURE() << "no Xvfb display a client reaches: " << server->err();
  }
};

std::vector<std::string> programEnv(const XServer& server, const std::string& extra) {
  std::vector<std::string> env = {
      "DISPLAY=" + server.display, "LIBGL_ALWAYS_SOFTWARE=1",
      std::string("ASAN_OPTIONS=") +
          (std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") + ":detect_leaks=0"};
  if (!extra.empty()) env.push_back(extra);
  return env;
}

// The program on a server, its window found by the title's start.
struct XProgram : Program {
  const XServer& x;
  std::string window;
  // Mesa's unloaded modules look like leaks to LeakSanitizer. extraEnv:
  // one more "NAME=value" for the program.
  XProgram(const XServer& server, const std::string& dir, const std::string& extraEnv = "")
      : Program(dir, {ZOLT_PROGRAM}, programEnv(server, extraEnv)), x(server) {
    if (server.display.empty()) return;
    for (const double end = monotonicSeconds() + patience();
         window.empty() && !exited() && monotonicSeconds() < end; sleepSeconds(0.05))
      std::istringstream(xdotool("search --name '^ZOLT'")) >> window;
    if (window.empty()) ADD_FAILURE() << "no window; exited " << exited() << ": " << err();
  }
  // Runs xdotool on the display; "%w" stands for the window.
  std::string xdotool(std::string args) const {
    for (size_t at = args.find("%w"); at != args.npos; at = args.find("%w", at))
      args.replace(at, 2, window);
    Program p("/", {"/bin/sh", "-c", "xdotool " + args}, {"DISPLAY=" + x.display});
    p.waitForExit();
    return chomp(p.out());
  }
  std::string title() const { return window.empty() ? "" : xdotool("getwindowname %w"); }
  void key(const std::string& keys) const { xdotool("key --window %w " + keys); }
  // Waits as long as the test may for a title that satisfies pred; the last seen.
  template <class Pred>
  std::string waitForTitle(Pred pred) {
    const double end = monotonicSeconds() + patience();
    std::string t = title();
    for (; !pred(t) && monotonicSeconds() < end; t = title()) sleepSeconds(0.05);
    return t;
  }
  Image screenshot() const {
    return screenshotWindow(x.display, std::strtoul(window.c_str(), nullptr, 10));
  }
  // Move, press and release with pauses of two frames (0.2 to 2 s): the
  // panel samples buttons per frame.
  void click(int x, int y) const {
    const std::string t = title();
    const double fps = t.find(" @ ") == t.npos ? 0.0 : std::atof(t.c_str() + t.find(" @ ") + 3);
    const std::string pause =
        " sleep " + std::to_string(fps > 0.0 ? std::clamp(2.0 / fps, 0.2, 2.0) : 0.5);
    xdotool("mousemove --window %w " + std::to_string(x) + " " + std::to_string(y) + pause +
            " mousedown 1" + pause + " mouseup 1" + pause);
  }
  // u on a hidden panel; whether its strip then covers the top 20 rows.
  bool showPanel() const {
    auto strip = [this] {
      Image s = screenshot();
      s.height = std::min(20, s.height);
      return s;
    };
    const Image hidden = strip();
    key("u");
    return eventually([&] { return countDifferentPixels(hidden, strip(), 10) > hidden.width * 5; });
  }
  // Pixels that differ from the background (the top left corner).
  long bodyPixels() const {
    const Image shot = screenshot();
    return shot.empty() ? -1 : countDiffering(shot, shot.at(2, 2), 24);
  }
  long residentMB() const {
    const std::string s = readFile("/proc/" + std::to_string(pid()) + "/status");
    return s.find("VmRSS:") == s.npos ? -1 : std::atol(s.c_str() + s.find("VmRSS:") + 6) >> 10;
  }
  // After a quit: status 0 and "EXIT." on the last line.
  void expectExit() {
    ASSERT_TRUE(waitForExit(patience()));
    EXPECT_EQ(status, 0) << err();
    const std::string o = out();
    EXPECT_EQ(o.substr(o.size() < 7 ? 0 : o.size() - 7), "\nEXIT.\n") << o;
  }
};

struct RunDirectory {
  TempDir t;
  RunDirectory() {
    for (const char* d : {"bin", "models", "caches", "movies"}) mkdir(t.file(d).c_str(), 0777);
    writeFile(t.file("bin/ZOLT.init"),
              "MODELS_PATH ../models/\nCACHES_PATH ../caches/\nMOVIES_PATH ../movies/\n");
  }
  // The cube as a model with 20 steps per second; extra lines follow.
  void addModel(const std::string& name, const std::string& extra = "") {
    writeCubeModel(t.file("models/"), name, "LEVEL 2\nMATERIAL 1e6 0.33 1000 5 1 0.05\n" + extra);
  }
  void addLargeModel(const std::string& name) { addGenerated("bunnyLarge", name); }
  // A generated model's files (source.*) under the name given.
  void addGenerated(const std::string& source, const std::string& name) {
    for (const auto& f : std::filesystem::directory_iterator(ZOLT_MODELS_DIR)) {
      const std::string file = f.path().filename().string();
      if (file.rfind(source + ".", 0) == 0)
        writeFile(t.file("models/" + name + file.substr(source.size())),
                  readFile(f.path().string()));
    }
  }
  std::string bin() const { return t.file("bin"); }
};

// Where a title's rest starts after its base "ZOLT v<version> (<date>) "; -1
// when it does not start so.
int baseTitleEnd(const std::string& t) {
  int n = -1;
  std::sscanf(t.c_str(), "ZOLT v%*[^ (] (%*[^)])%n", &n);
  return n >= 0 && t.rfind("ZOLT v", 0) == 0 && t[n] == ' ' ? n + 1 : -1;
}

// The rate of a title whose rest is the rate with two decimals and the
// cube's status (no force, no gravity, the largest displacement); else -1.
double cubeRate(const std::string& t) {
  const int b = baseTitleEnd(t);
  int point = 0, end = 0;
  char c;
  return b >= 0 &&
                 std::sscanf(t.c_str() + b,
                             " @ %*[0-9].%n%*[0-9]%n fps -- No Force -- No Gravity -- maxu: %c",
                             &point, &end, &c) == 1 &&
                 end - point == 2
             ? std::atof(t.c_str() + b + 3)
             : -1.0;
}

// The largest displacement a title shows; -1 without one.
double maxu(const std::string& t) {
  const size_t at = t.find("maxu: ");
  return at == t.npos ? -1.0 : std::atof(t.c_str() + at + 6);
}

bool hasRate(const std::string& t) { return t.find(" fps -- ") != t.npos; }

// Pixels of shot in [x0, x1) x [y0, y1) that satisfy pred; none without a shot.
template <class Pred>
long countIn(const Image& shot, int x0, int y0, int x1, int y1, Pred pred) {
  long n = 0;
  for (int y = y0; y < std::min(y1, shot.height); ++y)
    for (int x = x0; x < std::min(x1, shot.width); ++x) n += pred(shot.at(x, y));
  return n;
}

}  // namespace

TEST(Window, SizeFollowsTheScreenAndWithoutTheDefaultModelItWaitsForAChoice) {
  RunDirectory dir;
  dir.addModel("bunny");
  XServer large("1280x1024x24"), small("1024x768x24");
  ASSERT_TRUE(!large.display.empty() && !small.display.empty());
  XProgram onLarge(large, dir.bin()), onSmall(small, dir.bin());
  const struct {
    XProgram& p;
    const char* geometry;
  } rows[] = {{onLarge, "X=128\nY=128\nWIDTH=1024\nHEIGHT=768\n"},
              {onSmall, "X=112\nY=84\nWIDTH=800\nHEIGHT=600\n"}};
  for (const auto& r : rows) {
    ASSERT_NE(r.p.window, "") << r.p.err();
    const std::string g = r.p.xdotool("getwindowgeometry --shell %w");
    EXPECT_NE(g.find(r.geometry), std::string::npos) << g;
  }
  XProgram& p = onLarge;
  sleepSeconds(1.1);
  // No frames run: the title keeps the base title, nothing was loaded.
  const std::string base = p.title();
  EXPECT_EQ(baseTitleEnd(base), int(base.size())) << base;
  EXPECT_EQ(p.out().find("Load file"), std::string::npos);
  // "Select a Model": white text in the centre of the window, and only there
  // below the control panel, which shows while no model is loaded. The panel
  // takes its size over its first frames, later on a loaded machine.
  const int panelBottom = 110;
  Image shot;
  EXPECT_TRUE(eventually([&] {
    shot = p.screenshot();
    return countDiffering(shot, {0, 0, 0}, 10) > 0.9 * shot.width * 100;
  }));
  ASSERT_FALSE(shot.empty());
  auto white = [](Rgb c) { return c.r >= 200 && c.g >= 200 && c.b >= 200; };
  const int w = shot.width, h = shot.height;  // the centre: |2x - w| < w / 4, |2y - h| < 40
  const long inCentre = countIn(shot, 3 * w / 8 + 1, h / 2 - 19, 5 * w / 8, h / 2 + 20, white);
  EXPECT_GT(inCentre, 100);
  EXPECT_EQ(countIn(shot, 0, panelBottom, w, h, white), inCentre);
  // The red "Press [u] to show controls" in the top right: under the panel,
  // then, once u hides the panel, the way back to it.
  auto hint = [](const Image& s) {
    return countIn(s, s.width * 4 / 5, 0, s.width, s.height / 16,
                   [](Rgb c) { return c.r > 150 && c.g < 80 && c.b < 80; });
  };
  EXPECT_EQ(hint(shot), 0);
  p.key("u");
  EXPECT_TRUE(eventually([&] { return hint(p.screenshot()) > 20; }));
  for (const auto& r : rows) {
    r.p.key("q");
    r.p.expectExit();
  }
}

// One session on the default model, a free cube, with "bunny", a cube held
// at its y = 0 face, besides: the first title, the control panel (1024 x 768
// window, built-in font), the keys, choosing "bunny" in the panel while the
// worker steps, the mouse on it, and Pause and Quit in the panel, which act
// through controlCallback's window actions (ids 2 and 1).
TEST(Window, ASessionWithTitleKeysPanelAndMouse) {
  RunDirectory dir;
  dir.addModel("bunnyFurTex");
  dir.addModel("bunny", "FIXED_VERTICES 4 1 2 5 6\n");
  XServer x;
  XProgram p(x, dir.bin());
  ASSERT_NE(p.window, "") << p.err();
  // The first rate covers the first second of the paced loop.
  const std::string title = p.waitForTitle(hasRate);
  const double rate = cubeRate(title);
  EXPECT_GT(rate, 0.0) << title;
  EXPECT_LE(rate, 21.0) << title;
  EXPECT_NE(p.out().find(std::string(42, '-') + "\n\nLoad file \"bunnyFurTex\" ...\n"),
            std::string::npos)
      << p.out();
  // Waits for a title that holds part and whose maxu satisfies pred.
  auto waitFor = [&](const std::string& part, auto pred) {
    return p.waitForTitle(
        [&](const std::string& t) { return t.find(part) != t.npos && pred(maxu(t)); });
  };
  // Red pixels of the "Press [u] to show controls" hint in the top right,
  // bright or (faint) barely showing through the panel.
  auto hintPixels = [&](bool faint = false) {
    const Image s = p.screenshot();
    return countIn(s, s.width * 4 / 5, 0, s.width, s.height / 16, [faint](Rgb c) {
      return faint ? c.r > c.g + 6 : c.r > 150 && c.g < 80 && c.b < 80;
    });
  };

  // The panel is hidden at start; u shows its strip over the top of the
  // window, the hint with it, and hides it again.
  EXPECT_GT(hintPixels(), 20);
  // Whether the title stands still over 1.2 s (a rate shows once a second).
  auto standsStill = [&] {
    const std::string before = p.title();
    sleepSeconds(1.2);
    return p.title() == before;
  };
  EXPECT_TRUE(p.showPanel());
  // The strip is opaque: not even a faint hint shows through.
  EXPECT_TRUE(eventually([&] { return hintPixels(true) == 0; })) << hintPixels(true);
  p.key("u");
  EXPECT_TRUE(eventually([&] { return hintPixels() > 20; })) << hintPixels();
  // A press on the strip, dragged down onto the body and back, never pulls.
  ASSERT_TRUE(p.showPanel());
  p.xdotool(
      "mousemove --window %w 900 12 sleep 0.2 mousedown 1 sleep 0.2 mousemove --window %w "
      "512 384 sleep 0.3 mousemove --window %w 500 300 sleep 0.3 mouseup 1 sleep 0.2");
  sleepSeconds(1.1);
  EXPECT_EQ(maxu(p.title()), 0.0) << p.title();
  p.key("u");

  // Keys: gravity makes the free cube fall for ever.
  p.key("g");
  const double falling = maxu(waitFor(" -- Gravity -- ", [](double u) { return u > 0; }));
  EXPECT_GT(falling, 0.0) << p.title();
  EXPECT_GT(maxu(waitFor("", [&](double u) { return u > falling; })), falling);
  // Paused, the title stands still; a blank advances one step.
  p.key("p");
  EXPECT_TRUE(eventually(standsStill)) << p.title();
  const std::string paused = p.title();
  sleepSeconds(1.2);
  EXPECT_EQ(p.title(), paused);
  p.key("space");
  sleepSeconds(1.1);
  p.key("space");
  const double still = maxu(paused);
  EXPECT_GT(maxu(waitFor("", [&](double u) { return u > still; })), still);
  p.key("p r");
  const std::string reset = waitFor("No Gravity -- maxu: 0.0000", [](double) { return true; });
  EXPECT_NE(reset.find("No Gravity -- maxu: 0.0000"), std::string::npos) << reset;
  // Wireframe draws fewer pixels of the body.
  const long filled = p.bodyPixels();
  p.key("F1");
  EXPECT_TRUE(eventually([&] { return p.bodyPixels() < filled * 3 / 4; })) << filled;

  // "bunny" is the model list's second entry, below the empty one.
  ASSERT_TRUE(p.showPanel());
  p.click(100, 17);
  p.click(100, 57);
  EXPECT_TRUE(eventually([&] { return p.out().find("Load file \"bunny\" ...") != p.out().npos; }))
      << p.out();
  sleepSeconds(1.2);
  EXPECT_TRUE(hasRate(p.waitForTitle(hasRate))) << p.title();

  // The mouse on the held cube (the loaded model hid the panel). The body's
  // centre on the screen first.
  const Image shot = p.screenshot();
  ASSERT_FALSE(shot.empty());
  const Rgb bg = shot.at(2, 2);
  long n = 0, sx = 0, sy = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const Rgb c = shot.at(x, y);
      const bool body = std::abs(c.r - bg.r) + std::abs(c.g - bg.g) + std::abs(c.b - bg.b) > 72;
      n += body, sx += body * x, sy += body * y;
    }
  ASSERT_GT(n, 1000);
  const std::string at = std::to_string(sx / n) + " " + std::to_string(sy / n);
  // A left drag in pull mode moves the body; after the release it returns.
  p.xdotool("mousemove --window %w " + at + " sleep 0.2 mousedown 1 sleep 0.2 " +
            "mousemove_relative 120 0 sleep 0.2");
  const double pulled = maxu(waitFor("", [](double u) { return u > 0.01; }));
  p.xdotool("mouseup 1");
  EXPECT_GT(pulled, 0.01) << p.title();
  EXPECT_LT(maxu(waitFor("", [&](double u) { return u < pulled / 2; })), pulled / 2);
  // A right drag turns the view: the silhouette changes.
  const Image before = p.screenshot();
  p.xdotool("mousemove --window %w " + at + " sleep 0.2 mousedown 3 sleep 0.2 " +
            "mousemove_relative 0 80 sleep 0.3 mouseup 3");
  EXPECT_TRUE(eventually([&] { return countDifferentPixels(before, p.screenshot(), 24) > 2000; }));
  // The wheel down zooms out: a smaller body.
  const long near = p.bodyPixels();
  p.xdotool("mousemove --window %w " + at + " click --repeat 3 --delay 150 5");
  EXPECT_TRUE(eventually([&] { return p.bodyPixels() < near * 3 / 4; })) << near;

  // The Simulation rollout's Pause box stops the title; Quit ends.
  ASSERT_TRUE(p.showPanel());
  p.click(250, 17);
  p.click(197, 73);
  EXPECT_TRUE(eventually(standsStill)) << p.title();
  const std::string stopped = p.title();
  sleepSeconds(1.5);
  EXPECT_EQ(p.title(), stopped);
  p.click(40, 63);
  p.expectExit();
}

// The generated default model with its fur: "Specular Color" opens the
// colour picker over the middle of the window, a right press picks and a
// left click closes it; the Fur box off shrinks the silhouette by more
// than 3 %.
TEST(Window, ColourPickerAndFurBoxOnTheDefaultModel) {
  RunDirectory dir;
  for (const char* ext : {".config", ".ele", ".node", ".params", ".level2.params", ".obj", ".tga"})
    writeFile(dir.t.file("models/bunnyFurTex") + ext,
              readFile(std::string(ZOLT_MODELS_DIR) + "bunnyFurTex" + ext));
  XServer x;
  XProgram p(x, dir.bin());
  ASSERT_NE(p.window, "") << p.err();
  ASSERT_TRUE(hasRate(p.waitForTitle(hasRate))) << p.title();
  // Software-drawn fur frames are slow under load: wait for what a step
  // shows instead of sleeping a fixed time.
  auto lit = [&](int x, int y) {  // a panel control drawn at (x, y)
    const Image shot = p.screenshot();
    return !shot.empty() && shot.at(x, y).b > 60;
  };
  p.key("u");
  ASSERT_TRUE(eventually([&] { return lit(580, 40); }));
  p.click(580, 40);  // "Color"
  ASSERT_TRUE(eventually([&] { return lit(520, 132); }));
  p.click(564, 132);         // "Specular Color"
  auto brightColumn = [&] {  // the picker's brightness column, white at its top
    return countIn(p.screenshot(), 850, 260, 955, 300, [](Rgb c) { return c.r > 200; });
  };
  EXPECT_TRUE(eventually([&] { return brightColumn() > 2000; })) << brightColumn();
  p.xdotool(
      "mousemove --window %w 150 280 sleep 0.2 mousedown 3 sleep 0.2 mouseup 3 sleep 0.3 "
      "mousedown 1 sleep 0.2 mouseup 1");
  EXPECT_TRUE(eventually([&] { return p.out().find("Set Color: ") != std::string::npos; }))
      << p.out();
  // The body below the strip and left of the logo, in a frame that shows the
  // panel (the disc of a weight binding covers the window), once two such
  // frames agree; else 0.
  long last = 0;
  auto settledSilhouette = [&] {
    const Image shot = p.screenshot();
    const long s = shot.empty() || shot.at(420, 17).b <= 60
                       ? 0
                       : countIn(shot, 320, 200, 800, 660,
                                 [](Rgb c) { return std::max({c.r, c.g, c.b}) > 40; });
    const long before = last;
    last = s;
    return s > 0 && std::labs(s - before) * 100 < s ? s : 0;
  };
  // The closing picker uncovers the body over the next frames.
  ASSERT_TRUE(eventually([&] { return brightColumn() < 200; })) << brightColumn();
  long withFur = 0;
  ASSERT_TRUE(eventually([&] { return (withFur = settledSilhouette()) > 0; }));
  p.click(420, 17);  // "RenderSurf/Vol"
  ASSERT_TRUE(eventually([&] { return lit(360, 63); }));
  p.click(360, 63);  // "Fur"
  // The bare surface: smaller, yet still there.
  long bare = 0;
  EXPECT_TRUE(eventually([&] {
    bare = settledSilhouette();
    return withFur > 1.03 * bare && 2 * bare > withFur;
  })) << withFur << " " << bare;
  p.key("q");
  p.expectExit();
}

// Unloading the 86k-vertex model gives its 150 MB back (within 100 MB). With no
// model, a click opens the list and a quick click loads an entry; over the
// open list the wheel scrolls it and never zooms the body behind.
TEST(Window, UnloadingTheLargeModelGivesItsMemoryBackAndTheListWorksWithoutAModel) {
  RunDirectory dir;
  dir.addLargeModel("Large");  // entries: "", Large, bunnyFurTex, m01, ... 17 pixels apart
  for (const char* name :
       {"bunnyFurTex", "m01", "m02", "m03", "m04", "m05", "m06", "m07", "m08", "m09", "m10"})
    dir.addModel(name);
  XServer x;
  XProgram p(x, dir.bin());
  ASSERT_NE(p.window, "") << p.err();
  ASSERT_TRUE(hasRate(p.waitForTitle(hasRate))) << p.title();
  auto listOpen = [&] {  // the entries' text
    return countIn(p.screenshot(), 52, 30, 150, 170, [](Rgb c) { return c.g > 150; }) > 100;
  };
  const long before = p.residentMB();
  long loaded = 0;
  for (const int entry : {1, 0}) {
    ASSERT_TRUE(p.showPanel());  // a loaded model hides it
    p.click(100, 17);
    ASSERT_TRUE(eventually(listOpen));
    p.click(90, 42 + 17 * entry);
    if (entry == 0) break;
    EXPECT_TRUE(eventually([&] { return (loaded = p.residentMB()) > before + 150; })) << loaded;
    sleepSeconds(1.2);
    ASSERT_TRUE(hasRate(p.waitForTitle(hasRate))) << p.title();
  }
  ASSERT_TRUE(eventually([&] { return !hasRate(p.title()); })) << p.title();
#if !defined(__SANITIZE_ADDRESS__)  // its allocator holds freed memory in quarantine
  EXPECT_TRUE(eventually([&] { return p.residentMB() < before + 100; }))
      << before << " MB before, " << loaded << " loaded, " << p.residentMB() << " after";
#endif
  // Press and release 50 ms apart, no move after: both arrive between frames.
  auto quickClick = [&p](int cx, int cy) {
    p.xdotool("mousemove --window %w " + std::to_string(cx) + " " + std::to_string(cy) +
              " sleep 0.3 mousedown 1 sleep 0.05 mouseup 1");
  };
  sleepSeconds(1.0);
  quickClick(100, 17);
  EXPECT_TRUE(eventually(listOpen));
  quickClick(90, 110);
  EXPECT_TRUE(eventually([&] { return p.out().find("Load file \"m02\" ...") != p.out().npos; }))
      << p.out();
  ASSERT_TRUE(hasRate(p.waitForTitle(hasRate))) << p.title();

  ASSERT_TRUE(p.showPanel());
  const long body = p.bodyPixels();
  p.click(100, 17);
  ASSERT_TRUE(eventually(listOpen));
  p.xdotool("mousemove --window %w 90 100 sleep 0.5");
  const Image top = p.screenshot();
  ASSERT_FALSE(top.empty());
  p.xdotool("click --repeat 3 --delay 150 5");
  EXPECT_TRUE(eventually([&] { return countDifferentPixels(top, p.screenshot(), 60) > 50; }));
  p.click(600, 500);  // closes the list; the press stays with the panel
  sleepSeconds(0.5);
  EXPECT_LT(std::labs(p.bodyPixels() - body) * 20, body) << body;
  p.key("q");
  p.expectExit();
}

// A cold load of bunnyLarge draws the progress disc (0.5, 0.1, 0.05), half
// axes a quarter of the window; a cold load of bunnyLarge or of the default
// model (render surface and fur, whose weights are bound on loading) prints
// no percentages; step lines stay.
TEST(Window, ColdLoadDrawsTheProgressDiscAndPrintsNoPercentages) {
  const struct {
    const char* source;
    bool disc;  // the large model's load lasts long enough to catch the disc
    const char* stepLine;
  } rows[] = {{"bunnyLarge", true, "Generating Matrix Hierarchy .........\n"},
              {"bunnyFurTex", false, "Generating surface weights\n"}};
  auto isDisc = [](Rgb c) {
    return std::abs(c.r - 128) <= 6 && std::abs(c.g - 26) <= 6 && std::abs(c.b - 13) <= 6;
  };
  XServer x;
  ASSERT_FALSE(x.display.empty());
  for (const auto& r : rows) {
    SCOPED_TRACE(r.source);
    RunDirectory dir;
    dir.addGenerated(r.source, "bunnyFurTex");
    XProgram p(x, dir.bin());
    ASSERT_NE(p.window, "") << p.err();
    // Twice the smaller of the disc's halves above and below the middle, per
    // mille of the window: the whole disc, pi / 16, is 196.
    long most = 0;
    ASSERT_TRUE(eventually([&] {
      if (r.disc) {
        const Image s = p.screenshot();
        const long half = std::min(countIn(s, 0, 0, s.width, s.height / 2, isDisc),
                                   countIn(s, 0, s.height / 2, s.width, s.height, isDisc));
        if (!s.empty()) most = std::max(most, 2000 * half / (long(s.width) * s.height));
      }
      return hasRate(p.title());
    })) << p.out();
    EXPECT_TRUE(!r.disc || most > 180) << most;  // nothing covers the disc
    p.key("q");
    p.expectExit();  // the console's last lines are out only now
    const std::string out = p.out();
    EXPECT_NE(out.find(r.stepLine), std::string::npos) << out;
    EXPECT_EQ(out.find("==>"), std::string::npos) << out;
    EXPECT_EQ(out.find(" %"), std::string::npos) << out;
  }
}

// A green cube beside a sphere barrier, and falling onto a ground barrier:
// the barrier shows in its own colour with texturing on (as a model starts;
// no texture path given) and off (t). Only untextured is the body green.
TEST(Window, BarriersShowInTheirColourWithAndWithoutTexturing) {
  // Pixels in the hue of k: each channel over the brightest within 0.08 of k's.
  auto pixelsOfHue = [](const Image& shot, Rgb k) {
    const double km = std::max({k.r, k.g, k.b});
    return countIn(shot, 0, 0, shot.width, shot.height, [&](Rgb c) {
      const double m = std::max({c.r, c.g, c.b});
      return m > 60 && std::abs(c.r / m - k.r / km) < 0.08 && std::abs(c.g / m - k.g / km) < 0.08 &&
             std::abs(c.b / m - k.b / km) < 0.08;
    });
  };
  const struct {
    const char* barrier;
    Rgb colour;
    bool falls;
  } rows[] = {
      {"SPHERE_BARRIER 1.7 0.5 0.5 0.5", {51, 0, 255}, false},
      {"GROUND_BARRIER -1.5 -0.3 -1.5 -1.5 -0.3 1.5 1.5 -0.3 1.5 1.5 -0.3 -1.5",
       {191, 171, 145},
       true},
  };
  XServer x;
  ASSERT_FALSE(x.display.empty());
  for (const auto& r : rows) {
    RunDirectory dir;
    dir.addModel("bunnyFurTex", "COLOR 40 200 40\n" + std::string(r.barrier) + "\n");
    XProgram p(x, dir.bin());
    ASSERT_NE(p.window, "") << p.err();
    ASSERT_TRUE(hasRate(p.waitForTitle(hasRate))) << p.title();
    if (r.falls) p.key("g");
    for (const bool textured : {true, false}) {
      if (!textured) p.key("t");
      Image shot;
      EXPECT_TRUE(eventually([&] {
        shot = p.screenshot();
        return (pixelsOfHue(shot, {40, 200, 40}) > 1000) != textured;
      })) << r.barrier
          << " textured " << textured;
      EXPECT_GT(pixelsOfHue(shot, r.colour), 5000) << r.barrier << " textured " << textured;
    }
    p.key("q");
    p.expectExit();
  }
}

// A body whose element file has no face masks, as generators write it,
// is pulled as the samples are: a left drag held on it moves it.
TEST(Window, AMeshWithoutFaceMasksIsPulled) {
  RunDirectory dir;
  dir.addModel("bunnyFurTex");
  writeFile(dir.t.file("models/bunnyFurTex.ele"), kCubeEleWithoutMasks);
  XServer x;
  XProgram p(x, dir.bin());
  ASSERT_NE(p.window, "") << p.err();
  ASSERT_TRUE(hasRate(p.waitForTitle(hasRate))) << p.title();
  p.xdotool(
      "mousemove --window %w 512 384 sleep 0.3 mousedown 1 sleep 0.3 mousemove_relative 100 0"
      " sleep 1.5");
  const std::string pulled = p.title();
  p.xdotool("mouseup 1");
  EXPECT_GT(maxu(pulled), 0.0) << pulled;
  p.key("q");
  p.expectExit();
}

// The default model, zoomed in two wheel steps (twice as large, more of its
// shells on the screen), squeezed at the ear tip and the head (100 pixels
// right, held 1 s) and dragged by the ear, with two rasteriser threads as a
// small machine has: the title, which the frame loop sets once a second,
// never stands still for 3 s, so no frame (fur shells included) holds the
// window.
TEST(Window, SqueezesAndEarDragsOnTheDefaultModelNeverStallTheWindow) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the renderer's cost, which the Release run checks";
#endif
  RunDirectory dir;
  dir.addGenerated("bunnyFurTex", "bunnyFurTex");
  XServer x;
  XProgram p(x, dir.bin(), "LP_NUM_THREADS=2");
  ASSERT_NE(p.window, "") << p.err();
  ASSERT_TRUE(hasRate(p.waitForTitle(hasRate))) << p.title();
  sleepSeconds(1.2);  // the first frames bind and compile
  p.xdotool("mousemove --window %w 512 384 click --repeat 2 --delay 150 4 sleep 1.5");
  // The ear tip (below the body's top row) and the head (left of its
  // rightmost pixel).
  const Image shot = p.screenshot();
  ASSERT_FALSE(shot.empty());
  const Rgb bg = shot.at(2, 2);
  auto body = [&](int px, int py) {
    const Rgb c = shot.at(px, py);
    return std::abs(c.r - bg.r) + std::abs(c.g - bg.g) + std::abs(c.b - bg.b) > 72;
  };
  int top = shot.height, right = -1, rightY = 0;
  for (int y = shot.height / 16; y < shot.height * 7 / 8; ++y)  // below the texts, above the logo
    for (int px = shot.width / 4; px < shot.width * 3 / 4; ++px) {
      if (!body(px, y)) continue;
      top = std::min(top, y);
      if (px > right) right = px, rightY = y;
    }
  ASSERT_LT(top, rightY) << "no body";
  long earX = 0, n = 0;
  for (int px = 0; px < shot.width; ++px)
    if (body(px, top + 12)) earX += px, ++n;
  ASSERT_GT(n, 0);
  const std::string ear = std::to_string(earX / n) + " " + std::to_string(top + 12);
  const std::string head = std::to_string(right - 30) + " " + std::to_string(rightY);

  // The longest time the title stood still while the actions ran.
  std::atomic<bool> acting{true};
  double longest = 0.0;
  std::thread watch([&] {
    std::string last = p.title();
    for (double since = monotonicSeconds(); acting; sleepSeconds(0.1)) {
      const std::string t = p.title();
      const double now = monotonicSeconds();
      if (t != last) last = t, since = now;
      longest = std::max(longest, now - since);
    }
  });
  auto act = [&](const std::string& at, int dx) {
    p.xdotool("mousemove --window %w " + at + " sleep 0.2 mousedown 1 sleep 0.2 " +
              "mousemove_relative " + std::to_string(dx) + " 0 sleep 1 mouseup 1 sleep 0.3");
  };
  p.key("m m");  // pulling, point pick, squeezing
  double squeezed = 0.0;
  for (int i = 0; i < 14; ++i) {
    act(i % 2 ? head : ear, 100);
    squeezed = std::max(squeezed, maxu(p.title()));
  }
  p.key("m");  // pulling
  for (int i = 0; i < 8; ++i) act(ear, i % 2 ? -120 : 120);
  acting = false;
  watch.join();
  RecordProperty("longest_still_title_s", std::to_string(longest));
  EXPECT_GT(squeezed, 0.0) << p.title();
  EXPECT_LT(longest, 3.0);
  p.key("q");
  p.expectExit();
}

// A load whose caches cannot be written names the folder's reason once,
// however many caches (mesh, matrices, the surface's weights) it writes; a
// reason of one file itself (the weight file's name is a directory) is said.
TEST(Window, ALoadNamesWhyItsCachesCannotBeWrittenOnce) {
  const struct {
    const char* directory;  // made under the run directory; "" for none
    const char* reason;
  } rows[] = {{"", "Not a directory"},  // caches/ is a regular file
              {"caches/bunnyFurTex.cacheSurface.weightFur", "(it is a directory)"}};
  XServer x;
  ASSERT_FALSE(x.display.empty());
  for (const auto& r : rows) {
    SCOPED_TRACE(r.reason);
    RunDirectory dir;
    dir.addModel("bunnyFurTex", "RENDER_SURFACE_PATH cube.obj\n");
    // The cube's faces as a render surface, bound to its boundary.
    writeFile(dir.t.file("models/cube.obj"),
              "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 0 0 1\nv 1 0 1\nv 0 1 1\nv 1 1 1\n"
              "f 1 3 4\nf 1 4 2\nf 5 6 8\nf 5 8 7\nf 1 2 6\nf 1 6 5\n"
              "f 3 7 8\nf 3 8 4\nf 1 5 7\nf 1 7 3\nf 2 4 8\nf 2 8 6\n");
    if (*r.directory)
      mkdir(dir.t.file(r.directory).c_str(), 0777);
    else if (rmdir(dir.t.file("caches").c_str()) == 0)
      writeFile(dir.t.file("caches"), "");
    XProgram p(x, dir.bin());
    ASSERT_NE(p.window, "") << p.err();
    ASSERT_TRUE(hasRate(p.waitForTitle(hasRate))) << p.title();
    p.key("q");
    p.expectExit();
    const std::string out = p.out();
    const size_t load = out.find("Load file \"bunnyFurTex\"");
    ASSERT_NE(load, out.npos) << out;
    int said = 0;
    for (size_t at = out.find(r.reason, load); at != out.npos; at = out.find(r.reason, at + 1))
      ++said;
    EXPECT_EQ(said, 1) << out.substr(load);
    EXPECT_NE(out.find("Generating surface weights\n", load), out.npos) << out.substr(load);
  }
}
