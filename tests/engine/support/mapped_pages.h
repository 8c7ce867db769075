// Support for tests on file mappings: a file written a page at a time, and
// which of a mapping's pages this process has in its page tables (from
// /proc/self/pagemap; reading a page's state never maps it in).
#ifndef TESTS_ENGINE_SUPPORT_MAPPED_PAGES_H_
#define TESTS_ENGINE_SUPPORT_MAPPED_PAGES_H_

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

// The system's page size.
inline int64_t PageSize() { return int64_t(sysconf(_SC_PAGESIZE)); }

// This process's page table, -1 when it cannot be read (some sandboxes and
// kernels keep it from processes).
inline int PageMap() {
  static const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  return pagemap;
}

// Whether this process can tell which of its pages are mapped in. Where it
// cannot, PageMappedIn answers false for every page, and a test that
// expects pages left out would pass without looking: such a test checks
// the rest and then skips with a reason.
inline bool PageMapReadable() {
  uint64_t entry = 0;
  const off_t at = off_t(reinterpret_cast<uintptr_t>(&entry) /
                         uintptr_t(PageSize()) * 8);
  return PageMap() >= 0 &&
         pread(PageMap(), &entry, sizeof entry, at) == ssize_t(sizeof entry);
}

const char kPageMapUnreadable[] =
    "/proc/self/pagemap cannot be read here, so which pages are mapped in "
    "was not checked";

// Whether the page holding address is in this process's page tables; false
// also when the page table cannot be read.
inline bool PageMappedIn(const void* address) {
  const int pagemap = PageMap();
  uint64_t entry = 0;
  const off_t at =
      off_t(reinterpret_cast<uintptr_t>(address) / uintptr_t(PageSize()) * 8);
  if (pagemap < 0 ||
      pread(pagemap, &entry, sizeof entry, at) != ssize_t(sizeof entry))
    return false;
  return (entry >> 63) != 0;
}

// Writes bytes to a new file at path a page at a time, so that the file's
// cache holds single pages: a page mapped in then brings at most its
// fault-around neighbours along (up to 16 pages on either side), not a
// whole large block. False when the file cannot be written.
inline bool WriteFileInPages(const std::string& path,
                             const std::string& bytes) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < bytes.size(); at += size_t(PageSize())) {
    const size_t n = bytes.size() - at < size_t(PageSize())
                         ? bytes.size() - at
                         : size_t(PageSize());
    ok = pwrite(fd, bytes.data() + at, n, off_t(at)) == ssize_t(n);
  }
  return close(fd) == 0 && ok;
}

// Pages that a request to map in [first, last] may bring along beside them.
const int64_t kFaultAroundPages = 16;

// Whether this kernel maps the pages of a shared file mapping in on request
// (older ones refuse it; the requests then only read ahead, and which pages
// are mapped in cannot be told).
inline bool KernelMapsPagesInOnRequest() {
  FILE* file = tmpfile();
  if (file == nullptr) return false;
  bool maps = false;
  const char byte = 1;
  if (fwrite(&byte, 1, 1, file) == 1 && fflush(file) == 0) {
    void* mapping = mmap(nullptr, 1, PROT_READ, MAP_SHARED, fileno(file), 0);
    if (mapping != MAP_FAILED) {
      maps = madvise(mapping, size_t(PageSize()),
                     22 /* populate for reading */) == 0 &&
             PageMappedIn(mapping);
      munmap(mapping, 1);
    }
  }
  fclose(file);
  return maps;
}

#endif  // TESTS_ENGINE_SUPPORT_MAPPED_PAGES_H_
