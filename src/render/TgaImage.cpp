/*
 * Loads an uncompressed TGA file whose first 12 header bytes match a fixed pattern into tightly
 * packed RGB or RGBA bytes. It rejects any other file and leaves the pixel buffer empty on
 * failure.
 */
#include "TgaImage.h"

#include <cstring>
#include <fstream>
#include <utility>

#include "BinaryIO.h"
#include "SealedFile.h"

bool readTGA(const char* path, TextureImage& image) {
  static const unsigned char kHeader[12] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  image.pixels.clear();
  std::ifstream in;
  unsigned char header[12], size[6];
  if (!zolt::openToRead(in, path, std::ios::binary).empty() ||
      !in.read(reinterpret_cast<char*>(header), 12) || std::memcmp(header, kHeader, 12) != 0 ||
      !in.read(reinterpret_cast<char*>(size), 6))
    return false;
  // Dimensions are little-endian 16-bit values: bytes 0x20 and 0x01 give 32 + 256 = 288.
  const uint32_t width = size[0] + 256u * size[1];
  const uint32_t height = size[2] + 256u * size[3];
  const uint32_t bits = size[4];
  if (width == 0 || height == 0 || (bits != 24 && bits != 32)) return false;
  const size_t bytesPerPixel = bits / 8;
  const size_t bytes = static_cast<size_t>(width) * height * bytesPerPixel;
  // Trailing bytes (a footer) are allowed, missing ones are not.
  if (zolt::bin::bytesLeft(in) < static_cast<int64_t>(bytes)) return false;
  image.pixels.resize(bytes);
  if (!in.read(reinterpret_cast<char*>(image.pixels.data()), static_cast<std::streamsize>(bytes))) {
    image.pixels.clear();
    return false;
  }
  // Swaps the first and third byte of every pixel, turning the file's BGR(A) order into RGB(A).
  for (size_t i = 0; i < bytes; i += bytesPerPixel) std::swap(image.pixels[i], image.pixels[i + 2]);
  image.width = width;
  image.height = height;
  image.bitsPerPixel = bits;
  return true;
}
