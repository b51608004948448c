#pragma once
// Libraries opened when first needed rather than at launch: every library
// linked into a program is mapped and relocated before main() runs, and a few
// (with what they pull in) cost more of the start than the program's own work.
// Their users keep a table of function pointers filled from here.
#include <initializer_list>
#include <string>
#include <vector>

namespace sayloom {

class Logger;

class SharedLibraries {
 public:
  explicit SharedLibraries(const Logger& log) : log_(log) {}

  // Opens each by its soname, in order; false (and logged) when one is missing.
  // The libraries stay loaded for the life of the process.
  bool open(std::initializer_list<std::string> sonames);
  // The symbol from the first library that has it; null (logged, and the set
  // no longer complete) when none has.
  void* find(const char* symbol);
  bool complete() const { return complete_; }

 private:
  const Logger& log_;
  std::vector<void*> handles_;
  bool complete_ = true;
};

}  // namespace sayloom
