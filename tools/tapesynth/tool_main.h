// What the project's test tools (tapesynth, degrade) share at their command line: the errors
// that end a run with their exit codes, the parsing of numbers given to options, whole files read
// and written, and main() around a run.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tool {

// A command line that cannot be used: exit 2, with a hint at --help.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A file that cannot be read or written: exit 1.
struct IoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline double parse_double(const std::string& opt, const std::string& s) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
    throw UsageError("invalid value for " + opt + ": '" + s + "'");
  return v;
}

inline unsigned long long parse_unsigned(const std::string& opt, const std::string& s,
                                         unsigned long long max) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  if (s.empty() || s[0] == '-' || s[0] == '+' || *end != '\0' || errno == ERANGE || v > max)
    throw UsageError("invalid value for " + opt + ": '" + s + "'");
  return v;
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw IoError("cannot open '" + path + "'");
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw IoError("cannot read '" + path + "'");
  return data;
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (out) out.close();
  if (!out) throw IoError("cannot write '" + path + "'");
}

// main() of the tool `name`: its run's exit code, or the one of the error that ended it.
inline int run_main(const char* name, int (*run)(int, char**), int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << name << ": " << e.what() << "\n(try '" << name << " --help')\n";
    return 2;
  } catch (const IoError& e) {
    std::cerr << name << ": " << e.what() << "\n";
    return 1;
  } catch (const std::invalid_argument& e) {  // from the library, already prefixed
    std::cerr << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << name << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace tool
