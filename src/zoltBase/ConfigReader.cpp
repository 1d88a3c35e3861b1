/*
 * Reads a model's configuration file word by word for two passes and prints the messages that stop
 * a load. run() goes through every word and applies keywords of the first table at once. For a
 * keyword of the second table, run() records its table index and stream offset in `places` and
 * calls its apply with applying_ false under the other method name. replay() then seeks back to
 * each recorded offset and applies the keyword from the table it is given. fail() sets failed_,
 * which stops next() and therefore both run() and replay(); refuse() and warn() only print.
 */
#include "ConfigReader.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <utility>

#include "SealedFile.h"

void exitMissingFile(const std::string& path) { exitUnreadableFile(path, "doesn`t exist!"); }

void exitUnreadableFile(const std::string& path, const std::string& why) {
  std::cout << "Error: File \"" << path << "\" " << why << std::endl;
  throw ModelFileRefused();
}

void exitBadFile(const std::string& path, const std::string& what, const std::string& hint) {
  std::cout << "Error: " << what << " in \"" << path << "\"";
  if (!hint.empty()) std::cout << " (" << hint << ")";
  std::cout << std::endl;
  throw ModelFileRefused();
}

ConfigReader::ConfigReader(const char* method, const char* path) : method_(method), path_(path) {
  int error = 0;
  // An error of ENOENT ends the load. Any other stream that did not open fails the pass with the
  // returned reason, and ", not a configuration file" is added when error stayed 0.
  const std::string why = zolt::openToRead(in, path_, std::ios::in, &error);
  if (error == ENOENT) exitMissingFile(path_);
  if (in.is_open()) return;
  fail("\"" + path_ + "\" " + why + (error ? "" : ", not a configuration file"));
}

bool ConfigReader::next(std::string& word) {
  word.clear();
  if (failed_) return false;
  // Extraction fails at a normal end of file as well as on an error; only badbit is reported, so a
  // clean end just returns false.
  if (!(in >> word)) {
    if (in.bad()) fail("Could not read \"" + path_ + "\"");
    return false;
  }
  // Whitespace has already split the words, so any remaining byte below 0x20 or equal to 0x7f
  // marks a binary file; byte 1, for example, is reported as "byte 0x01".
  for (char c : word) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02x", b);
      fail("\"" + path_ + "\" is not a text file (byte " + code + ")");
      return false;
    }
  }
  return true;
}

bool ConfigReader::check(const char* keyword) {
  // The stream state covers every extraction since the keyword, so a keyword with several bad
  // values is reported only once.
  if (!in.fail()) return true;
  fail(std::string("Could not read the values of ") + keyword + " in \"" + path_ + "\"");
  return false;
}

void ConfigReader::fail(const std::string& text) {
  refuse(text);
  failed_ = true;
}

void ConfigReader::refuse(const std::string& text) {
  std::cerr << "[Run, " << method_ << "] Error: " << text << std::endl;
}

void ConfigReader::warn(const std::string& text) {
  std::cerr << "[Run, " << method_ << "] Warning: " << text << std::endl;
}

bool ConfigReader::inRange(std::initializer_list<float> values) {
  // The comparison is negated so that NaN, which compares false, is refused too; infinities are
  // refused because they exceed kMaxValue.
  for (float x : values)
    if (!(std::fabs(x) <= kMaxValue)) return false;
  return true;
}

bool ConfigReader::checkRange(const std::string& what, std::initializer_list<float> values,
                              const std::string& note) {
  if (inRange(values)) return true;
  std::ostringstream text;
  text << what;
  for (float x : values) text << " " << x;
  text << " refused: every value must be finite and at most " << kMaxValue << " in magnitude"
       << note;
  refuse(text.str());
  return false;
}

const ConfigKeyword* KeywordTable::find(const std::string& word) const {
  for (size_t i = 0; i < size; ++i)
    if (word == keywords[i].word) return &keywords[i];
  return nullptr;
}

bool ConfigReader::run(Run& model, KeywordTable keywords, KeywordTable later,
                       const char* laterMethod, std::vector<ConfigPlace>& places) {
  known_[0] = keywords;
  known_[1] = later;
  std::string word;
  while (next(word)) {
    if (const ConfigKeyword* k = keywords.find(word)) {
      k->apply(model, *this);
      continue;
    }
    const ConfigKeyword* k = later.find(word);
    if (!k) continue;
    // At the end of the file tellg() would fail the stream.
    const long long offset = in.eof() ? -1 : static_cast<long long>(in.tellg());
    // The pointer difference gives the keyword's index in later's array. An offset of -1 means the
    // keyword was the last word in the file.
    places.push_back({static_cast<size_t>(k - later.keywords), offset});
    // Swapping the method name makes messages from the later keyword carry laterMethod. applying_
    // false lets its apply read the values without using them, and both are restored afterwards.
    std::string method = laterMethod;
    std::swap(method_, method);
    applying_ = false;
    k->apply(model, *this);
    applying_ = true;
    std::swap(method_, method);
  }
  // The tables are cleared so that checkPath, called outside run(), finds no keyword and never
  // warns.
  known_[0] = known_[1] = KeywordTable();
  return !failed();
}

bool ConfigReader::replay(Run& model, KeywordTable keywords,
                          const std::vector<ConfigPlace>& places) {
  for (const ConfigPlace& p : places) {
    // Replay stops at the first failure and at an index that the given table does not hold.
    if (failed_ || p.keyword >= keywords.size) break;
    // An earlier end of file or failed read leaves flags set that would make seekg fail, so they
    // are cleared first.
    in.clear();
    // An offset of -1 seeks to the end, so the keyword's value reads fail there and check()
    // reports them.
    if (p.offset < 0)
      in.seekg(0, std::ios::end);
    else
      in.seekg(p.offset);
    keywords.keywords[p.keyword].apply(model, *this);
  }
  return !failed();
}

void ConfigReader::checkPath(const char* keyword, const std::string& value) {
  if (!known_[0].find(value) && !known_[1].find(value)) return;
  warn(std::string(keyword) + " takes \"" + value +
       "\", itself a keyword, as its file name; is its value missing?");
}

bool ConfigReader::parseInt(const std::string& word, int& v) {
  errno = 0;
  char* end = nullptr;
  const long x = std::strtol(word.c_str(), &end, 10);
  // Rejects an empty word, trailing characters ("3.5" stops at '.'), ERANGE, and a long that does
  // not fit in an int; v is left unchanged in every case.
  if (end == word.c_str() || *end != '\0' || errno == ERANGE || x < INT_MIN || x > INT_MAX)
    return false;
  v = static_cast<int>(x);
  return true;
}
