// Reading an EPUB in the output tests: its zip entries, and epubcheck's verdict on it.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qvtest {

namespace fs = std::filesystem;

// The entries of a zip archive, in the order they are stored.
struct Archive {
  std::vector<std::string> names;
  std::map<std::string, std::string> files;
  std::map<std::string, int> method;
};

struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

inline Archive ReadArchive(const fs::path& path) {
  Archive a;
  int err = 0;
  std::unique_ptr<zip_t, ZipClose> z(zip_open(path.c_str(), ZIP_RDONLY, &err));
  if (!z) {
    ADD_FAILURE() << "cannot open " << path << ": " << err;
    return a;
  }
  const zip_int64_t n = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &st);
    std::unique_ptr<zip_file_t, ZipFileClose> f(zip_fopen_index(z.get(), static_cast<zip_uint64_t>(i), 0));
    std::string bytes(st.size, '\0');
    if (!f || zip_fread(f.get(), bytes.data(), st.size) != static_cast<zip_int64_t>(st.size)) {
      ADD_FAILURE() << "cannot read " << st.name;
    }
    a.names.push_back(st.name);
    a.files[st.name] = bytes;
    a.method[st.name] = st.comp_method;
  }
  return a;
}

// Runs epubcheck on `file`; the output, and whether it found nothing at all to report.
inline bool EpubCheckClean(const fs::path& file, std::string& output) {
  // The Debian command is the jar itself; where the system cannot start a jar directly, the
  // same jar runs through java.
  for (const std::string cmd : {"epubcheck", "java -jar /usr/share/java/epubcheck.jar"}) {
    output.clear();
    std::string quoted = "'";
    for (char c : file.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string line = cmd + " " + quoted + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(line.c_str(), "r"), pclose);
    if (!pipe) continue;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, pipe.get())) output.append(buf, n);
    const int status = pclose(pipe.release());
    if (output.find("EPUBCheck") == std::string::npos) continue;  // this way did not start it
    return status == 0 && output.find("No errors or warnings detected") != std::string::npos &&
           output.find("WARNING") == std::string::npos && output.find("ERROR") == std::string::npos;
  }
  output = "epubcheck could not be started";
  return false;
}

}  // namespace qvtest
