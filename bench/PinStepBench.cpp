// The cost of a pin: ms per time step (CPU time of this thread, median of
// the repeats) of a clamped 1 x 1 x 4 rod under gravity unpinned, with one
// of its clamped vertices pinned (which must change nothing: "diff" is the
// largest difference to the unpinned run's field), and pinned at its free
// tip after 10 steps, with the update that pin costs. rod1 is 12 x 12 x 48
// cubes at LEVEL 1 (8,281 vertices), rod2 6 x 6 x 24 cubes at LEVEL 2 (the
// same finest level).
//   zolt_bench_pin_step [REPEATS]   (default 5)

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "FiniteElement.h"
#include "LinSimulation.h"
#include "MatrixAssembler.h"
#include "Run.h"
#include "SilentProgress.h"
#include "Startup.h"
#include "TestMeshes.h"

namespace {

double threadMillis() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Rod {
  std::string name;
  int cells, level;  // cells across; 4 times as many along z
};

// name.node/.ele/.config in dir: the rod clamped at z = 0.
void writeRod(const std::string& dir, const Rod& r) {
  const int k = r.cells, m = 4 * r.cells;
  auto h = zolt::test::box(k, k, m, 1.0f / static_cast<float>(k));
  zolt::test::writeMeshText(dir + r.name, *h);
  std::ostringstream config;
  const int floor = (k + 1) * (k + 1);  // box() numbers the z = 0 layer first
  config << "TETRAHEDRON\nLEVEL " << r.level << "\nMATERIAL 1e6 0.3 1000 2 2 0.05\nFIXED_VERTICES "
         << floor;
  for (int i = 1; i <= floor; ++i) config << ' ' << i;
  config << '\n';
  FILE* f = std::fopen((dir + r.name + ".config").c_str(), "w");
  if (!f) return;
  std::fputs(config.str().c_str(), f);
  std::fclose(f);
}

LinSimulation* load(const std::string& name, bool cold) {
  std::ostringstream sink;
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
  loadModel({name, cold, 0, 0});
  std::cout.rdbuf(saved);
  return currentRun ? dynamic_cast<LinSimulation*>(currentRun->simulation.get()) : nullptr;
}

// Pins vertex `number` of the mesh file (from 0); ms of the update.
double pin(LinSimulation& sim, size_t number) {
  std::ostringstream sink;
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
  currentRun->hierarchy->vertices[currentRun->hierarchy->nLevels - 1][number]->fixed = 1;
  const double t0 = threadMillis();
  sim.updateHierarchy();
  const double ms = threadMillis() - t0;
  std::cout.rdbuf(saved);
  return ms;
}

double steps(LinSimulation& sim, int n) {
  const double t0 = threadMillis();
  for (int i = 0; i < n; ++i) sim.computeStep(false, false, 0, false);
  return (threadMillis() - t0) / n;
}

}  // namespace

int main(int argc, char** argv) {
  useOneMallocArena();  // as the programs
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char tmp[] = "/tmp/zolt_pin_XXXXXX";
  if (!mkdtemp(tmp)) return 1;
  const std::string dir = std::string(tmp) + "/";
  modelsPath = dir;
  cachesPath = dir + "caches/";
  if (!ensureDirectory(cachesPath)) return 1;
  MatrixAssembler::progressBarFactory = zolt::test::silentBar;
  std::printf("%-6s %8s %11s %11s %9s %11s %9s %10s %9s\n", "model", "vertices", "unpinned_ms",
              "fixedpin_ms", "ratio", "tippin_ms", "ratio", "update_ms", "diff");
  for (const Rod& r : {Rod{"rod1", 12, 1}, Rod{"rod2", 6, 2}}) {
    writeRod(dir, r);
    if (!load(r.name, true)) {
      std::fprintf(stderr, "%s: not loaded\n", r.name.c_str());
      return 1;
    }
    const size_t vertices = currentRun->hierarchy->vertices[0].size();
    const size_t tip = vertices - 1;  // (1, 1, 4)
    std::vector<double> unpinned, fixedPin, tipPin, update;
    double diff = 0.0;
    for (int rep = 0; rep < repeats; ++rep) {
      LinSimulation* sim = load(r.name, false);
      sim->addGravity();
      unpinned.push_back(steps(*sim, 20));
      const std::vector<double> reference(sim->displacement->data,
                                          sim->displacement->data + sim->displacement->n);

      sim = load(r.name, false);
      pin(*sim, 0);  // clamped already
      sim->addGravity();
      fixedPin.push_back(steps(*sim, 20));
      for (size_t i = 0; i < reference.size(); ++i)
        diff = std::max(diff, std::fabs(sim->displacement->data[i] - reference[i]));

      sim = load(r.name, false);
      sim->addGravity();
      steps(*sim, 10);
      update.push_back(pin(*sim, tip));
      tipPin.push_back(steps(*sim, 20));
    }
    const double base = median(unpinned);
    std::printf("%-6s %8zu %11.2f %11.2f %9.2f %11.2f %9.2f %10.1f %9.2g\n", r.name.c_str(),
                currentRun->hierarchy->vertices[currentRun->hierarchy->nLevels - 1].size(), base,
                median(fixedPin), median(fixedPin) / base, median(tipPin), median(tipPin) / base,
                median(update), diff);
    unloadModel();
  }
  std::system(("rm -rf " + std::string(tmp)).c_str());
  return 0;
}
