// An owned file descriptor, for the code that works with open files and folders directly.
#pragma once

namespace qv {

// An open file descriptor, closed when the object goes (or at Reset or Close).
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  bool ok() const { return fd_ >= 0; }
  int get() const { return fd_; }
  void Reset(int fd);
  // Closes now and reports whether the close succeeded (a late write error shows here).
  bool Close();

 private:
  int fd_;
};

}  // namespace qv
