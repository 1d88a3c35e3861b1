/*
 * Runs timing tests over a list of models. For each model it checks that the configuration file
 * exists, loads and preprocesses the model through loadModel, times it with Run::benchmark and
 * unloads it again.
 */
#include "TestDriver.h"

#include <cerrno>
#include <iostream>

#include "Run.h"
#include "SealedFile.h"
#include "Startup.h"

const std::vector<TestRun> kBuiltInTestRuns = {
    {"bunnyHigh", 0, 20}, {"liverHigh", 0, 20}, {"bunny", 0, 50},
    {"brsc3", 2, 20},     {"bunny", 2, 20},
};

bool runTests(int integrationScheme, const std::vector<TestRun>& runs) {
  bool timed = false;
  for (const TestRun& t : runs) {
    std::cout << "Test " << (t.elementModel == 2 ? "nonlinear" : "linear") << " Simulation of \""
              << t.model << "\"" << std::endl
              << std::endl;
    // A missing configuration file is skipped; any other bad one is refused
    // by the load, never opened here (a FIFO would block).
    const std::string config = modelsPath + t.model + ".config";
    int error = 0;
    // Only the errno left by notReadable is used here. Any error other than ENOENT is left for
    // loadModel to report.
    zolt::notReadable(config, &error);
    if (error == ENOENT) {
      std::cout << "[TestDriver, runTests] Error: Model \"" << t.model << "\" not found (\""
                << config << "\" is missing); skipped" << std::endl;
    } else if (Run* run = loadModel({t.model, false, t.elementModel, integrationScheme})) {
      std::cout << "Timings (" << t.model << ")" << std::string(57, '-') << std::endl;
      // benchmark is called before timed is tested, so every loaded model is timed even after an
      // earlier success.
      timed = run->benchmark(t.seconds) || timed;
      unloadModel();
    }
    std::cout << std::string(80, '-') << std::endl << std::endl;
  }
  unloadModel();
  return timed;
}
