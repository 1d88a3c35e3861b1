// Loading and switching models in a real window, in process: the window is
// opened once, models are loaded by name and through the model list, and
// the frame loop's GLUT events are run by hand.

#include <GL/freeglut.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Capture.h"
#include "CubeModel.h"
#include "Files.h"
#include "GuiSettings.h"
#include "ModelLoading.h"
#include "ProgramWindow.h"
#include "Run.h"
#include "Window.h"
#include "ZoltRenderable.h"

using namespace zolt::test;

// From GL/glx.h, whose X macros break gtest's headers: the window GLUT draws to.
extern "C" unsigned long glXGetCurrentDrawable();

namespace {

const char* const kCube = "LEVEL 2\nMATERIAL 1e6 0.33 1000 5 1 0.05\n";

class ModelLoading : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    window = new ProgramWindow;
    for (const char* name : {"bunny", "bunnyFur", "Cube"}) writeCubeModel(models(), name, kCube);
    writeCubeModel(models(), "broken", "LEVEL abc\n");
    // Listed last, each with one bad file.
    for (const char* name : {"zDirectory", "zFifo", "zMissing", "zText", "zVertex"})
      writeCubeModel(models(), name, kCube);
    std::remove((models() + "zMissing.node").c_str());
    std::remove((models() + "zDirectory.ele").c_str());
    mkdir((models() + "zDirectory.ele").c_str(), 0777);
    mkfifo((models() + "zFifo.params").c_str(), 0666);
    writeFile(models() + "zText.node", "8 3 0 0\n1 0 0 0\n");
    writeFile(models() + "zVertex.ele", "1 4 0\n1 1 2 3 99\n");
    window->open();
  }
  static void TearDownTestSuite() {
    window->close();
    delete window;
  }
  static std::string models() { return window->models(); }

  // Runs GLUT's pending events and timers for about the given time, and
  // the free-running frames that late frames switch to, as glutMainLoop
  // runs its idle function.
  static void runEvents(double seconds) {
    const double end = monotonicSeconds() + seconds;
    while (monotonicSeconds() < end) {
      glutMainLoopEvent();
      if (guiSettings.maxFps && currentRun) idleFrame();
      sleepSeconds(0.002);
    }
  }
  // xdotool on this process's window (a display can be shared with another
  // test's program, so not found by its title).
  static std::string xdotool(const std::string& command, const std::string& arg = "") {
    const std::string id = std::to_string(glXGetCurrentDrawable());
    std::vector<std::string> args = {"xdotool", command, "--window", id};
    if (command == "getwindowname") args.pop_back(), args.back() = id;
    if (!arg.empty()) args.push_back(arg);
    return runProgram("/", args, false).out;
  }
  static std::string title() {
    std::string t = xdotool("getwindowname");
    if (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
  }
  static std::string loadedName() {
    if (!currentRun) return "";
    return currentRun->renderSettings.basePath.substr(models().size());
  }

  static ProgramWindow* window;
};

ProgramWindow* ModelLoading::window = nullptr;

}  // namespace

