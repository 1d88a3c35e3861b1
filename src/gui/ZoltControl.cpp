/*
 * Lifetime and per-frame work of the control object for one loaded model. The constructor sets the
 * GUI switches from the model and registers the object as current and with the panel; the
 * destructor undoes both. Each frame, update ends a flagged replay, handles the path record,
 * resets a non-finite state and writes the status line. updateRenderData clears the collision
 * offsets before the barrier refills them. step runs on the worker: it computes a time step,
 * appending a frame when recording, or reads one replayed frame, leaving the replay's end to the
 * next update.
 */
#include "ZoltControl.h"

#include <algorithm>
#include <iostream>

#include "Barrier.h"
#include "BinaryIO.h"
#include "FiniteElement.h"
#include "GuiSettings.h"
#include "Matrix.h"
#include "RenderSettings.h"
#include "Simulation.h"
#include "SimulationSettings.h"
#include "StatusText.h"
#include "TetHierarchy.h"
#include "Tetrahedron.h"
#include "ViewRotation.h"

// Null until a panel, control object or picker registers; the code here checks the first two
// before use.
PanelLink* controlPanel = nullptr;
ZoltControl* controlInstance = nullptr;
void (*openColourPicker)(int, int, float*) = nullptr;

ZoltControl::ZoltControl(TetHierarchy* hierarchy, Simulation* simulation,
                         SimulationSettings* settings, RenderSettings* renderSettings)
    : hierarchy(hierarchy),
      simulation(simulation),
      settings(settings),
      renderSettings(renderSettings) {
  controlInstance = this;
  GuiSettings& gui = guiSettings;
  resetGuiForNewModel(gui);
  // The shown force and the base it returns to both start at the settings' force norm.
  gui.forceValue = gui.baseForceValue = settings->forceNorm;

  if (renderSettings->texturePath.empty()) renderSettings->texturePath = "../imageData/texture.bmp";
  gui.surfaceOnly = renderSettings->drawSurface;
  if (simulation && simulation->dim == 2) gui.threeDimensional = 0;
  gui.texturing = 1;
  // The render surface replaces the mesh only when the model names one; a
  // model without one shows its mesh rather than nothing.
  const bool hasSurface = !renderSettings->surfacePath.empty() || !renderSettings->surfaces.empty();
  gui.renderSurfaceOn = gui.furOn = hasSurface ? 1 : 0;
  gui.drawSimulationMesh = hasSurface ? 0 : 1;

  // The last level is the finest, so at least one level is needed; the element kind is judged by
  // the first element alone.
  const std::vector<FiniteElement*>& elements = hierarchy->elements[hierarchy->nLevels - 1];
  const bool tetrahedral = !elements.empty() && dynamic_cast<Tetrahedron*>(elements[0]);
  gui.nonTetrahedralElements = tetrahedral ? 0 : 1;

  double volume = 0.0;
  for (const FiniteElement* e : elements) volume += e->getVolume();
  // Mean element volume, e.g. four elements with total volume 2.0 give 0.5; no elements give 0.
  dragScale = elements.empty() ? 0.0f : static_cast<float>(volume / double(elements.size()));

  // Three floats per finest-level vertex; updateRenderData zeroes them in place, keeping the
  // buffer handed to the barrier in setRenderData.
  collisionOffsets.assign(3 * hierarchy->vertices[hierarchy->nLevels - 1].size(), 0.0f);

  if (controlPanel) {
    controlPanel->setControl(this);
    // A panel that shares the main window is hidden while a model is loaded; the destructor shows
    // it again.
    if (!controlPanel->hasOwnWindow()) controlPanel->hide();
  }
}

ZoltControl::~ZoltControl() {
  // A newer control object may already be current, so only this object's own registration is
  // cleared.
  if (controlInstance == this) controlInstance = nullptr;
  guiSettings.panelAutoHide = 0;
  if (controlPanel) {
    controlPanel->setControl(nullptr);
    controlPanel->show();
  }
}

bool* ZoltControl::cacheFolderRefusalSaid() { return &settings->cacheFolderRefusalSaid; }

void ZoltControl::setRenderData(RenderPositionSource* d) {
  drawable = d;
  const RenderPositions p = d ? d->renderPositions() : RenderPositions();
  if (settings->barrier)
    settings->barrier->setCollisionData(p.positions, p.vertexOfRenderIndex, collisionOffsets.data(),
                                        p.count, simulation);
}

