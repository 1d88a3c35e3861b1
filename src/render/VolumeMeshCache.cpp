// The render-volume cache: u32 format word, i32 node count, u8 scalars
// present, 4 weights and 4 node numbers per node, then (when present) the
// scalars, 3 texture coordinates per node, u32 width, height, depth and the
// smoothed image; then the seal (SealedFile.h).

#include <cstdio>
#include <fstream>
#include <iostream>

#include "AtomicFile.h"
#include "BinaryIO.h"
#include "RenderSettings.h"
#include "SealedFile.h"
#include "TetHierarchy.h"
#include "VolumeMesh.h"

using namespace zolt::bin;

namespace {

constexpr uint32_t kVolumeMagic = 0x7A91C002;

// Fills every element of v in order and stops at the first failed read.
bool readFloats(std::istream& s, std::vector<float>& v) {
  for (float& x : v)
    if (!readF32(s, x)) return false;
  return true;
}

}  // namespace

bool VolumeMesh::readCache(const std::string& path, bool wantImage) {
  std::ifstream file;  // only a regular file: a FIFO would block
  // A path that isn't a regular file leaves the stream closed, so the header check below fails.
  if (zolt::notAFile(path).empty()) file.open(path, std::ios::binary);
  zolt::SealedInBuf sealed(*file.rdbuf());
  std::istream in(&sealed);
  uint32_t magic = 0;
  int32_t count = 0;
  uint8_t hasScalars = 0;
  // The node count must match the freshly read .node file, and the scalar flag must be 0 or 1.
  if (!file || !readU32(in, magic) || magic != kVolumeMagic || !readI32(in, count) ||
      count != nodeCount || !readU8(in, hasScalars) || hasScalars > 1)
    return false;
  const bool imageConfigured = !settings->volumeTexturePath.empty();
  if (imageConfigured && !hasScalars) return false;  // the image was never sampled
  const int64_t n = nodeCount;
  // Each node needs 32 bytes (4 floats and 4 ints). When scalars are present, it needs 16 more (a
  // scalar and 3 coordinates), plus 12 bytes for the dimensions: 1000 nodes with scalars need
  // 48012 bytes.
  if (bytesLeft(in) < 32 * n + (hasScalars ? 16 * n + 12 : 0)) return false;

  std::vector<float> w(4 * size_t(n)), s, t;
  std::vector<int32_t> indices(4 * size_t(n));
  const int64_t vertices = int64_t(mesh->vertices[mesh->nLevels - 1].size());
  if (!readFloats(in, w)) return false;
  // Every node index must name a vertex of the finest level.
  for (int32_t& j : indices)
    if (!readI32(in, j) || j < 0 || j >= vertices) return false;
  VolumeImage cached;
  if (hasScalars) {
    s.resize(size_t(n));
    t.resize(3 * size_t(n));
    uint32_t dims[3];
    if (!readFloats(in, s) || !readFloats(in, t)) return false;
    for (uint32_t& d : dims)
      if (!readU32(in, d) || d < 1 || d > uint32_t(kMaxVolumeVoxels)) return false;
    // With a texture configured, the cached dimensions must equal the configured sample counts, so
    // a changed setting rebuilds the cache.
    for (int a = 0; a < 3; ++a)
      if (imageConfigured && int64_t(dims[a]) != settings->volumeSamples[a]) return false;
    const int64_t voxels = int64_t(dims[0]) * dims[1] * dims[2];
    // The remaining bytes must be exactly the voxel count, no more and no fewer.
    if (voxels > kMaxVolumeVoxels || bytesLeft(in) != voxels) return false;
    // Without wantImage, the voxel bytes are not read and the cached image stays empty.
    if (wantImage) {
      cached.width = int(dims[0]);
      cached.height = int(dims[1]);
      cached.depth = int(dims[2]);
      cached.voxels.resize(size_t(voxels));
      if (!in.read(reinterpret_cast<char*>(cached.voxels.data()), voxels)) return false;
    }
  }
  if (!sealed.verify()) {
    std::cout << "[RenderVolume, readCache] Error: Checksum mismatch in \"" << path
              << "\"; the volume weights are computed again" << std::endl;
    return false;
  }
  // Members change only after every check and the seal verification pass, so a rejected cache
  // leaves the object as load prepared it.
  weights = std::move(w);
  nodeIndices = std::move(indices);
  if (hasScalars) {
    scalars = std::move(s);
    texCoords = std::move(t);
    image = std::move(cached);
  }
  return true;
}

bool VolumeMesh::writeCache(const std::string& path, bool withScalars,
                            const VolumeImage& smoothed) const {
  zolt::AtomicFile file(path);
  zolt::SealedOutBuf sealed(*file.stream().rdbuf());
  std::ostream out(&sealed);
  writeU32(out, kVolumeMagic);
  writeI32(out, nodeCount);
  writeU8(out, withScalars ? 1 : 0);
  // Fields are written in the order readCache reads them.
  for (float w : weights) writeF32(out, w);
  for (int32_t j : nodeIndices) writeI32(out, j);
  if (withScalars) {
    for (float s : scalars) writeF32(out, s);
    for (float t : texCoords) writeF32(out, t);
    for (int d : {smoothed.width, smoothed.height, smoothed.depth}) writeU32(out, uint32_t(d));
    out.write(reinterpret_cast<const char*>(smoothed.voxels.data()),
              std::streamsize(smoothed.voxels.size()));
  }
  // A failed seal or write sets the failbit on the file's stream, so the error reaches commit and
  // is reported through its result.
  if (!sealed.seal() || !out) file.stream().setstate(std::ios::failbit);
  if (file.commit()) return true;
  std::cout << "[RenderVolume, writeCache] Error: Can't write file \"" << path << "\"" << std::endl;
  return false;
}