TEST_F(ModelLoading, SelectionByNameLoadsOnlyTheExactMatchWithMappedChoices) {
  const struct {
    const char* name;
    int elementModel, scheme;
    const char* loaded;  // "" = nothing loaded
    int listIndex, runElementModel, runScheme;
  } rows[] = {
      {"bunnyFur", 0, 0, "bunnyFur", 4, 0, 0},
      {"bunny", 5, 4, "bunny", 3, 0, 5},  // element model 5 is not offered; 4 and 5 swap
      {"Cube", 2, 5, "Cube", 1, 2, 4},
      {"bunnyF", 0, 0, "", 0, 0, 0},
      {"broken", 0, 0, "", 2, 0, 0},  // refused by its configuration
      // Refused by a mesh or parameter file: the window goes on.
      {"zDirectory", 0, 0, "", 5, 0, 0},
      {"zFifo", 0, 0, "", 6, 0, 0},
      {"zMissing", 0, 0, "", 7, 0, 0},
      {"zText", 0, 0, "", 8, 0, 0},
      {"zVertex", 0, 0, "", 9, 0, 0},
      {"Cube", 0, 0, "Cube", 1, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const CapturedOutput out =
        captureBoth([&] { selectModel(false, r.elementModel, r.scheme, r.name, false); });
    EXPECT_EQ(loadedName(), r.loaded);
    EXPECT_EQ(modelChoice.listIndex, r.listIndex);
    if (!*r.loaded) {
      EXPECT_EQ(guiSettings.modelLoaded, 0);  // the display offers a choice
      if (r.listIndex > 0) {
        EXPECT_EQ(occurrences(out.out + out.err, "Error"), 1u) << out.out;
      }
      continue;
    }
    EXPECT_EQ(static_cast<int>(currentRun->elementModel), r.runElementModel);
    EXPECT_EQ(currentRun->integrationScheme, r.runScheme);
    EXPECT_NE(out.out.find(std::string(42, '-') + "\n\nLoad file \"" + r.name + "\" ...\n"),
              std::string::npos);
  }
}

TEST_F(ModelLoading, TheModelListReloadsAndItsEmptyEntryUnloads) {
  captureStdout([] { selectModel(true, 3, 1, "bunny", false); });
  ASSERT_EQ(loadedName(), "bunny");
  // Frames run: the title shows a rate after a second (longer on a loaded machine).
  for (int i = 0; i < 50 && title().find(" @ ") == std::string::npos; ++i) runEvents(0.5);
  EXPECT_NE(title().find(" @ "), std::string::npos) << title();

  // Reload with the kept choices; caches are not rebuilt this time.
  const std::string reload = captureStdout([] { modelListCallback(0); });
  EXPECT_NE(reload.find("Load file \"bunny\" ..."), std::string::npos);
  EXPECT_EQ(loadedName(), "bunny");
  EXPECT_FALSE(modelChoice.rebuildCaches);
  EXPECT_EQ(static_cast<int>(currentRun->elementModel), 3);
  EXPECT_EQ(currentRun->integrationScheme, 1);

  modelChoice.listIndex = 0;
  captureStdout([] { modelListCallback(0); });
  EXPECT_EQ(currentRun, nullptr);
  EXPECT_EQ(guiSettings.modelLoaded, 0);
  // The old chain's timer callbacks are dropped: no more frames, base title.
  runEvents(1.3);
  EXPECT_EQ(title(), baseTitle);
}

// The static scheme (the list's sixth scheme) on the free cube is refused:
// one line names a vertex and the free motions, frames go on and, gravity
// on, the body stays where it is (maxu 0, no non-finite state reset).
// Clamped at its y = 0 face it takes static steps and settles where a column
// under its own weight does: top displacement rho g L^2 / (2 E) = 0.0049,
// within 5 % (the clamp also holds the base's sideways give).
TEST_F(ModelLoading, TheStaticSchemeRefusesAFreeBodyOnceAndStepsAClampedOne) {
  const std::string line = "[LinSimulation, static] Error: the body of vertex ";
  const struct {
    const char* extra;
    size_t lines;
    double least, most;  // the title's maxu under gravity
  } rows[] = {{"", 1, 0.0, 0.0}, {"FIXED_VERTICES 4 1 2 5 6\n", 0, 0.00466, 0.00515}};
  // The title's maxu with gravity on; -1 without.
  auto gravityMaxu = [](const std::string& t) {
    const size_t at = t.find(" -- Gravity -- maxu: ");
    return at == t.npos ? -1.0 : std::atof(t.c_str() + at + 21);
  };
  // Runs frames until the title satisfies pred, 10 s at most; the last title.
  auto framesUntil = [](auto pred) {
    const double end = monotonicSeconds() + 10.0;
    while (!pred(title()) && monotonicSeconds() < end) runEvents(0.2);
    return title();
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(*r.extra ? "clamped" : "free");
    writeCubeModel(models(), "Cube", kCube + std::string(r.extra));
    std::string shown;
    const std::string out = captureStdout([&] {
      selectModel(true, 0, 5, "Cube", false);
      ASSERT_TRUE(currentRun);
      EXPECT_EQ(currentRun->integrationScheme, 4);
      // The new model's frames (the last model's title had gravity on).
      framesUntil([](const std::string& t) {
        return t.find(" @ ") != t.npos && t.find(" -- No Gravity -- ") != t.npos;
      });
      xdotool("key", "g");
      framesUntil([](const std::string& t) { return t.find(" -- Gravity -- maxu: ") != t.npos; });
      runEvents(1.5);  // the title then shows half a second of frames with gravity on
      shown = framesUntil([&](const std::string& t) {
        return gravityMaxu(t) >= r.least && gravityMaxu(t) <= r.most;
      });
    });
    // Gravity stays on: no state went non-finite and was reset.
    const double u = gravityMaxu(shown);
    EXPECT_EQ(out.find("is not finite"), std::string::npos) << out;
    EXPECT_GE(u, r.least) << shown;
    EXPECT_LE(u, r.most) << shown;
    EXPECT_EQ(occurrences(out, line), r.lines) << out;
    if (r.lines) {
      EXPECT_NE(out.find(" can still move without strain (6 free rigid motions)"), out.npos);
    }
  }
  writeCubeModel(models(), "Cube", kCube);
  captureStdout([] { selectModel(false, 0, 0, "", false); });
}

// A display-wall node starts its loop with its side: the projection's centre
// (entry 8) shifts right for the left eye, left for the right; only in the mode.
TEST_F(ModelLoading, DisplayWallLoopsStartWithTheNodesSide) {
  const int rows[][3] = {{1, -1, 1}, {1, 1, -1}, {1, 0, 0}, {0, 1, 0}};  // mode, side, shift
  for (const auto& r : rows) {
    displayWallMode = r[0];
    displayWallSide = r[1];
    captureStdout([] { selectModel(false, 0, 0, "Cube", false); });
    float m[16];
    glGetFloatv(GL_PROJECTION_MATRIX, m);
    EXPECT_EQ((m[8] > 1e-6f) - (m[8] < -1e-6f), r[2]) << r[0] << " " << r[1];
  }
  displayWallMode = displayWallSide = 0;
  captureStdout([] { selectModel(false, 0, 0, "", false); });
}