void ZoltControl::update(char* status) {
  GuiSettings& gui = guiSettings;
  // Cleared each frame so that the nearest-element ray pick can run again, at most once a frame.
  pickBusy = false;
  if (gui.autoRotate) {
    rotateView(0.0f, 0.4f);
    if (controlPanel) controlPanel->syncLive();
  }
  // A replay end that step flagged on the worker is handled here on the main thread, before the
  // path frame.
  if (replayEnded) endReplay();
  updatePath();
  resetIfNotFinite();

  StatusFields f;
  f.forcesOn = gui.forcesOn != 0;
  f.forceValue = gui.forceValue;
  f.gravityOn = gui.gravityOn != 0;
  f.hasSimulation = simulation != nullptr;
  f.maxDisplacement = simulation ? simulation->maxVertexNorm() : 0.0;
  f.recordDisplacements = gui.recordDisplacements != 0;
  f.recordEvents = gui.recordEvents != 0;
  formatStatus(status, kStatusSize, f);
}

void ZoltControl::endReplay() {
  GuiSettings& gui = guiSettings;
  replayEnded = false;
  // Replay stops; a looping replay reopens the ".sequence" file for frames of 8 bytes per double
  // and keeps looping only if that open succeeds.
  gui.replayDisplacements = 0;
  // A loop that finds no frame after the wrap stops instead of resetting
  // every step.
  if (gui.loopReplay && !openForReplay(sequenceStream, renderSettings->basePath + ".sequence",
                                       8 * int64_t(sequenceFrameLength())))
    gui.loopReplay = 0;
  // step sets replayEnded only when a simulation exists, so simulation is non-null here.
  simulation->resetState();
}

void ZoltControl::resetIfNotFinite() {
  if (!simulation || simulation->stateFinite()) return;
  // The reset action: forces and gravity go off as they go from the state.
  handleControl(kIdReset);
  // The reset repeats every frame while the state is not finite; only the console line is limited
  // to one.
  if (nonFiniteReported) return;
  nonFiniteReported = true;
  std::cout << "[ZoltControl, update] Error: the simulation state is not finite; the "
               "simulation is reset"
            << std::endl;
}

void ZoltControl::updateRenderData() {
  if (!simulation) return;
  // Zeroed before the barrier fills them, so no offset from an earlier frame remains.
  std::fill(collisionOffsets.begin(), collisionOffsets.end(), 0.0f);
  if (Barrier* barrier = settings->barrier) {
    barrier->move();
    barrier->handleCollisions();
  }
}

namespace {

// Reads count doubles into x and stops at the first short read, leaving the values already read in
// place.
bool readFrame(std::istream& s, double* x, int count) {
  for (int i = 0; i < count; ++i)
    if (!zolt::bin::readF64(s, x[i])) return false;
  return true;
}

void writeFrame(std::ostream& s, const double* x, int count) {
  for (int i = 0; i < count; ++i) zolt::bin::writeF64(s, x[i]);
}

}  // namespace

void ZoltControl::step() {
  if (!simulation) return;
  GuiSettings& gui = guiSettings;
  Vector<double>* u = simulation->getDisplacement();
  const int frame = sequenceFrameLength();

  // With neither replay flag set, this is an ordinary time step.
  if (!gui.replayDisplacements && !gui.loopReplay) {
    // A drag position stored since the last step is applied as a pull before the step computes.
    if (dragPending) zoltReact(pendingX, pendingY);
    simulation->computeStep(gui.computeStress != 0, gui.computeResidual != 0,
                            gui.extraPassesOn ? gui.extraPassCount : 0, gui.averageForces != 0);
    // A frame is appended only while the stream has not failed, so a broken recording adds no
    // further frames.
    if (gui.recordDisplacements && !sequenceStream.fail() && u)
      writeFrame(sequenceStream, u->data, frame);
    return;
  }
  // A short last frame ends the replay at once instead of showing half of it.
  if (sequenceStream.good() && u && readFrame(sequenceStream, u->data, frame)) return;
  // The reset moves the barrier, which the main thread may be drawing now.
  replayEnded = true;
}
