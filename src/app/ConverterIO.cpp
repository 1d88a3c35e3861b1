/*
 * Gives the converters checked reading of their input files and all-or-nothing writing of their
 * output. InputFile holds the method, path and block prefix, and routes every error through fail.
 * TextInput reads whitespace-separated values with an ifstream, while LineInput reads whole data
 * lines through readToolLine. Both check a record count against the bytes left in the file, so a
 * count too large for the file is refused. Output texts are gathered into writeAll, which refuses
 * a text whose stream failed and otherwise commits all files through AtomicFile::commitAll.
 */
#include "ConverterIO.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "AtomicFile.h"
#include "BinaryIO.h"
#include "Converters.h"
#include "SealedFile.h"

namespace zolt::tools {
namespace {

// Saves the position, seeks to the end and seeks back; any failure, such as an unseekable stream,
// gives -1. At offset 100 of a 1,000-byte file it returns 900.
int64_t bytesLeft(FILE* f) {
  const long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(f);
  if (std::fseek(f, here, SEEK_SET) != 0 || end < 0) return -1;
  return end - here;
}

// True when the rest is white space or starts a '#' comment; blank below accepts white space only.
bool onlySpaceLeft(const char* p) {
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  return *p == '\0' || *p == '#';
}

bool blank(const char* p) {
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  return *p == '\0';
}

}  // namespace

bool fail(const char* method, const std::string& path, const std::string& what) {
  std::fprintf(stderr, "[Converters, %s] Error: %s: %s\n", method, path.c_str(), what.c_str());
  return false;
}

// Block "level 1 ", item "vertex" and index 6 give "level 1 vertex 7"; a negative index leaves the
// number out.
std::string itemName(const std::string& block, const char* item, long index) {
  std::string s = block + item;
  if (index >= 0) s += " " + std::to_string(index + 1);
  return s;
}

bool InputFile::bad(const char* item, long index, const std::string& what) const {
  return fail(itemName(block_, item, index) + ": " + what);
}

// Accepts first through first + n - 1; with first 1 and n 0 no vertex passes and the message reads
// "1..0".
bool InputFile::checkVertex(long v, long first, long n, const char* item, long index) const {
  if (v >= first && v < first + n) return true;
  return bad(item, index,
             "vertex number " + std::to_string(v) + " out of range " + std::to_string(first) +
                 ".." + std::to_string(first + n - 1));
}

// v > INT_MAX is tested first, so the product that follows stays bounded. The + 1 lets the last
// record lack its separator: 3 records of 10 bytes fit in 29 bytes but not in 28. When left is -1
// only the sign and the int range are checked.
bool InputFile::checkCount(long v, int& n, const char* item, int64_t bytesPerRecord,
                           int64_t left) const {
  const std::string name = itemName(block_, item, -1) + " count " + std::to_string(v);
  if (v < 0) return fail(name + " is negative");
  // The last record may lack its final separator.
  if (v > INT_MAX || (left >= 0 && v * bytesPerRecord > left + 1))
    return fail(name + " exceeds the file");
  n = static_cast<int>(v);
  return true;
}

// A missing file gives an empty reason, so the later open reports "cannot be opened" instead.
std::string notAnInput(const std::string& path) {
  int error = 0;
  const std::string why = zolt::notReadable(path, &error);
  return error == ENOENT ? std::string() : why;
}

bool TextInput::open() {
  if (const std::string why = notAnInput(path_); !why.empty()) return fail(why);
  in_.open(path_, std::ios::binary);
  if (!in_) return fail("cannot be opened");
  return true;
}

// eof tells a truncated file apart from a token that did not parse.
bool TextInput::readFailed(const char* item, long index) const {
  return bad(item, index, in_.eof() ? "the file ends before it" : "not a number in range");
}

bool TextInput::read(int& v, const char* item, long index) {
  return (in_ >> v) ? true : readFailed(item, index);
}

bool TextInput::read(float& v, const char* item, long index) {
  return (in_ >> v) ? true : readFailed(item, index);
}

bool TextInput::read(double& v, const char* item, long index) {
  return (in_ >> v) ? true : readFailed(item, index);
}

bool TextInput::skip(int words, const char* item, long index) {
  std::string w;
  for (int i = 0; i < words; ++i)
    if (!(in_ >> w)) return readFailed(item, index);
  return true;
}

// A record of 4 values is taken as at least 8 bytes, one digit and one separator each.
bool TextInput::count(int& n, const char* item, int valuesPerRecord) {
  long long v = 0;
  if (!(in_ >> v)) return readFailed((std::string(item) + " count").c_str(), -1);
  // A value takes at least one character and one separator.
  return checkCount(static_cast<long>(v), n, item, 2 * static_cast<int64_t>(valuesPerRecord),
                    zolt::bin::bytesLeft(in_));
}

bool TextInput::expect(const char* word) {
  std::string w;
  if (!(in_ >> w) || w != word) return fail(std::string("no section ") + word);
  return true;
}

LineInput::~LineInput() {
  if (f_) std::fclose(f_);
}

// With report false a missing or unopenable file returns false without printing.
bool LineInput::open(bool report) {
  if (const std::string why = notAnInput(path_); !why.empty()) return report ? fail(why) : false;
  f_ = std::fopen(path_.c_str(), "rb");
  if (!f_) return report ? fail("cannot be opened") : false;
  return true;
}

// Loops past lines of only white space and returns null at end of file.
char* LineInput::next() {
  char* line;
  while ((line = readToolLine(f_)) && blank(line)) {
  }
  return line;
}

// Reports the error but still returns null, so the caller must check the result.
char* LineInput::need(const char* item, long index) {
  char* line = next();
  if (!line) bad(item, index, "the file ends before it");
  return line;
}

// The line must hold exactly one integer, optionally followed by a '#' comment.
bool LineInput::count(int& n, const char* item, int bytesPerRecord) {
  const std::string name = std::string(item) + " count";
  const char* line = need(name.c_str());
  long v = 0;
  if (!line) return false;
  if (!parseInts(line, &v, 1)) return bad(name.c_str(), -1, "not a number in range");
  return checkCount(v, n, item, bytesPerRecord, bytesLeft(f_));
}

// errno is reset before each strtol so an earlier ERANGE does not count. "3 7 # x" with n 2
// succeeds, and "3 7 9" fails on the trailing 9.
bool parseInts(const char* p, long* out, int n) {
  for (int i = 0; i < n; ++i) {
    char* end;
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    out[i] = v;
    p = end;
  }
  return onlySpaceLeft(p);
}

// A value that overflows to infinity, or NaN, is refused; allowMore accepts trailing text.
bool parseFloats(const char* p, float* out, int n, bool allowMore) {
  for (int i = 0; i < n; ++i) {
    char* end;
    const float v = std::strtof(p, &end);
    if (end == p || !std::isfinite(v)) return false;
    out[i] = v;
    p = end;
  }
  return allowMore || onlySpaceLeft(p);
}

namespace {

// Writes texts[i] to paths[i] for each of the (one or two) paths, all or
// none (AtomicFile). A null text is one whose building failed: nothing is
// written then.
bool writeAll(const char* method, std::initializer_list<std::string> paths,
              std::initializer_list<const std::string*> texts) {
  // Names are joined with " and ". A null text fails before any file is opened, so nothing is
  // touched.
  std::string names;
  for (const std::string& p : paths) names += (names.empty() ? "" : " and ") + p;
  for (const std::string* t : texts)
    if (!t) return fail(method, names, "cannot be written (out of memory)");
  AtomicFile files[2];
  size_t n = 0;
  auto text = texts.begin();
  for (const std::string& p : paths) {
    AtomicFile& f = files[n++];
    if (f.open(p)) f.stream().write((*text)->data(), static_cast<std::streamsize>((*text)->size()));
    ++text;
  }
  return AtomicFile::commitAll(files, n) || fail(method, names, "cannot be written");
}

// The text of a stream, null when a write to it failed (out of memory).
std::unique_ptr<std::string> textOf(const std::ostringstream& s) {
  // The stream's state is false after a failed write, which gives null here.
  return s ? std::make_unique<std::string>(s.str()) : nullptr;
}

}  // namespace

bool writeTextFile(const char* method, const std::string& path, const std::ostringstream& text) {
  const auto t = textOf(text);
  return writeAll(method, {path}, {t.get()});
}

bool writeMeshFiles(const char* method, const std::string& base, const std::ostringstream& node,
                    const std::ostringstream& ele) {
  const auto n = textOf(node), e = textOf(ele);
  return writeAll(method, {base + ".node", base + ".ele"}, {n.get(), e.get()});
}

bool writeMeshFiles(const char* method, const std::string& base, const std::string& node,
                    const std::string& ele) {
  return writeAll(method, {base + ".node", base + ".ele"}, {&node, &ele});
}

}  // namespace zolt::tools
