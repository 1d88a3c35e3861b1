/*
 * Start-up helpers shared by the windowed program and the batch tool. They cover floating-point
 * and allocator settings, the banner, reading the init file into modelsPath, cachesPath and
 * moviesPath, creating directories, the exit handler, and loading and unloading currentRun.
 * loadModel always unloads first. unloadModel tells the window layer through unloadGraphics before
 * deleting the model, then hands freed memory back to the system.
 */
#include "Startup.h"

#include <malloc.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <xmmintrin.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <new>

#include "Run.h"
#include "SealedFile.h"
#include "Tetrahedron.h"

bool graphicsInitialised = false;
void (*shutdownGraphics)() = nullptr;
void (*unloadGraphics)() = nullptr;

void flushDenormals() {
  // FTZ (bit 15) and DAZ (bit 6) of MXCSR.
  _mm_setcsr(_mm_getcsr() | 0x8040u);
}

void useOneMallocArena() { mallopt(M_ARENA_MAX, 1); }

void printBanner() {
  std::cout << std::endl
            << "Zolt - Simulation using 3D Finite Elements" << std::endl
            << std::string(42, '-') << std::endl
            << std::endl;
}

std::string withTrailingSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

namespace {

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A large model leaves hundreds of megabytes of free slabs and free heap
// pages behind: give them back.
void giveBackFreeMemory() {
  Tetrahedron::trimPool();
  // malloc_trim(0) releases free heap memory to the system and keeps no padding at the top of the
  // heap.
  malloc_trim(0);
}

}  // namespace

bool ensureDirectory(const std::string& path) {
  // An empty path means the working directory and counts as present.
  if (path.empty() || isDirectory(path)) return true;
  std::cout << "  Create Directory " << path << std::endl;
  int error = 0;
  // Every prefix that ends before a "/", then the whole path.
  for (size_t end = 1; end <= path.size(); ++end) {
    // Example: for "a/b/c" the prefixes "a", "a/b" and finally "a/b/c" are made. A leading "/"
    // yields no empty prefix because end starts at 1.
    if (end < path.size() && path[end] != '/') continue;
    const std::string prefix = path.substr(0, end);
    // EEXIST is expected for parents that already exist. Any other failure is remembered, the last
    // one winning, and creation continues.
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) error = errno;
  }
  if (isDirectory(path)) return true;
  std::cerr << "[Startup] Error: Could not create directory \"" << path
            << "\": " << std::strerror(error ? error : ENOTDIR) << std::endl;
  return false;
}

bool readInitFile(const char* path) {
  int error = 0;
  std::ifstream in;
  const std::string why = zolt::openToRead(in, path, std::ios::in, &error);
  // A missing init file is no error, and every path keeps its value.
  if (error == ENOENT) return true;
  if (!in.is_open()) {
    std::cerr << "[Startup] Error: Init file \"" << path << "\" " << why << "; it is not read"
              << std::endl;
    return false;
  }
  std::string word;
  while (in >> word) {
    std::string* target = nullptr;
    const char* text = nullptr;
    if (word == "MODELS_PATH") {
      target = &modelsPath;
      text = "  Read models from \"";
    } else if (word == "CACHES_PATH") {
      target = &cachesPath;
      text = "  Read/write cache files from \"";
    } else if (word == "MOVIES_PATH") {
      target = &moviesPath;
      text = "  Write movies to \"";
    } else {
      continue;
    }
    std::string value;
    // A keyword without a readable value ends the reading; values read before it are kept.
    if (!(in >> std::quoted(value))) break;
    *target = withTrailingSlash(value);
    std::cout << text << *target << "\"" << std::endl;
  }
  in.close();
  std::cout << std::endl;
  // Both directories are attempted even if one fails, and their results do not affect the return
  // value.
  ensureDirectory(cachesPath);
  ensureDirectory(moviesPath);
  return true;
}

void onExit() {
  if (graphicsInitialised && shutdownGraphics) shutdownGraphics();
  std::cout << "EXIT." << std::endl;
}

Run* loadModel(const LoadRequest& request) {
  unloadModel();
  const char* name = request.name.c_str();
  if (request.elementModel < 0 || request.elementModel > 5) {
    std::cerr << "[Startup, loadModel] Error: Element model " << request.elementModel
              << " is not one of 0 .. 5; model \"" << name << "\" not loaded" << std::endl;
    return nullptr;
  }
  if (request.integrationScheme < 0 || request.integrationScheme > 5) {
    std::cerr << "[Startup, loadModel] Error: Integration scheme " << request.integrationScheme
              << " is not one of 0 .. 5; model \"" << name << "\" not loaded" << std::endl;
    return nullptr;
  }
  try {
    currentRun =
        new Run(name, request.rebuildCaches, request.elementModel, request.integrationScheme);
    // preprocess runs only on a model the constructor accepted.
    if (!currentRun->refused && !request.skipPreprocess) currentRun->preprocess(true);
  } catch (const std::bad_alloc&) {
    std::cout.flush();
    std::cerr << "[Startup, loadModel] Error: Out of memory while loading model \"" << name
              << "\"; it is not loaded (use a coarser mesh file or a lower LEVEL)" << std::endl;
    if (!currentRun) {  // the half-built model is gone, its memory not yet
      giveBackFreeMemory();
      return nullptr;
    }
    // A Run that exists but ran out of memory while preprocessing is marked refused. The shared
    // path below then deletes it and returns null.
    currentRun->refused = 1;
  }
  if (currentRun->refused) unloadModel();
  return currentRun;
}

void unloadModel() {
  // Called even when no model is loaded, so the window side is always told.
  if (unloadGraphics) unloadGraphics();
  if (!currentRun) return;
  delete currentRun;
  currentRun = nullptr;
  giveBackFreeMemory();
}
